#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a while on its corpus.
#
#   scripts/fuzz.sh [--seconds N] [--coverage] [TARGET...]
#
# Without targets, every target runs, each for N seconds (default 30). Inputs that add coverage
# go to build-fuzz/corpus/TARGET/ (the repo's fuzz/corpus/TARGET/ is only read); an input that
# breaks a target is written to build-fuzz/artifacts/TARGET/ and the script ends with status 1
# after the other targets have run. --coverage builds build-fuzz-cov/ with coverage
# instrumentation instead, runs each target once over both corpora and prints the line and
# branch coverage of the code that the target reads.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_missing $BUILD_PACKAGES $FUZZ_PACKAGES

seconds=30
coverage=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --seconds=*) seconds="${1#*=}"; shift ;;
    --coverage) coverage=1; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
all=$(sed -n 's/^kt_fuzz_target(\([a-z_0-9]*\) .*/\1/p' fuzz/CMakeLists.txt)
if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets <<< "$(echo $all)"
fi
for t in "${targets[@]}"; do
  if ! grep -qx "$t" <<< "$all"; then
    echo "fuzz.sh: no target $t; the targets are:" $all >&2
    exit 2
  fi
done

# The sources that each target reads, for its coverage figure: "# subject TARGET FILE..." lines
# in fuzz/CMakeLists.txt.
subjects() {
  sed -n "s/^# subject $1 //p" fuzz/CMakeLists.txt
}

dir=build-fuzz
opts=(-DKT_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16)
if [ $coverage -eq 1 ]; then
  dir=build-fuzz-cov
  opts+=(-DKT_FUZZ_COVERAGE=ON)
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja "${opts[@]}" "${launcher[@]}" >/dev/null
cmake --build "$dir" -j2 --target "${targets[@]}"

if [ $coverage -eq 1 ]; then
  for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t" "$dir/profiles"
    profile="$dir/profiles/$t"
    rm -f "$profile".*
    LLVM_PROFILE_FILE="$profile.%p.profraw" "$dir/fuzz/$t" -runs=0 \
      "build-fuzz/corpus/$t" "fuzz/corpus/$t" >/dev/null 2>&1
    llvm-profdata-16 merge -sparse "$profile".*.profraw -o "$profile.profdata"
    inputs=$(( $(ls "build-fuzz/corpus/$t" | wc -l) + $(ls "fuzz/corpus/$t" | wc -l) ))
    echo "== $t ($inputs inputs)"
    # shellcheck disable=SC2046
    llvm-cov-16 report "$dir/fuzz/$t" -instr-profile="$profile.profdata" $(subjects "$t") |
      sed -n '1p;/^TOTAL/p;/\.cpp/p'
  done
  exit 0
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for t in "${targets[@]}"; do
  work="build-fuzz/corpus/$t"
  artifacts="build-fuzz/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  echo "== $t: $seconds s"
  # -timeout: an input that takes longer than 10 s counts as a hang and is kept like a crash.
  if ! "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" \
      "$work" "fuzz/corpus/$t" > "build-fuzz/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "build-fuzz/$t.log"
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "build-fuzz/$t.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: broken: ${failed[*]} (the inputs are in build-fuzz/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: every target ran $seconds s without a fault"
