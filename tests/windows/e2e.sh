#!/usr/bin/env bash
# The Windows programs of a build, end to end under Wine and a virtual X server of their own,
# worked like a user with xdotool:
#   - kt5820eval.exe --board sim shows its window; its three tabs are shown in turn and
#     photographed (OUT/windows-general.png, -readings.png, -settings.png);
#   - a log written through the window's "Log Data" and its file dialog, into a folder named
#     with a drive letter, backslashes and a character outside ASCII, has the program's bytes:
#     the header, CR LF, the degree sign as the byte 0xB0, the lines of the fixed temperature;
#   - a failed firmware download shows the program's message box, and the program ends with
#     status 1 once it is answered;
#   - --board i2c is refused with the reason, before any window.
# usage: e2e.sh BIN_DIR OUT
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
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

for n in $(seq 130 160); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { export DISPLAY=:$n; break; }
done
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done

main_title='^KT5820 / KTT5821 Evaluatiton Software$'
window() { timeout "${2:-60}" xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
# Clicks at a point of the window's client area (Wine draws no frame without a window manager).
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }

# The window and its three tabs, on the simulated board at a fixed temperature.
export KT_SIM_TEMPERATURE=23.75 KT_SIM_CONVERSION_MS=0
"$wine" "$bin/kt5820eval.exe" --board sim 2>"$scratch/stderr" &
program=$!
wid=$(window "$main_title") || true
[ -n "$wid" ] || fail "no main window; the program said: $(cat "$scratch/stderr")"
sleep 2 # the first readings
import -window root -crop 640x480+0+0 +repage "$out/windows-general.png"
click "$wid" 100 12
sleep 1
import -window root -crop 640x480+0+0 +repage "$out/windows-readings.png"
click "$wid" 167 12
sleep 1
import -window root -crop 640x480+0+0 +repage "$out/windows-settings.png"
echo "the window and its three tabs: $out/windows-*.png"

# A log through the window: "Log Data" on the Settings tab, then the file name typed into the
# dialog. The interval box holds 250 ms.
logs="$WINEPREFIX/drive_c/users/Public/Documents/Zürich logs"
mkdir -p "$logs"
click "$wid" 196 228
dialog=$(window '^Log Data$' 30) || true
[ -n "$dialog" ] || fail "no file dialog after Log Data"
xdotool type --delay 20 'C:\users\Public\Documents\Zürich logs\window.csv'
xdotool key Return
for _ in $(seq 100); do [ -s "$logs/window.csv" ] && break; sleep 0.1; done
sleep 3
click "$wid" 196 228 # Stop Logging
kill "$program" 2>/dev/null || true
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
wait "$program" 2>/dev/null || true
log=$logs/window.csv
[ -f "$log" ] || fail "no log file written through the window"
header=$(printf '\r\nKT5820 Log File,\r\n\r\nTime,Temp \260C,T High \260C,T Low \260C\r\n')
head -c ${#header} "$log" | cmp - <(printf '%s' "$header") || fail "the log's header differs"
lines=$(tail -c +$((${#header} + 1)) "$log")
[ -n "$lines" ] || fail "the log holds no lines"
LC_ALL=C grep -qv $'^[0-9.]*, 23.75, 30, 10,\r$' <<<"$lines" && fail "a log line differs: $(od -c "$log" | tail -n 5)"
first=$(head -n 1 <<<"$lines")
[ "$first" = $'0, 23.75, 30, 10,\r' ] || fail "the first line is not at time 0: $first"
echo "a log through the window: $(wc -l <<<"$lines") lines in the program's bytes"

# A failed firmware download: the program's message box, then status 1.
KT_SIM_FAIL_FIRMWARE=1 "$wine" "$bin/kt5820eval.exe" --board sim 2>"$scratch/stderr" &
program=$!
box=$(window '^KT5820 Evaluation Software$' 60) || true
[ -n "$box" ] || fail "no message box for a failed firmware download"
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" || true
xdotool key --window "$box" Return
status=0
timeout 30 tail --pid="$program" -f /dev/null || fail "the program did not end after its message"
wait "$program" || status=$?
[ "$status" -eq 1 ] || fail "the program ended with status $status after the message, not 1"
grep -q "Firmware failed to download - Check USB connections" "$scratch/stderr" ||
  fail "the message was not told: $(cat "$scratch/stderr")"
echo "a failed firmware download: the message, then status 1"

# The I2C board is Linux's only.
status=0
"$wine" "$bin/kt5820log.exe" --board i2c --count 1 --output 'C:\x.csv' 2>"$scratch/stderr" || status=$?
[ "$status" -eq 2 ] || fail "--board i2c ended with status $status, not 2"
grep -q 'works only on Linux' "$scratch/stderr" || fail "--board i2c said: $(cat "$scratch/stderr")"
echo "--board i2c: refused, works only on Linux"
