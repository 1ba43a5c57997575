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
exec "$wine" "$@"
