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
# A Qt Test program run this way writes nothing to a standard output that is no console, so
# that ctest would show none of it: with KT_QTEST_LOG set (the test's environment sets it), its
# report goes to a file, shown line by line as it grows, so that a test stopped at its time-out
# shows how far it came.
if [ -n "${KT_QTEST_LOG:-}" ]; then
  report=$(mktemp "${TMPDIR:-/tmp}/qtest-XXXXXX")
  "$wine" "$@" -o "Z:$report,txt" &
  test=$!
  tail -n +1 -f --pid=$test "$report" &
  shown=$!
  status=0
  wait $test || status=$?
  wait $shown || true
  rm -f "$report"
  exit $status
fi
exec "$wine" "$@"
