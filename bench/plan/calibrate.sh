#!/usr/bin/env bash
# Measures how long runs take over the threshold, the density and the field
# size, and writes the table --plan and the progress line estimate from:
#   bench/plan/calibrate.sh build/bin/vicsek-szalay-run > bench/plan/calibration.csv
# Each point is a few runs on one thread each, JOBS at once, at the default
# step cap, from seeds apart from those of the sweeps the documentation
# shows (bench/plan/accuracy.sh measures the estimate on those). A column
# per mean over the runs: their steps (the cap's for a capped run), the
# seconds of a step, and the seconds of a run outside its steps (placing the
# population, the analysis); and the standard deviation of the steps.
set -euo pipefail
RUNNER=${1:?usage: calibrate.sh RUNNER}
RUNS=${RUNS:-12}
# Runs at once: as many as on a busy desktop, each on a thread of its own
# (a step costs more when more runs share the memory bus).
JOBS=${JOBS:-4}
THRESHOLDS=${THRESHOLDS:-"3 4 5 6 7 8 9 10 11"}
# Agents per cell, and cells per side.
DENSITIES=${DENSITIES:-"0.0137 0.0274 0.0549 0.110 0.219 0.439"}
SIDES=${SIDES:-"96 135"}
echo "cells,agents,threshold,runs,capped,steps,step_s,other_s,steps_sd"
for side in $SIDES; do
  for density in $DENSITIES; do
    agents=$(awk -v s="$side" -v d="$density" 'BEGIN { printf "%d", s * s * d + 0.5 }')
    for threshold in $THRESHOLDS; do
      "$RUNNER" --cells "$side" --agents "$agents" --threshold "$threshold" --runs "$RUNS" --jobs "$JOBS" \
        --threads 1 --seed 1000 --timings 2>&1 |
        awk -v side="$side" -v agents="$agents" -v threshold="$threshold" '
          function value(name,   i) {
            for (i = 2; i <= NF; ++i) if (index($i, name "=") == 1) return substr($i, length(name) + 2)
            return ""
          }
          /^mean / { runs = value("runs"); capped = value("capped"); steps = value("steps") }
          /^sd / { spread = value("steps") }
          /^timings runs=/ { stepping = value("steps_s"); other = value("setup_s") + value("analysis_s") }
          END {
            if (runs == "" || steps <= 0) exit 1
            printf "%d,%d,%d,%d,%d,%.1f,%.4g,%.4g,%.1f\n", side * side, agents, threshold, runs, capped, steps,
                   stepping / (runs * steps), other / runs, spread
          }'
    done
  done
done
