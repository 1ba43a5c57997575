#!/usr/bin/env bash
# Installs what is missing, builds the benchmark in build-bench and runs it offscreen.
# The results go to build-bench/bench.json; their tables are printed at the end.
# Extra arguments go to the benchmark (for example --benchmark_filter=frame/strip).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing $BUILD_PACKAGES $BENCH_PACKAGES
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target bench_strip
QT_QPA_PLATFORM=offscreen build-bench/bin/bench_strip \
  --benchmark_out=build-bench/bench.json --benchmark_out_format=json "$@"
/usr/bin/python3 bench/summarize.py build-bench/bench.json
