#!/usr/bin/env bash
# Tests the Debian package as a user meets it. In a clean Debian 12 (debootstrap's minimal
# system, kept in ~/.cache/kt5820eval/ and copied afresh for each run) it installs the package
# with `apt install ./….deb`, checks the installed files and both commands, starts the
# simulated board's menu entry under a virtual X server and takes a screenshot of its window
# (build-pkg/package-test/), logs from the simulated board with kt5820log, then removes the
# package and checks that nothing of it is left.
#
#   scripts/test-package.sh               builds the package first (scripts/package.sh)
#   scripts/test-package.sh --deb FILE    tests FILE
# Runs as root (chroot); installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/packages.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: the clean system is a chroot, so this runs as root (sudo $0)" >&2
  exit 2
fi
install_missing $PACKAGE_PACKAGES

deb=""
if [ "${1:-}" = "--deb" ]; then
  deb=$(readlink -f "$2")
  shift 2
fi
if [ -z "$deb" ]; then
  scripts/package.sh "$@"
  version=$(dpkg-parsechangelog -S Version)
  deb=$root/build-pkg/kt5820eval_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
fi
echo "== Testing $deb"

mirror=${KT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kt5820eval
base=$cache/bookworm
work=$root/build-pkg/chroot
out=$root/build-pkg/package-test
mkdir -p "$cache/archives" "$out"

unmount_all() {
  local m
  for m in $(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}
xvfb=""
program=""
cleanup() {
  [ -n "$program" ] && kill -TERM -- "-$program" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  unmount_all
}
trap cleanup EXIT

# The clean system, made once.
if [ ! -x "$base/usr/bin/apt-get" ]; then
  echo "== Making a minimal Debian 12 in $base (once)"
  rm -rf "$base.new"
  debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log"; exit 1; }
  mv "$base.new" "$base"
fi

echo "== A fresh copy of it"
unmount_all
if awk -v w="$work/" 'index($2, w) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
  echo "$work is still in use" >&2
  exit 1
fi
rm -rf "$work"
cp -a "$base" "$work"
cat >"$work/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
SOURCES
# apt's downloads are kept between runs; apt checks each against the archive's index.
cp "$cache"/archives/*.deb "$work/var/cache/apt/archives/" 2>/dev/null || true
mkdir -p "$work/kt"
cp packaging/check-installed.sh "$deb" "$work/kt/"
mount -t proc proc "$work/proc"

in_chroot() {
  chroot "$work" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
failures=0
stage() {
  echo "== $1"
  in_chroot bash /kt/check-installed.sh "$2" || failures=$((failures + $?))
}

in_chroot apt-get update -qq
stage "Before the package" prepare

# Without the packages that its dependencies only recommend: what the package depends on must
# be enough.
echo "== apt install --no-install-recommends ./$(basename "$deb")"
start=$SECONDS
in_chroot apt install -y --no-install-recommends "./kt/$(basename "$deb")" >"$out/apt-install.log" 2>&1 ||
  { tail -n 30 "$out/apt-install.log"; exit 1; }
echo "  installed with $(grep -c '^Setting up' "$out/apt-install.log") packages in $((SECONDS - start)) s"
cp -n "$work"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true

stage "The installed package" installed

echo "== The simulated board's menu entry under a virtual X server"
command=$(in_chroot bash /kt/check-installed.sh sim-command)
echo "  Exec=$command"
display=""
for n in $(seq 90 99); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
# The client in the chroot reaches the server through its abstract socket.
uid=$(awk -F: '$1 == "tester" { print $3 ":" $4 }' "$work/etc/passwd")
setsid chroot --userspec="$uid" "$work" /usr/bin/env -i HOME=/home/tester \
  PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  XDG_RUNTIME_DIR=/home/tester/.runtime sh -c "exec $command" >"$out/program.log" 2>&1 &
program=$!
# The program's windows carry its class; the start-up notice is small, the main window large.
window=""
for _ in $(seq 300); do
  for id in $(DISPLAY=$display xdotool search --onlyvisible --class '^kt5820eval$' 2>/dev/null); do
    # A window may be gone again (the notice closes) before its geometry is read.
    WIDTH=0 HEIGHT=0
    geometry=$(DISPLAY=$display xdotool getwindowgeometry --shell "$id" 2>/dev/null) || continue
    eval "$geometry"
    if [ "$WIDTH" -ge 600 ] && [ "$HEIGHT" -ge 350 ]; then window=$id; break 2; fi
  done
  kill -0 "$program" 2>/dev/null || break
  sleep 0.2
done
if [ -n "$window" ]; then
  title=$(DISPLAY=$display xdotool getwindowname "$window")
  echo "  ok    its window \"$title\": ${WIDTH}x$HEIGHT"
  sleep 1 # a second of readings on the chart
  DISPLAY=$display import -window root "$out/sim-window.png"
  colours=$(convert "$out/sim-window.png" -format %k info:)
  if [ "$colours" -gt 50 ]; then
    echo "  ok    screenshot build-pkg/package-test/sim-window.png, $colours colours"
  else
    echo "  FAIL  screenshot build-pkg/package-test/sim-window.png has $colours colours"
    failures=$((failures + 1))
  fi
  # The Readings tab, second on the tab strip at the window's top left: the simulated board's
  # temperature on the gauge and the chart.
  DISPLAY=$display xdotool mousemove --window "$window" 100 12 click 1
  sleep 2
  DISPLAY=$display import -window root "$out/sim-readings.png"
  echo "  ok    screenshot of its Readings tab: build-pkg/package-test/sim-readings.png"
  if kill -0 "$program" 2>/dev/null; then
    echo "  ok    still running"
  else
    echo "  FAIL  the program ended"
    failures=$((failures + 1))
  fi
else
  echo "  FAIL  no window; the program said:"
  sed 's/^/        /' "$out/program.log"
  failures=$((failures + 1))
fi
kill -TERM -- "-$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
program=""
kill "$xvfb" 2>/dev/null || true
xvfb=""

echo "== apt purge kt5820eval"
in_chroot apt-get purge -y kt5820eval >"$out/apt-purge.log" 2>&1 ||
  { tail -n 30 "$out/apt-purge.log"; exit 1; }
stage "After the removal" removed
echo "== apt autoremove --purge"
in_chroot apt-get autoremove -y --purge >"$out/apt-autoremove.log" 2>&1 ||
  { tail -n 30 "$out/apt-autoremove.log"; exit 1; }
echo "  removed $(grep -c '^Removing' "$out/apt-autoremove.log") packages"
stage "After the removal of its dependencies" autoremoved

unmount_all
if [ "$failures" -eq 0 ]; then
  rm -rf "$work"
  echo "== The package passed every check"
else
  echo "== The package failed $failures checks (the system is left in build-pkg/chroot)"
  exit 1
fi
