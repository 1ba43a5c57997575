#!/usr/bin/env bash
# Runs a Windows program under Wine: the test runner of the Windows build. The Wine prefix is
# WINEPREFIX when set, else one beside the build (made on first use, once, under a lock, so
# that tests started side by side don't make it twice). Wine's own messages stay quiet.
set -euo pipefail
wine=${KT_WINE:-/usr/lib/wine/wine64}
if [ -z "${WINEPREFIX:-}" ]; then
  # CTest runs a test in its build folder; the prefix sits at the top of the build.
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=${TMPDIR:-/tmp}
  export WINEPREFIX=$dir/wine-prefix
fi
export WINEDEBUG=${WINEDEBUG:--all}
# Wine hands a Windows program no variable whose name begins with QT_ (those belong to the
# Qt of the Linux side), but hands on WINEQT_NAME as QT_NAME: the tests' QT_QPA_PLATFORM=offscreen
# reaches them that way.
for name in $(compgen -e | grep '^QT_' || true); do
  export "WINE$name=${!name}"
done
# No desktop integration (menus, file associations) from a test's prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  ) 9>"$WINEPREFIX.lock"
fi
# Wine gives every Windows process that a program starts the Unix standard error of that
# program, and the first program of a Wine session starts the session's own processes
# (wineserver, services.exe, winedevice.exe, plugplay.exe, svchost.exe), which live on while
# any program of the prefix runs. CTest waits for the end of a test's output pipes, not only
# for its process: a test that happened to start the session, with tests beside it (ctest -j)
# keeping the session going, printed its totals and then held on until its time-out. So no
# Wine program gets CTest's pipes: its output goes to a file of this runner's, shown line by
# line as it grows, and the runner ends when the program does.
output=$(mktemp "${TMPDIR:-/tmp}/wine-run-XXXXXX")
files=("$output")
arguments=("$@")
# A Qt Test program run this way writes nothing to a standard output that is no console: with
# KT_QTEST_LOG set (the test's environment sets it), its report goes to a file too, so that a
# test stopped at its time-out shows how far it came.
if [ -n "${KT_QTEST_LOG:-}" ]; then
  report=$(mktemp "${TMPDIR:-/tmp}/qtest-XXXXXX")
  files+=("$report")
  arguments+=(-o "Z:$report,txt")
fi
trap 'rm -f "${files[@]}"' EXIT
"$wine" "${arguments[@]}" >"$output" 2>&1 &
program=$!
tail -q -n +1 -f --pid=$program "${files[@]}" &
shown=$!
# Now and then (about one run in three of the metrics tests under load) Wine does not end a
# program that has finished: its Qt Test report is complete, its main function has returned,
# and its last thread waits in the C++ runtime's unloading for the wineserver. A program whose
# report ends with a test class's last line and then stays as it is for a while is ended here,
# said so, and given the status of its report. (A program of several test classes starts the
# next one's report at once.)
grace=${KT_WINE_END_GRACE:-30}
(
  size=-1
  since=$SECONDS
  while kill -0 $program 2>/dev/null; do
    now=$(cat "${files[@]}" 2>/dev/null | wc -c)
    if [ "$now" != "$size" ]; then
      size=$now
      since=$SECONDS
    elif [ $((SECONDS - since)) -ge "$grace" ] &&
         for f in "${files[@]}"; do tail -n 1 "$f" 2>/dev/null; done |
           grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of '; then
      echo "wine-run.sh: the program's report ended ${grace} s ago but Wine did not end it; ending it" >&2
      kill -KILL $program 2>/dev/null
      touch "$output.ended"
      break
    fi
    sleep 1
  done
) &
watcher=$!
files+=("$output.ended")
status=0
wait $program || status=$?
wait $shown || true
kill $watcher 2>/dev/null || true
wait $watcher 2>/dev/null || true
if [ -f "$output.ended" ]; then
  # The report's totals say how the run went: "Totals: N passed, F failed, ...".
  failed=$(sed -n 's/^Totals: [0-9]* passed, \([0-9]*\) failed.*/\1/p' "${files[@]}" 2>/dev/null | tail -n 1)
  [ "$failed" = 0 ] && status=0 || status=1
fi
exit $status
