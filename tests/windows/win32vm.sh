#!/usr/bin/env bash
# The 32-bit road for real: this machine's kernel runs no 32-bit code, so the run happens in the
# emulated VM of ../shared/win32kit (Wine for amd64 and i386), built into its cache first when
# it is missing (about 10 minutes, once). There, beside the 64-bit kt5820log.exe, the stand-in
# board library (the simulated board built for 32-bit Windows, exported only under decorated
# names) is the USBFunctions.dll, so the program runs it through kt5820boardhost32.exe:
#   - twelve lines at a fixed temperature: the simulated board's file byte for byte (REFERENCE),
#     and the line that tells the road;
#   - the host killed in the middle of a run with --reconnect: the transfer's failure with the
#     host's end as its reason, a new host, and the run goes on in the same file.
# Exits 77 (skipped) when the kit is not there, or the VM is missing and can't be built here.
# usage: win32vm.sh BIN_DIR REFERENCE
#   KT_WIN32KIT   the kit's folder (default: ../shared/win32kit beside the project, else
#                 /work/shared/win32kit)
#   WIN32VM_DIR   the VM's cache (default: the kit's, ${XDG_CACHE_HOME:-$HOME/.cache}/win32vm)
set -euo pipefail
bin=$(cd "$1" && pwd)
reference=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

kit=${KT_WIN32KIT:-}
if [ -z "$kit" ]; then
  for candidate in "$here/../../../shared/win32kit" /work/shared/win32kit; do
    [ -x "$candidate/run-vm.sh" ] && { kit=$(cd "$candidate" && pwd); break; }
  done
fi
if [ -z "$kit" ] || [ ! -x "$kit/run-vm.sh" ] || [ ! -x "$kit/build-vm.sh" ]; then
  echo "SKIP: the 32-bit VM kit (win32kit: build-vm.sh, run-vm.sh) is not there; set KT_WIN32KIT"
  exit 77
fi
vm=${WIN32VM_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/win32vm}
if [ ! -f "$vm/.complete" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: no 32-bit VM in $vm, and building it needs root (debootstrap): run $kit/build-vm.sh"
    exit 77
  fi
  mkdir -p "$(dirname "$vm")"
  echo "Building the 32-bit VM into $vm (once, about 10 minutes)"
  # Two runs side by side build it once.
  (
    flock 9
    [ -f "$vm/.complete" ] || nice "$kit/build-vm.sh" "$vm"
  ) 9>"$vm.lock"
fi

job=$(mktemp -d)
trap 'rm -rf "$job"' EXIT
# The 64-bit command and the DLLs it needs from the build (found through their imports), the
# 32-bit host, and the stand-in with its firmware as the board beside the program.
cp "$bin/kt5820log.exe" "$bin/kt5820boardhost32.exe" "$job/"
cp "$bin/standin32/USBFunctions.dll" "$bin/standin32/KT5820FW.Hex" "$job/"
todo=("$bin/kt5820log.exe")
while [ ${#todo[@]} -gt 0 ]; do
  file=${todo[0]}
  todo=("${todo[@]:1}")
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/.*DLL Name: //p'); do
    if [ -f "$bin/$dll" ] && [ ! -f "$job/$dll" ]; then
      cp "$bin/$dll" "$job/"
      todo+=("$bin/$dll")
    fi
  done
done

cat >"$job/job.sh" <<'EOF'
export KT_SIM_TEMPERATURE=23.75 KT_SIM_CONVERSION_MS=0
lines() { n=$(grep -c '^[0-9.]' "$1" 2>/dev/null); echo "${n:-0}"; }

# Twelve lines through the 32-bit host.
wine kt5820log.exe --count 12 --output run.csv 2>first.txt
echo "first run: status $?"
cp run.csv first.txt /mnt/job/

# The host killed once three lines are in; the run ends at its time (80 lines of 250 ms).
wine kt5820log.exe --device kt5821 --interval 250 --count 80 --reconnect=1 --quiet \
  --output long.csv 2>second.txt &
run=$!
for _ in $(seq 600); do [ "$(lines long.csv)" -ge 3 ] && break; sleep 0.2; done
host=$(pgrep -f kt5820boardhost32 | head -n 1)
echo "killed the host at line $(lines long.csv)"
[ -n "$host" ] && kill -9 "$host"
wait $run
echo "second run: status $?, $(lines long.csv) lines"
cp long.csv second.txt /mnt/job/
EOF

# One VM at a time: each boot writes to the one disk image.
status=0
(
  flock 9
  "$kit/run-vm.sh" "$job" "$vm"
) 9>"$vm.lock" || status=$?
echo "--- in the VM:"
cat "$job/results.txt" 2>/dev/null || true
[ $status -eq 0 ] || { tail -n 30 "$job/console.log" >&2; fail "the VM's job ended with status $status"; }

grep -q 'first run: status 0' "$job/results.txt" || fail "the first run failed: $(cat "$job/first.txt")"
grep -q 'runs in the board host kt5820boardhost32.exe (it is made for 32-bit Windows (x86))' \
  "$job/first.txt" || fail "the road was not told: $(cat "$job/first.txt")"
cmp "$job/run.csv" "$reference" || fail "the log through the 32-bit host differs from the simulated board's"
echo "kt5820log.exe through kt5820boardhost32.exe: the same bytes as the simulated board's"

killed=$(sed -n 's/^killed the host at line //p' "$job/results.txt")
total=$(sed -n 's/^second run: status 0, \([0-9]*\) lines$/\1/p' "$job/results.txt")
[ -n "$killed" ] && [ -n "$total" ] && [ "$total" -ge $((killed + 5)) ] ||
  fail "the run with the host killed did not log on: $(cat "$job/second.txt")"
for text in 'Communications Interrupted - Check USB connections' \
  'The board host kt5820boardhost32.exe' 'during VendorIORequest' 'The board is back after'; do
  grep -qF "$text" "$job/second.txt" || fail "\"$text\" not told: $(cat "$job/second.txt")"
done
[ "$(grep -c 'Log File' "$job/long.csv")" -eq 1 ] || fail "the file holds more than one header"
echo "the host killed mid-run: the board's failure with the host's end, a new host, logging on"
