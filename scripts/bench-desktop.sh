#!/usr/bin/env bash
# Installs what is missing, builds the program (Release, in build-bench) with the bare window
# and the start-up probe beside it, and measures the program's start-up time and its CPU use on
# each tab under a virtual X server (bench/desktop.py; arguments go on to it, for example
# --runs 3). It takes about four minutes per run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing $BUILD_PACKAGES $DESKTOP_BENCH_PACKAGES
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target kt5820eval simboard bare_window startup_probe
exec /usr/bin/python3 bench/desktop.py --bin build-bench/bin "$@"
