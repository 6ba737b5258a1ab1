#!/usr/bin/env bash
# The figures of the threshold x agents study in docs/: thresholds 3 to 11,
# 1000 to 4000 agents, 8 replicates, 288 runs, drawn by the plot command.
# Usage: scripts/study-plots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/bin/vicsek-szalay-run" --agents 1000:4000:1000 --threshold 3:11:1 --runs 8 --seed 1 --every 100 \
  --table "$scratch/study.csv" --csv "$scratch/series.csv" > /dev/null
plot=(env PYTHONPATH="$build/python" MPLCONFIGDIR="$scratch/matplotlib" /usr/bin/python3 "$build/bin/vicsek-szalay-plot")
"${plot[@]}" "$scratch/study.csv" --series "$scratch/series.csv" -o docs/study.png
"${plot[@]}" "$scratch/study.csv" --measure clusters -o docs/study-clusters.png
"${plot[@]}" "$scratch/study.csv" --measure mass_dimension -o docs/study-dimension.png
