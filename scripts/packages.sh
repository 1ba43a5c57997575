# Debian 12 packages, one list per purpose. Sourced by the scripts beside it.
BUILD_PACKAGES="cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core fonts-liberation2 libi2c-dev libusb-1.0-0-dev"
# The end-to-end tests drive the real window under a virtual X server and read its screen
# reader's view through AT-SPI on a private D-Bus session; the number tests also run under a
# locale whose decimal point is a comma.
TEST_PACKAGES="xvfb xauth xdotool locales-all dbus-daemon at-spi2-core python3-pyatspi"
# The install's menu entries, metainfo and manual pages are checked with the desktop's own
# validators and man.
TEST_PACKAGES="$TEST_PACKAGES desktop-file-utils appstream man-db"
# The logging command is run across a change to and from summer time in Europe/Berlin with
# libfaketime; the local offset from UTC is checked under zones of half and three-quarter hours.
TEST_PACKAGES="$TEST_PACKAGES libfaketime tzdata"
# The logging command's metrics are scraped by a real Prometheus server, which sends its alerts
# to a real Alertmanager, in a test; the alerting rules are tested with promtool; its service
# unit is checked with systemd-analyze, its example log rotation run by logrotate.
TEST_PACKAGES="$TEST_PACKAGES prometheus prometheus-alertmanager systemd logrotate"
# The tests of the board libraries for real hardware boot a throw-away VM (qemu, a busybox
# initramfs, Debian's own kernel fetched into a cache on first use; tests/vm/README.md).
VM_PACKAGES="qemu-system-x86 busybox-static cpio kmod xz-utils libusb-1.0-0-dev libi2c-dev"
# The Debian package: its build and checks (scripts/package.sh), and its test in a clean
# Debian 12 made by debootstrap, under a virtual X server (scripts/test-package.sh).
PACKAGE_PACKAGES="dpkg-dev debhelper lintian desktop-file-utils appstream debootstrap xvfb xauth xdotool imagemagick"
# The Windows build (scripts/windows.sh): the MinGW-w64 cross compilers (the 32-bit one for
# the 32-bit board host and its stand-in board library), Debian's Qt for the
# tools the build runs (moc, rcc, uic), the tools that build Qt and libusb for Windows from
# Debian's source packages, Wine to run the programs and their tests, NSIS for the installer,
# zip, the fonts that go along, and a virtual X server and xdotool to look at the window.
# The 32-bit run in the emulated VM of ../shared/win32kit: qemu, and debootstrap and e2fsprogs to
# build its image once.
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools cmake ninja-build qt6-base-dev qt6-base-dev-tools libusb-1.0-0-dev dpkg-dev xz-utils bzip2 make wine64 nsis zip fonts-dejavu-core fonts-liberation2 xvfb xauth xdotool imagemagick qemu-system-x86 debootstrap e2fsprogs"
# The fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers' run-time
# libraries, and LLVM's coverage tools for the corpus's coverage.
FUZZ_PACKAGES="clang-16 libfuzzer-16-dev libclang-rt-16-dev llvm-16"
# The benchmark compares the strip chart against these peers.
BENCH_PACKAGES="python3 libbenchmark-dev qt6-charts-dev libqt6opengl6-dev libqcustomplot-dev libqcustomplot2.1-qt6"
# The start-up and CPU figures run the program under a virtual X server; the probe that times
# a window's map speaks to the X server through XCB. (bench/ builds only with Google Benchmark.)
DESKTOP_BENCH_PACKAGES="python3 libbenchmark-dev xvfb xauth xdotool libxcb1-dev"

# Installs the packages named in its arguments that are not installed yet.
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Fetches the kernel of the VM tests into their cache if it is not there yet (once), updating
# the package lists first when they don't know the kernel package.
fetch_vm_kernel() {
  tests/vm/run-in-vm.sh -F >/dev/null 2>&1 && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  tests/vm/run-in-vm.sh -F >/dev/null
}
