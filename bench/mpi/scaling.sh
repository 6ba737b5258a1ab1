#!/usr/bin/env bash
# Wall time of a sweep of the default world under mpirun -n P (one thread
# per rank) against the runner as one process with P threads, repeated and
# interleaved so that both see the same load on a shared machine; medians.
# Also the fixed cost of starting a job of P ranks (a sweep of one tiny
# run), which "net" takes off, and the CPU time (user + system, every
# process of the job) against the threaded runner's, which a loaded machine
# disturbs less than the wall time.
#   bench/mpi/scaling.sh [RUNNER] [RUNS] [REPEATS] [P...]
# VSM_SWEEP adds options to the sweep (a larger world: "--cells 250 --agents 6000").
set -euo pipefail
runner=${1:-build/bin/vicsek-szalay-run}
runs=${2:-400}
repeats=${3:-3}
shift $(($# < 3 ? $# : 3))
ranks=("$@")
[ ${#ranks[@]} -gt 0 ] || ranks=(1 2 4 8 15)
[ "$(id -u)" -ne 0 ] || export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
read -r -a extra <<< "${VSM_SWEEP:-}"
sweep=(--seed 1 --runs "$runs" "${extra[@]}")

# Wall and CPU seconds of a command, its children included.
TIMEFORMAT='%R %U %S'
seconds() {
  local times
  times=$({ time "$@" > /dev/null; } 2>&1 | tail -1)
  set -- $times
  echo "$1 $(calc "$2 + $3")"
}
calc() { awk "BEGIN { print $1 }"; }
median() { tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

printf '%4s %9s %9s %9s %8s %8s %9s %9s %8s\n' P thr_s mpi_s start_s mpi/thr net/thr thr_speed mpi_speed cpu/thr
base=
for p in "${ranks[@]}"; do
  threads=() threadsCpu=() mpi=() mpiCpu=() start=() startCpu=()
  for _ in $(seq "$repeats"); do
    read -r wall cpu < <(seconds "$runner" "${sweep[@]}" --jobs "$p")
    threads+=("$wall") threadsCpu+=("$cpu")
    read -r wall cpu < <(seconds mpirun --oversubscribe --bind-to none -n "$p" "$runner" "${sweep[@]}" --jobs 1)
    mpi+=("$wall") mpiCpu+=("$cpu")
    read -r wall cpu < <(seconds mpirun --oversubscribe --bind-to none -n "$p" "$runner" --seed 1 --cells 3 --agents 1 --jobs 1)
    start+=("$wall") startCpu+=("$cpu")
  done
  t=$(echo "${threads[*]}" | median) tc=$(echo "${threadsCpu[*]}" | median)
  m=$(echo "${mpi[*]}" | median) mc=$(echo "${mpiCpu[*]}" | median)
  s=$(echo "${start[*]}" | median) sc=$(echo "${startCpu[*]}" | median)
  [ -n "$base" ] || base=$t
  printf '%4d %9.3f %9.3f %9.3f %8.3f %8.3f %9.2f %9.2f %8.3f\n' "$p" "$t" "$m" "$s" "$(calc "$m / $t")" \
    "$(calc "($m - $s) / $t")" "$(calc "$base / $t")" "$(calc "$base / ($m - $s)")" "$(calc "($mc - $sc) / $tc")"
done
