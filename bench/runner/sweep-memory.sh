#!/usr/bin/env bash
# Peak resident memory of a sweep of many short runs against the same sweep
# with a tenth of the runs: what the outputs keep per run shows as the growth
# between the two. With the table and series:
#   bench/runner/sweep-memory.sh build/bin/vicsek-szalay-run [RUNS] [--table t.csv --csv s.csv]
set -euo pipefail
runner=$(realpath "${1:?the runner executable}")
runs=${2:-100000}
shift $(($# < 2 ? $# : 2))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
peak() {
  rm -f "$scratch"/*
  (cd "$scratch" && /usr/bin/time -f %M "$runner" --runs "$1" --agents 4000 --threshold 1 --steps 1 \
    --jobs 4 --seed 1 "${@:2}" 2>&1 >/dev/null | tail -n 1)
}
small=$(peak $((runs / 10)) "$@")
large=$(peak "$runs" "$@")
echo "peak KB: $small at $((runs / 10)) runs, $large at $runs runs"
echo "growth: $(((large - small) * 1024 / (runs - runs / 10))) bytes per run"
