#!/usr/bin/env bash
# The Windows tests' runner (cmake/wine-run.sh) with a stand-in for Wine: a program that ends
# keeps its status; a program whose Qt Test report has ended but which Wine does not end is
# ended after the grace time, with the status its report's totals give; a slow program whose
# report has not ended, or which goes on to another test class, is left to run.
#
#   wine-run-test.sh RUNNER
set -euo pipefail
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix KT_WINE=$work/wine KT_WINE_END_GRACE=2
mkdir -p "$WINEPREFIX" && touch "$WINEPREFIX/system.reg"
# The stand-in runs "wine PROGRAM": PROGRAM is a shell snippet here.
cat > "$KT_WINE" <<'STANDIN'
#!/usr/bin/env bash
eval "$1"
STANDIN
chmod +x "$KT_WINE"
report() { # passed failed
  echo "echo '********* Start testing of T *********'; echo 'Totals: $1 passed, $2 failed, 0 skipped, 0 blacklisted, 5ms'; echo '********* Finished testing of T *********'"
}
failures=0
check() { # name expected-status expect-ended program
  local name=$1 expected=$2 ended=$3 program=$4 status=0
  local start=$SECONDS
  "$runner" "$program" > "$work/out" 2> "$work/err" || status=$?
  local said=0
  grep -q "Wine did not end it" "$work/err" && said=1
  if [ "$status" != "$expected" ] || [ "$said" != "$ended" ] || [ $((SECONDS - start)) -gt 20 ]; then
    echo "FAIL $name: status $status (wanted $expected), ended by the runner $said (wanted $ended), $((SECONDS - start)) s"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "PASS $name"
  fi
}
check "a program that ends keeps its status" 3 0 "$(report 2 0); exit 3"
check "a finished program that hangs, all passed" 0 1 "$(report 2 0); exec sleep 600"
check "a finished program that hangs, one failed" 1 1 "$(report 1 1); exec sleep 600"
check "a slow program whose report has not ended" 0 0 "sleep 4; $(report 1 0)"
check "a program of two test classes, the second slow" 0 0 "$(report 1 0); sleep 1; echo '********* Start testing of U *********'; sleep 4; $(report 2 0)"
[ $failures -eq 0 ]
