#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (the fuzz preset) and
# runs them side by side, each for DURATION seconds (default 60), starting
# from the seed corpus in fuzz/corpus/<target>/. Inputs the fuzzer finds
# interesting are kept in build-fuzz/corpus/<target>/, so a later run goes on
# from there; a failing input is written to build-fuzz/artifacts/ and the
# script exits non-zero.
#
#   fuzz/run.sh 60              every target, one minute each
#   fuzz/run.sh 3600 world      one target, an hour
#   FUZZ_JOBS=8 fuzz/run.sh 3600   eight fuzzing processes per target
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(integer_text world pbm sweep analysis growth)
jobs=${FUZZ_JOBS:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

mkdir -p build-fuzz/artifacts
declare -A fuzzers
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "== fuzzing $target for ${duration}s"
  options=(-max_total_time="$duration" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="build-fuzz/artifacts/$target-")
  [ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
  # The first folder takes what the run finds; the seeds are only read.
  "./build-fuzz/bin/fuzz_$target" "${options[@]}" "build-fuzz/corpus/$target" "fuzz/corpus/$target" \
    2>"build-fuzz/$target.log" &
  fuzzers[$target]=$!
done
trap 'kill "${fuzzers[@]}" 2>/dev/null' EXIT

passed=0 failed=0
for target in "${targets[@]}"; do
  if wait "${fuzzers[$target]}"; then
    echo "== $target"
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "build-fuzz/$target.log" || true
    passed=$((passed + 1))
  else
    tail -n 60 "build-fuzz/$target.log"
    echo "fuzz target $target failed; the input is in build-fuzz/artifacts/"
    failed=$((failed + 1))
  fi
done
trap - EXIT
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
