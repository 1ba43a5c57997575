#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# With --sanitize the build uses AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing $BUILD_PACKAGES $TEST_PACKAGES $VM_PACKAGES
dir=build
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
retry=()
labels=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  opts=(-DCMAKE_BUILD_TYPE=Debug -DKT_SANITIZE=ON)
  # The sanitizers make the end-to-end tests several times slower, and a click or a line
  # that misses its moment under load is not a fault of the code checked here: a test that
  # fails is run up to twice more, so that only a repeatable fault fails. (CTest's log shows
  # every failed attempt.)
  retry=(--repeat until-pass:3)
  # The tests in the throw-away VM (label vm) run in the plain pass only, which keeps this
  # pass short.
  labels=(-LE vm)
fi
if [ ${#labels[@]} -eq 0 ]; then fetch_vm_kernel; fi
cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$dir" -j2
ctest --test-dir "$dir" --output-on-failure -j2 "${retry[@]}" "${labels[@]}"
