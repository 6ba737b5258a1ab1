#!/usr/bin/env bash
# What a change to the run costs: two runners on the same runs, rounds
# interleaved (A, B, A, B, ...) so that both see the same load on a shared
# machine; per case the medians of the wall and the CPU seconds (user +
# system) and B over A. The runs: 8 and 200 default runs one after another,
# and a 1024-cell field of 200,000 agents for 50 and 400 steps on 1 and 8
# threads. No outputs are written: the table goes to a scratch folder.
#   bench/runner/compare-runners.sh RUNNER_A RUNNER_B [ROUNDS]
set -euo pipefail
a=$(realpath "${1:?the first runner}")
b=$(realpath "${2:?the second runner}")
rounds=${3:-11}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cases=(
  "8 default runs|--runs 8 --jobs 1 --seed 1"
  "200 default runs|--runs 200 --jobs 1 --seed 1"
  "1024^2, 50 steps, 1 thread|--cells 1024 --agents 200000 --steps 50 --threads 1 --seed 11"
  "1024^2, 50 steps, 8 threads|--cells 1024 --agents 200000 --steps 50 --threads 8 --seed 11"
  "1024^2, 400 steps, 8 threads|--cells 1024 --agents 200000 --steps 400 --threads 8 --seed 11"
)

TIMEFORMAT='%R %U %S'
# Wall and CPU seconds of one run of runner $1 with the options $2.
seconds() {
  local times
  # shellcheck disable=SC2086
  times=$({ time (cd "$scratch" && "$1" $2 --table t.csv --overwrite > /dev/null); } 2>&1 | tail -1)
  set -- $times
  awk -v w="$1" -v u="$2" -v s="$3" 'BEGIN { printf "%s %.3f\n", w, u + s }'
}
median() { tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

printf '%-30s %9s %9s %7s %9s %9s %7s\n' case A_wall_s B_wall_s B/A A_cpu_s B_cpu_s B/A
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  options=${entry#*|}
  aw=() ac=() bw=() bc=()
  for _ in $(seq "$rounds"); do
    read -r w c < <(seconds "$a" "$options")
    aw+=("$w") ac+=("$c")
    read -r w c < <(seconds "$b" "$options")
    bw+=("$w") bc+=("$c")
  done
  maw=$(echo "${aw[*]}" | median) mbw=$(echo "${bw[*]}" | median)
  mac=$(echo "${ac[*]}" | median) mbc=$(echo "${bc[*]}" | median)
  printf '%-30s %9.3f %9.3f %7.3f %9.3f %9.3f %7.3f\n' "$name" "$maw" "$mbw" \
    "$(awk -v x="$mbw" -v y="$maw" 'BEGIN { print x / y }')" "$mac" "$mbc" \
    "$(awk -v x="$mbc" -v y="$mac" 'BEGIN { print x / y }')"
done
