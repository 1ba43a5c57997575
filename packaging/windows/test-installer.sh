#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own: a silent install puts every
# file of the install and the Start-menu entries in place; the installed kt5820log writes the
# reference log file byte for byte; the installed program starts on the simulated board and
# shows its window; a silent uninstall removes all of it and keeps a log that a user saved in
# the program's folder.
# usage: test-installer.sh BUILD_DIR VERSION REFERENCE_LOG [PACKAGE_DIR]
#   PACKAGE_DIR  an installer made already (make-package.sh's OUT); else it is made here.
set -euo pipefail
build=$1 version=$2 reference=$3 package=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
wine=${KT_WINE:-/usr/lib/wine/wine64}
name=kt5820eval-$version-win64

scratch=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  WINEPREFIX=$scratch/prefix "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -z "$package" ]; then
  package=$scratch/package
  bash "$here/make-package.sh" "$build" "$version" "$package" >/dev/null
fi
setup=$package/$name-setup.exe
[ -f "$setup" ] || fail "no installer $setup"

export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
"$wine" wineboot --init >/dev/null 2>&1
# Wine's desktop process that the prefix's first start left behind knows no X display: the
# programs' windows would go nowhere. The server and it end first.
"$(dirname "$wine")/wineserver" -w 2>/dev/null || true
wait_wine() { "$(dirname "$wine")/wineserver" -w; }

# A silent install, to the default folder.
"$wine" "$setup" /S
wait_wine
dir="$WINEPREFIX/drive_c/Program Files/KT5820 Evaluation Software"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KT5820 Evaluation Software"
[ -d "$dir" ] || fail "nothing installed in $dir"
expected=$(cd "$package/$name" && find . -type f | LC_ALL=C sort)
installed=$(cd "$dir" && find . -type f ! -name Uninstall.exe | LC_ALL=C sort)
[ "$expected" = "$installed" ] || fail "installed files differ: $(diff <(echo "$expected") <(echo "$installed"))"
for link in "KT5820 Evaluation Software.lnk" "KT5820 Evaluation Software (Simulated Board).lnk"; do
  [ -f "$menu/$link" ] || fail "no Start-menu entry $link"
done
grep -q 'KT5820Eval' "$WINEPREFIX/system.reg" || fail "no uninstall entry in the registry"
echo "installed: $(echo "$installed" | wc -l) files, the Start-menu entries, the uninstall entry"

# The installed logging command on the simulated board, into a folder with a space and a
# character outside ASCII, named with a drive letter and backslashes.
logs="$WINEPREFIX/drive_c/users/Public/Documents/Zürich logs"
mkdir -p "$logs"
KT_SIM_TEMPERATURE=23.75 KT_SIM_CONVERSION_MS=0 \
  "$wine" "$dir/kt5820log.exe" --board sim --count 12 --quiet \
  --output 'C:\users\Public\Documents\Zürich logs\run.csv' || fail "kt5820log.exe failed ($?)"
cmp "$logs/run.csv" "$reference" || fail "the log differs from the Linux program's"
echo "kt5820log.exe --board sim --count 12: the same bytes as on Linux"

# The installed program starts on the simulated board and shows its window. Wine's server
# of the console program's run goes first: a window made while it lasts would go to that
# run's desktop, which has no display.
wait_wine
display=
for n in $(seq 90 120); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display "$wine" "$dir/kt5820eval.exe" --board sim &
program=$!
# Looked for again and again rather than with xdotool's --sync, which gives up when a window it
# looks at goes meanwhile (BadWindow): the program's connecting notice comes and goes while its
# window comes up.
shown=0
for _ in $(seq 300); do
  if [ -n "$(DISPLAY=$display xdotool search --onlyvisible --name \
    '^KT5820 / KTT5821 Evaluatiton Software$' 2>/dev/null | head -n 1)" ]; then
    shown=1
    break
  fi
  sleep 0.2
done
[ $shown -eq 1 ] || fail "the installed program showed no window"
kill "$program" 2>/dev/null || true
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
wait "$program" 2>/dev/null || true
echo "the installed program shows its window"

# A log the user saved in the program's folder, then a silent uninstall.
printf 'my readings\r\n' >"$dir/my log.csv"
"$wine" "$dir/Uninstall.exe" /S
wait_wine
# The uninstaller runs from a copy of itself and ends before its work is done.
for _ in $(seq 100); do [ -e "$dir/kt5820eval.exe" ] || break; sleep 0.2; done
wait_wine
left=$(cd "$dir" && find . -mindepth 1 | LC_ALL=C sort)
[ "$left" = "./my log.csv" ] || fail "left behind in the program's folder: $left"
[ ! -e "$menu" ] || fail "the Start-menu entries are still there"
grep -q 'KT5820Eval' "$WINEPREFIX/system.reg" && fail "the uninstall entry is still in the registry"
echo "uninstalled: nothing left but the user's own log"
