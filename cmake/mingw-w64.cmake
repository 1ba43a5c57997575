# Cross-building for 64-bit Windows with MinGW-w64 (POSIX threads), against a Qt built for
# Windows in QT_WIN_PREFIX (scripts/windows.sh builds one). The tests run under Wine through
# CMake's cross-compiling emulator, so `ctest` works as it does in a Linux build.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DQT_WIN_PREFIX=<Qt for Windows> -DLIBUSB_WIN_PREFIX=<libusb for Windows>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KT_MINGW_TRIPLET}-windres)

# Qt for Windows, and Debian's own Qt for the tools that run during the build (moc, rcc, uic).
# libusb for Windows in LIBUSB_WIN_PREFIX, for the USB board's library (optional).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QT_WIN_PREFIX LIBUSB_WIN_PREFIX)
if(NOT QT_WIN_PREFIX)
    message(FATAL_ERROR "QT_WIN_PREFIX is not set: the folder of Qt built for Windows")
endif()
list(APPEND CMAKE_PREFIX_PATH ${QT_WIN_PREFIX})
set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine's tools")
set(Qt6HostInfo_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo CACHE PATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KT_MINGW_TRIPLET} ${QT_WIN_PREFIX} ${LIBUSB_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each test program runs under Wine, in a Wine prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
