#!/usr/bin/env bash
# Wall time of a sweep of the default world under mpirun -n P (one thread
# per rank) against the runner as one process with P threads, repeated and
# interleaved so that both see the same load on a shared machine. Also the
# fixed cost of starting a job of P ranks (a sweep of one tiny run), which
# the time per run leaves out.
#   bench/mpi/scaling.sh [RUNNER] [RUNS] [REPEATS] [P...]
set -euo pipefail
runner=${1:-build/bin/vicsek-szalay-run}
runs=${2:-400}
repeats=${3:-3}
shift $(($# < 3 ? $# : 3))
ranks=("$@")
[ ${#ranks[@]} -gt 0 ] || ranks=(1 2 4 8 15)
[ "$(id -u)" -ne 0 ] || export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
sweep=(--seed 1 --runs "$runs")

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

printf '%4s %10s %10s %10s %9s %9s %9s\n' P threads_s mpi_s start_s mpi/thr net/thr speedup
base=
for p in "${ranks[@]}"; do
  threads=() mpi=() start=()
  for _ in $(seq "$repeats"); do
    threads+=("$(seconds "$runner" "${sweep[@]}" --jobs "$p")")
    mpi+=("$(seconds mpirun --oversubscribe --bind-to none -n "$p" "$runner" "${sweep[@]}" --jobs 1)")
    start+=("$(seconds mpirun --oversubscribe --bind-to none -n "$p" "$runner" --seed 1 --cells 3 --agents 1 --jobs 1)")
  done
  t=$(echo "${threads[*]}" | median)
  m=$(echo "${mpi[*]}" | median)
  s=$(echo "${start[*]}" | median)
  [ -n "$base" ] || base=$t
  printf '%4d %10.3f %10.3f %10.3f %9.3f %9.3f %9.2f\n' "$p" "$t" "$m" "$s" "$(echo "$m / $t" | bc -l)" \
    "$(echo "($m - $s) / $t" | bc -l)" "$(echo "$base / ($m - $s)" | bc -l)"
done
