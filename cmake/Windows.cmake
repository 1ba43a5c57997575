# The Windows build's run-time files: what a program needs beside it to start (the MinGW
# runtime, Qt's DLLs and platform plugins) and the fonts the window is drawn in, copied into
# bin/ so that the programs and tests run there under Wine as they run once installed.
# KT_WINDOWS_RUNTIME and KT_WINDOWS_FONTS name the files for the install rules.

# The compiler's runtime: the C++ library, the unwinder and the POSIX threads.
set(KT_WINDOWS_RUNTIME)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${dll} of the MinGW-w64 runtime not found (${CMAKE_CXX_COMPILER})")
    endif()
    list(APPEND KT_WINDOWS_RUNTIME ${path})
endforeach()

# The window is laid out in Liberation Sans and the board picture drawn in DejaVu Sans, as on
# Linux; Windows has neither, so they come along (Debian: fonts-liberation2, fonts-dejavu-core).
set(KT_WINDOWS_FONTS)
foreach(font liberation2/LiberationSans-Regular.ttf liberation2/LiberationSans-Bold.ttf
             dejavu/DejaVuSans.ttf dejavu/DejaVuSans-Bold.ttf)
    set(path /usr/share/fonts/truetype/${font})
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "${path} not found: install fonts-liberation2 and fonts-dejavu-core")
    endif()
    list(APPEND KT_WINDOWS_FONTS ${path})
endforeach()

# MinGW's GCC 12 at -O3 (the Windows build's Release) warns that std::string's operator+ with
# a literal may overlap, which it can't (GCC bug 105651).
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)

# The tests run under Wine, which shows the build machine's files on drive Z:. A test that is
# handed a path of the build puts this before it (empty on Linux).
set(KT_TEST_DRIVE Z:)

set(bin ${CMAKE_BINARY_DIR}/bin)
file(COPY ${KT_WINDOWS_RUNTIME} DESTINATION ${bin})
file(COPY ${KT_WINDOWS_FONTS} DESTINATION ${bin}/fonts)

# Qt's DLLs and plugins, from the Qt the build found: those the programs use (kt5820log serves
# its metrics through the network module), which KT_WINDOWS_QT_MODULES names for the install
# rules. Tests need Qt Test and the offscreen platform as well.
set(KT_WINDOWS_QT_MODULES Core Gui Widgets Network)
set(qt_modules ${KT_WINDOWS_QT_MODULES})
if(BUILD_TESTING)
    list(APPEND qt_modules Test)
endif()
set(copies)
foreach(module IN LISTS qt_modules)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
         $<TARGET_FILE:Qt6::${module}> ${bin}/)
endforeach()
foreach(plugin QWindowsIntegrationPlugin QOffscreenIntegrationPlugin)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
         $<TARGET_FILE:Qt6::${plugin}> ${bin}/platforms/)
endforeach()
add_custom_target(windows_runtime ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/platforms
    ${copies}
    COMMENT "Qt's DLLs and platform plugins beside the programs")
