#!/bin/bash
# Checks the service unit as systemd reads it: `systemd-analyze verify` on a copy that starts
# the built command (verify wants the command to be there) with the built manual page, where
# any word of it fails; then its sandbox with `systemd-analyze security`, whose exposure must
# stay at or below 2.5 (of 10). Both again with the example drop-in that opens a log folder of
# its own to the sandbox.
#   test-service.sh SYSTEMD_ANALYZE UNIT INSTALLED_COMMAND BUILT_COMMAND MAN_PAGE SCRATCH_DIR
#                   EXAMPLES_DIR
set -uo pipefail
analyze=$1 unit=$2 installed=$3 built=$4 page=$5 scratch=$6 examples=$7

rm -rf "$scratch"
mkdir -p "$scratch/man/man1"
cp "$page" "$scratch/man/man1/"
copy=$scratch/$(basename "$unit")
sed "s#^ExecStart=$installed #ExecStart=$built #" "$unit" >"$copy"
grep -q "^ExecStart=$built " "$copy" || { echo "FAIL  no ExecStart=$installed in $unit"; exit 1; }

failures=0
check_unit() { # check_unit WHAT
  local out status exposure
  out=$(MANPATH=$scratch/man "$analyze" verify "$copy" 2>&1)
  status=$?
  if [ $status -eq 0 ] && [ -z "$out" ]; then echo "  ok    systemd-analyze verify$1"; else
    echo "  FAIL  systemd-analyze verify$1 (status $status):"
    echo "$out"
    failures=$((failures + 1))
  fi
  out=$("$analyze" security --offline=true --threshold=25 --no-pager "$copy" 2>&1)
  status=$?
  exposure=$(grep -o 'Overall exposure level for [^:]*: [0-9.]*' <<<"$out" | grep -o '[0-9.]*$')
  if [ $status -eq 0 ] && [ -n "$exposure" ]; then echo "  ok    exposure $exposure$1"; else
    echo "  FAIL  systemd-analyze security$1: exposure ${exposure:-unknown} (status $status)"
    echo "$out" | grep '✗'
    failures=$((failures + 1))
  fi
}
check_unit ""
# systemd reads a unit's drop-ins from the folder UNIT.d beside it.
mkdir -p "$copy.d"
cp "$examples/log-folder.conf" "$copy.d/"
check_unit " with the drop-in log-folder.conf"
exit $failures
