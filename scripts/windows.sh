#!/usr/bin/env bash
# Builds the program for 64-bit Windows on Debian 12 and tests it under Wine:
#   - installs what is missing (scripts/packages.sh: WINDOWS_PACKAGES);
#   - builds Qt and libusb for Windows from Debian's own source packages, once, into a cache
#     keyed by their versions (${XDG_CACHE_HOME:-$HOME/.cache}/kt5820eval/), fetching the
#     sources through apt with a private source list and state folder, so that the system's
#     apt configuration stays as it is;
#   - cross-builds the project into build-win/ with cmake/mingw-w64.cmake;
#   - runs its tests under Wine (ctest), and makes the installer and the portable zip
#     (build-win/package/).
#
# usage: scripts/windows.sh [--no-tests] [--no-package] [--deps-only]
#   --deps-only   only install the packages and fill the cache (Qt takes 40 to 60 minutes on
#                 two cores the first time)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
run_tests=1
make_package=1
deps_only=0
for arg in "$@"; do
  case $arg in
    --no-tests) run_tests=0 ;;
    --no-package) make_package=0 ;;
    --deps-only) deps_only=1 ;;
    *) echo "usage: scripts/windows.sh [--no-tests] [--no-package] [--deps-only]" >&2; exit 2 ;;
  esac
done

. scripts/packages.sh
install_missing $WINDOWS_PACKAGES

jobs=${KT_JOBS:-$(nproc)}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kt5820eval
mkdir -p "$cache"

# The Debian version of a source package as the system's own binary package has it, so that
# Qt for Windows is the very Qt whose tools (moc, rcc, uic) the build runs.
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
upstream() { local v=${1#*:}; v=${v%-*}; echo "${v%+*}"; }

# Fetches and unpacks a source package into DIR through a private apt configuration: the
# system's own sources as deb-src, and a state folder of our own.
fetch_source() { # PACKAGE VERSION DIR
  local apt_dir=$3/apt
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$3/src"
  local sources
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] && sed 's/^Types: deb$/Types: deb-src/' "$sources" >"$apt_dir/parts/$(basename "$sources")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/parts/sources.list"
  fi
  local opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$3/src" && apt-get "${opts[@]}" source -qq --download-only "$1=$2" >/dev/null)
  local orig
  orig=$(ls "$3"/src/*.orig.tar.*)
  tar xf "$orig" -C "$3/src"
}

# Runs `build_FUNCTION PREFIX WORKDIR` once for a cache entry: under a lock (two runs side by
# side build it once), into a fresh folder, marked complete only when it succeeded. An entry
# that lacks FILE (a part that the build needs since the entry was made) is made again.
cached() { # NAME FUNCTION [FILE]
  local prefix=$cache/$1
  exec 8>"$cache/.lock-$1"
  flock 8
  if [ ! -f "$prefix/.complete" ] || { [ -n "${3:-}" ] && [ ! -e "$prefix/$3" ]; }; then
    echo "Building $1 into $prefix (once; see $cache/$1.log)"
    local started=$SECONDS
    rm -rf "$prefix" "$cache/$1.work"
    mkdir -p "$cache/$1.work"
    "$2" "$prefix" "$cache/$1.work" >"$cache/$1.log" 2>&1 || {
      echo "Building $1 failed; the last lines of $cache/$1.log:" >&2
      tail -n 30 "$cache/$1.log" >&2
      exit 1
    }
    rm -rf "$cache/$1.work"
    touch "$prefix/.complete"
    echo "$1 built in $((SECONDS - started)) s"
  fi
  flock -u 8
}

qt_version=$(source_version qt6-base-dev)
build_qt() { # PREFIX WORK
  fetch_source qt6-base "$qt_version" "$2"
  local src
  src=$(ls -d "$2"/src/qtbase-everywhere-src-*/)
  # Debian's source leaves out src/3rdparty/wintab, so the tablet feature is off. The host
  # tools are Debian's own Qt of the same version.
  mkdir -p "$2/build"
  cd "$2/build"
  "$src/configure" -prefix "$1" \
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    -qt-host-path /usr -release -nomake examples -nomake tests \
    -no-feature-sql -no-feature-dbus -no-opengl -no-feature-vulkan \
    -no-feature-tabletevent \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -no-icu \
    -- -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
    -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
    -DQT_HOST_PATH=/usr -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  cmake --build . --parallel "$jobs"
  cmake --install .
  qt_licences "$src" "$1"
  cd "$root"
}

# The licence texts that a program shipping Qt carries: Qt's own and those of the third-party
# code in its source (zlib, libpng, libjpeg, FreeType, HarfBuzz, PCRE2, ...).
qt_licences() { # SOURCE PREFIX
  mkdir -p "$2/licenses"
  cp -r "$1/LICENSES/." "$2/licenses/"
  (cd "$1/src/3rdparty" && find . -maxdepth 3 -type f \( -iname 'LICEN[CS]E*' -o -iname 'COPYING*' \
    -o -iname 'FTL.TXT' \)) | while read -r file; do
    mkdir -p "$2/licenses/3rdparty/$(dirname "$file")"
    cp "$1/src/3rdparty/$file" "$2/licenses/3rdparty/$file"
  done
}

libusb_version=$(source_version libusb-1.0-0-dev)
build_libusb() { # PREFIX WORK
  fetch_source libusb-1.0 "$libusb_version" "$2"
  local src
  src=$(ls -d "$2"/src/libusb-*/)
  mkdir -p "$2/build"
  cd "$2/build"
  "$src/configure" --host=x86_64-w64-mingw32 --prefix="$1" --enable-shared --disable-static \
    CC=x86_64-w64-mingw32-gcc-posix LDFLAGS="-static-libgcc"
  make -j"$jobs"
  make install
  mkdir -p "$1/licenses"
  cp "$src/COPYING" "$1/licenses/libusb-COPYING"
  cd "$root"
}

qt_prefix=$cache/qt-$(upstream "$qt_version")-win64
libusb_prefix=$cache/libusb-$(upstream "$libusb_version")-win64
# kt5820log serves its metrics through Qt's network module.
cached "$(basename "$qt_prefix")" build_qt lib/cmake/Qt6Network/Qt6NetworkConfig.cmake
cached "$(basename "$libusb_prefix")" build_libusb
[ $deps_only -eq 1 ] && exit 0

build=${KT_WINDOWS_BUILD:-build-win}
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQT_WIN_PREFIX="$qt_prefix" -DLIBUSB_WIN_PREFIX="$libusb_prefix" >/dev/null
cmake --build $build -j"$jobs"
if [ $run_tests -eq 1 ]; then
  ctest --test-dir $build --output-on-failure -j"$jobs"
fi
if [ $make_package -eq 1 ]; then
  cmake --build $build --target windows_package
  ls -l $build/package/*.exe $build/package/*.zip
fi
