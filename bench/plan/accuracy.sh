#!/usr/bin/env bash
# How far --plan's expected time is from the measured one, on the sweeps the
# README and docs/ show and on thresholds 3 to 11:
#   bench/plan/accuracy.sh build/bin/vicsek-szalay-run [OTHER_RUNNER_FOR_ITS_PLAN]
# prints per sweep the expected seconds (of each runner given), the measured
# seconds (of the first runner) and their ratios, measured / expected.
set -euo pipefail
RUNNER=${1:?usage: accuracy.sh RUNNER [OTHER_RUNNER]}
OTHER=${2:-}
JOBS=${JOBS:-4}
sweeps=(
  "--agents 1000,2000 --threshold 3:7:2 --runs 8 --seed 1"
  "--agents 1000,2000 --threshold 5:9:2 --runs 16 --steps 200000 --seed 1"
  "--seed 1 --threshold 5:7:1 --agents 2000,3000 --runs 20"
  "--seed 20240601 --threshold 4:7:1 --agents 1000:4000:1000 --runs 100"
  "--agents 500,2000 --threshold 7,9 --seed 5 --runs 2"
  "--threshold 5:9:1 --seed 1 --runs 16"
  "--threshold 7,9,11 --runs 8 --seed 1"
)
for t in 3 4 5 6 7 8 9 10 11; do sweeps+=("--threshold $t --seed 1 --runs 4"); done
# The plan's "expected: about X" in seconds.
expected() {
  "$1" $2 --jobs "$JOBS" --plan | awk '/^expected:/ {
      text = $0; sub(/^expected: (about )?/, "", text); sub(/ with .*/, "", text)
      n = split(text, part, " "); seconds = 0
      for (i = 1; i < n; i += 2) {
        if (part[i + 1] == "h") seconds += part[i] * 3600
        else if (part[i + 1] == "min") seconds += part[i] * 60
        else if (part[i + 1] == "ms") seconds += part[i] / 1000
        else seconds += part[i]
      }
      print seconds }'
}
printf '%-72s %10s %10s %10s %8s %8s\n' sweep expected other measured ratio other_ratio
for sweep in "${sweeps[@]}"; do
  mine=$(expected "$RUNNER" "$sweep")
  theirs=${OTHER:+$(expected "$OTHER" "$sweep")}
  measured=$("$RUNNER" $sweep --jobs "$JOBS" --timings 2>&1 | awk '/^timings runs=/ { for (i = 2; i <= NF; ++i) if ($i ~ /^wall_s=/) print substr($i, 8) }')
  awk -v s="$sweep" -v e="$mine" -v o="${theirs:-0}" -v m="$measured" 'BEGIN {
    printf "%-72s %10.3f %10.3f %10.3f %8.2f %8.2f\n", s, e, o, m, (e > 0 ? m / e : 0), (o > 0 ? m / o : 0) }'
done
