#!/usr/bin/env bash
# Installs what is missing, builds, and runs the soak: the program on the simulated board for a
# few minutes with logging at its shortest interval, reporting memory and lines written.
# Arguments go on to bench/soak.py (for example --minutes 60).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing $BUILD_PACKAGES $TEST_PACKAGES python3
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target kt5820eval simboard
exec /usr/bin/python3 bench/soak.py --program build/bin/kt5820eval "$@"
