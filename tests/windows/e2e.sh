#!/usr/bin/env bash
# The Windows programs of a build, end to end under Wine and a virtual X server of their own,
# worked like a user with xdotool:
#   - kt5820eval.exe --board sim shows its window; its three tabs are shown in turn and
#     photographed (OUT/windows-general.png, -readings.png, -settings.png);
#   - "Log Data" opens the file dialog, and Cancel closes it;
#   - kt5820log.exe --board sim --count 12 writes the Linux program's file byte for byte
#     (REFERENCE_LOG), into a folder named with a drive letter and a character outside ASCII;
#   - a failed firmware download shows the program's message box (OUT/windows-fatal.png), and
#     the program ends with status 1 once it is answered;
#   - the same through the 64-bit board host (KT_BOARD_HOST): the log's bytes, the General tab
#     pixel for pixel, the fatal message with the board's reason;
#   - --board i2c is refused with the reason, before any window.
# usage: e2e.sh BIN_DIR OUT REFERENCE_LOG
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
reference=$3
wine=${KT_WINE:-/usr/lib/wine/wine64}
mkdir -p "$out"
scratch=$(mktemp -d)
xvfb=
cleanup() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
"$wine" wineboot --init >/dev/null 2>&1
# Wine's desktop process that the prefix's first start left behind knows no X display: the
# programs' windows would go nowhere. The server and it end first.
"$(dirname "$wine")/wineserver" -w 2>/dev/null || true

for n in $(seq 130 160); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { export DISPLAY=:$n; break; }
done
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done

main_title='^KT5820 / KTT5821 Evaluatiton Software$'
# The first visible window whose title matches, within SECONDS (60). Looked for again and again
# rather than with xdotool's --sync, which gives up when a window it looks at goes meanwhile
# (BadWindow): the program's connecting notice comes and goes while its window comes up.
window() { # TITLE [SECONDS]
  local w _
  for _ in $(seq $((${2:-60} * 5))); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
# Clicks at a point of the window's client area (Wine draws no frame without a window manager).
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }

# The window and its three tabs, on the simulated board at a fixed temperature.
export KT_SIM_TEMPERATURE=23.75 KT_SIM_CONVERSION_MS=0
"$wine" "$bin/kt5820eval.exe" --board sim 2>"$scratch/stderr" &
program=$!
wid=$(window "$main_title") || true
[ -n "$wid" ] || fail "no main window; the program said: $(cat "$scratch/stderr")"
sleep 2 # the first readings
import -window "$wid" "$out/windows-general.png"
click "$wid" 100 12
sleep 1
import -window "$wid" "$out/windows-readings.png"
click "$wid" 167 12
sleep 1
import -window "$wid" "$out/windows-settings.png"
echo "the window and its three tabs: $out/windows-*.png"

# "Log Data" opens the file dialog in the folder of the board's library; Cancel leaves logging
# off. (Wine under a virtual X server without a window manager takes no keyboard input, so no
# name can be typed into the dialog here: the log file's bytes are checked through
# kt5820log.exe below and in the installer's test, and through the log writer's own test.)
click "$wid" 196 228
dialog=$(window '^Log Data$' 30) || true
[ -n "$dialog" ] || fail "no file dialog after Log Data"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$dialog")"
click "$dialog" $((WIDTH - 52)) $((HEIGHT - 27)) # Cancel
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Log Data$' >/dev/null || break; sleep 0.2; done
xdotool search --onlyvisible --name '^Log Data$' >/dev/null && fail "the file dialog stayed after Cancel"
import -window "$wid" "$scratch/after-cancel.png"
kill "$program" 2>/dev/null || true
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
wait "$program" 2>/dev/null || true
echo "Log Data: the file dialog, cancelled"

# The logging command on the simulated board writes the Linux program's bytes, into a folder
# named with a drive letter, backslashes, a space and a character outside ASCII.
logs="$WINEPREFIX/drive_c/users/Public/Documents/Zürich logs"
mkdir -p "$logs"
"$wine" "$bin/kt5820log.exe" --board sim --count 12 --quiet \
  --output 'C:\users\Public\Documents\Zürich logs\run.csv' || fail "kt5820log.exe failed"
