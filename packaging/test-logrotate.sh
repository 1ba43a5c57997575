#!/bin/bash
# Rotates a running kt5820log's log with the example logrotate file, by logrotate itself: the
# example's path and its `systemctl reload` give way to the test's folder and a SIGHUP to the
# run. The file moved aside and the new one at the name each start with the header block, and
# together they hold every line of the run once, in order.
#   test-logrotate.sh LOGROTATE EXAMPLE COMMAND SCRATCH_DIR
set -uo pipefail
logrotate=$1 example=$2 command=$3 scratch=$4

failures=0
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "  ok    $what"; else
    echo "  FAIL  $what"
    failures=$((failures + 1))
  fi
}
data_lines() { grep -ac '^[0-9.]*, ' "$1" 2>/dev/null; }
# Waits up to 30 s for COMMAND... to succeed.
wait_for() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

rm -rf "$scratch"
mkdir -p "$scratch/logs"
log=$scratch/logs/lab.csv
KT_SIM_TEMPERATURE=21.5 KT_SIM_CONVERSION_MS=0 \
  "$command" --board sim --interval 50 --quiet --output "$log" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
at_least() {
  local lines
  lines=$(data_lines "$2")
  [ "${lines:-0}" -ge "$1" ]
}
wait_for at_least 10 "$log" || { echo "  FAIL  no lines in $log"; exit 1; }

# The example as a lab installs it, for the test's folder and run.
sed -e "s#^/var/lib/kt5820log/\*\.csv {#$scratch/logs/*.csv {#" \
  -e "s#systemctl reload .*#kill -HUP $pid#" "$example" >"$scratch/kt5820log.logrotate"
check "the example names the service's log files and reloads the service" \
  grep -q "^$scratch/logs/\*\.csv {" "$scratch/kt5820log.logrotate"
check "  with a SIGHUP here" grep -q "kill -HUP $pid" "$scratch/kt5820log.logrotate"
out=$("$logrotate" --force --state "$scratch/state" "$scratch/kt5820log.logrotate" 2>&1)
status=$?
check "logrotate rotates the log ($status)" test "$status" = 0
[ -n "$out" ] && echo "$out" | sed 's/^/        /'

rotated=("$scratch"/logs/lab-*.csv)
check "the file moved aside is a CSV file with the date in its name: ${rotated[*]##*/}" \
  test "${#rotated[@]}" = 1 -a -f "${rotated[0]}"
printf '\r\nKT5820 Log File,\r\n\r\nTime,Temp \260C,T High \260C,T Low \260C\r\n' \
  >"$scratch/header.expected"
starts_with_header() { cmp -s -n "$(stat -c %s "$scratch/header.expected")" "$scratch/header.expected" "$1"; }
check "the run makes a new file at the name, with its header block" wait_for starts_with_header "$log"
wait_for at_least 10 "$log"
kill -TERM "$pid"
wait "$pid"
status=$?
trap - EXIT
check "the run goes on to its stop, with status 0 ($status)" test "$status" = 0
check "the file moved aside starts with its header block" starts_with_header "${rotated[0]}"
check "  once" test "$(grep -ac 'Log File' "${rotated[0]}")" = 1
check "the new file has its header block once" test "$(grep -ac 'Log File' "$log")" = 1
before=$(data_lines "${rotated[0]}") after=$(data_lines "$log")
# The times of all the lines run on 50 ms apart from 0: none lost, none twice.
check "together they hold every line once, in order ($before + $after)" \
  sh -c "cat '${rotated[0]}' '$log' | grep -a '^[0-9.]*, ' |
    awk -F, '{ d = \$1 - (NR - 1) * 0.05; if (d > 1e-6 || d < -1e-6) bad = 1 } END { exit bad || NR < 20 }'"
exit "$failures"
