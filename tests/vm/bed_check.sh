#!/bin/sh
# Run by the test vm_bed inside the VM: checks that the bed delivered what the test asked for.
fail=0
check() { # check WHAT GOT WANT
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', want '$3'"; fail=1; fi
}
check "argument count" "$#" 2
check "first argument" "$1" "an argument"
check "second argument" "$2" "two  spaces"
check "environment" "$KT_VM_WORDS" "two  words"
check "working folder" "$(pwd -P)" "$(cd "$KT_VM_STAGE" && pwd -P)"
check "file under its name" "$(cmp bed_check.sh "$0" && echo same)" same
check "file at a path" "$(cmp bed_check.sh sub/dir/check_copy && echo same)" same
check "file in a folder" "$(cmp bed_check.sh sub/bed_check.sh && echo same)" same
check "nothing else staged" "$(ls | tr '\n' ' ')" "bed_check.sh sub "
check "module loaded" "$(cat /sys/bus/i2c/devices/i2c-0/name)" "SMBus stub driver"
check "its parameter" "$(dmesg | grep -c 'i2c-stub: Virtual chip at 0x4[9a]')" 2
check "device file" "$(test -c /dev/i2c-0 && echo yes)" yes
exit $fail