cmp "$logs/run.csv" "$reference" || fail "the log differs from the Linux program's"
echo "kt5820log.exe --board sim --count 12: the same bytes as on Linux"

# The same through the 64-bit board host (KT_BOARD_HOST, as --board-host): the log's bytes, the
# line that tells the road, and the window's General tab pixel for pixel with the board's
# description that came through the host.
KT_BOARD_HOST=1 "$wine" "$bin/kt5820log.exe" --board sim --count 12 \
  --output 'C:\users\Public\Documents\Zürich logs\host.csv' 2>"$scratch/stderr" ||
  fail "kt5820log.exe through the board host failed: $(cat "$scratch/stderr")"
cmp "$logs/host.csv" "$reference" || fail "the log through the board host differs"
grep -q 'runs in the board host kt5820boardhost.exe (as asked)' "$scratch/stderr" ||
  fail "the board host's line was not told: $(cat "$scratch/stderr")"
echo "kt5820log.exe through kt5820boardhost.exe: the same bytes"
KT_BOARD_HOST=1 "$wine" "$bin/kt5820eval.exe" --board sim 2>"$scratch/stderr" &
program=$!
wid=$(window "$main_title") || true
[ -n "$wid" ] || fail "no main window through the board host; the program said: $(cat "$scratch/stderr")"
sleep 2
import -window "$wid" "$scratch/host-general.png"
kill "$program" 2>/dev/null || true
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
wait "$program" 2>/dev/null || true
differing=$(compare -metric AE "$scratch/host-general.png" "$out/windows-general.png" null: 2>&1) || true
[ "$differing" = 0 ] || fail "the General tab through the board host differs in $differing pixels"
grep -q 'runs in the board host kt5820boardhost.exe (as asked)' "$scratch/stderr" ||
  fail "the window did not tell the board host's line: $(cat "$scratch/stderr")"
echo "the window through kt5820boardhost.exe: the same General tab"

# A failed firmware download: the program's message box with the board's reason, then
# status 1 once it is answered (its OK button clicked).
# The same through the board host: the board's reason comes from the library in the host.
for host in "" 1; do
  KT_BOARD_HOST=$host KT_SIM_FAIL_FIRMWARE=1 "$wine" "$bin/kt5820eval.exe" --board sim 2>"$scratch/stderr" &
  program=$!
  box=
  for _ in $(seq 60); do
    # The connecting notice has the same title; the message box is the one with a button row.
    for w in $(xdotool search --onlyvisible --name '^KT5820 Evaluation Software$' 2>/dev/null); do
      HEIGHT=0
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
      [ "$HEIGHT" -gt 95 ] && { box=$w; box_width=$WIDTH; box_height=$HEIGHT; }
    done
    [ -n "$box" ] && break
    sleep 0.5
  done
  [ -n "$box" ] || fail "no message box for a failed firmware download"
  sleep 1
  if [ -z "$host" ]; then import -window "$box" "$out/windows-fatal.png"; fi
  click "$box" $((box_width - 51)) $((box_height - 21)) # OK
  status=0
  timeout 30 tail --pid="$program" -f /dev/null || fail "the program did not end after its message"
  wait "$program" || status=$?
  [ "$status" -eq 1 ] || fail "the program ended with status $status after the message, not 1"
  grep -q "Firmware failed to download - Check USB connections" "$scratch/stderr" ||
    fail "the message was not told: $(cat "$scratch/stderr")"
  grep -q "firmware download failed as asked" "$scratch/stderr" ||
    fail "the board's reason was not told: $(cat "$scratch/stderr")"
  echo "a failed firmware download${host:+ through the board host}: the message with the board's reason, then status 1"
done

# The I2C board is Linux's only.
status=0
"$wine" "$bin/kt5820log.exe" --board i2c --count 1 --output 'C:\x.csv' 2>"$scratch/stderr" || status=$?
[ "$status" -eq 2 ] || fail "--board i2c ended with status $status, not 2"
grep -q 'works only on Linux' "$scratch/stderr" || fail "--board i2c said: $(cat "$scratch/stderr")"
echo "--board i2c: refused, works only on Linux"
