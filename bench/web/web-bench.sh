#!/usr/bin/env bash
# Steps per second of the page in headless Chromium against the native
# window's step and fast step (whole_run_bench) measured in the same run on
# the populations the page stepped, and the same whole-run rows compiled to
# WebAssembly and run under node, which gives the ratio of the code alone,
# without the page's frames.
#
#   bench/web/web-bench.sh [NATIVE_BUILD [WEB_BUILD [SECONDS]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build}
web=${2:-build-web}
seconds=${3:-10}
for program in "$native/bin/whole_run_bench" "$web/bin/whole_run_bench_wasm.js" "$web/page/vsm.wasm"; do
  [ -e "$program" ] || { echo "no $program: build both first (README, In a web browser)"; exit 1; }
done

rate() { # the steps/s column of the row named $1
  awk -v row="$1" 'index($0, row) == 1 { print $(NF - 1) }'
}
page=$(/usr/bin/python3 -B bench/web/page_bench.py "$web/page" --seconds "$seconds")
wasm_rows=$(node --no-experimental-fetch "$web/bin/whole_run_bench_wasm.js" --rows world-painted,fast --seeds 30)
native_rows=$("$native/bin/whole_run_bench" --rows world-painted,fast --seeds 30)
# Natively, the seeds of the page's row that starts with $1, whole runs.
native_like() {
  local row=$1
  shift
  local seeds
  seeds=$(echo "$page" | sed -n "s/^page, $row.*; seeds \([0-9]*\) to \([0-9]*\)$/\1 \2/p")
  [ -n "$seeds" ] || { echo "no seeds in the page's row '$row'" >&2; exit 1; }
  set -- "$@" --first-seed "${seeds% *}" --seeds $((${seeds#* } - ${seeds% *} + 1))
  "$native/bin/whole_run_bench" "$@"
}
native_painted_rows=$(native_like "painted step" --rows world-painted)
native_fast_rows=$(native_like "fast step, painted once a frame:" --rows fast)
# Runs longer than a frame: the page's long-run row.
native_long=$(native_like "fast step, painted once a frame, 20000" --rows fast --agents 20000 --threshold 28)
echo "$native_rows" | sed 's/^/native: /'
echo "$wasm_rows" | sed 's/^/node:   /'
printf "%s\n" "$native_painted_rows" "$native_fast_rows" "$native_long" | sed 's/^/native: /'
echo "$page"

native_painted=$(echo "$native_painted_rows" | rate "window's step World::Step, painted")
native_fast=$(echo "$native_fast_rows" | rate "fast step FastWorld, unpainted")
node_native_painted=$(echo "$native_rows" | rate "window's step World::Step, painted")
node_native_fast=$(echo "$native_rows" | rate "fast step FastWorld, unpainted")
wasm_painted=$(echo "$wasm_rows" | rate "window's step World::Step, painted")
wasm_fast=$(echo "$wasm_rows" | rate "fast step FastWorld, unpainted")
page_painted=$(echo "$page" | sed -n 's/^page, painted step.* = \([0-9]*\) steps\/s.*/\1/p')
page_fast=$(echo "$page" | sed -n 's/^page, fast step, painted once a frame: .* = \([0-9]*\) steps\/s.*/\1/p')
native_long_fast=$(echo "$native_long" | rate "fast step FastWorld, unpainted")
page_long_fast=$(echo "$page" | sed -n 's/^page, fast step, painted once a frame, 20000 .* = \([0-9]*\) steps\/s.*/\1/p')
awk -v np="$native_painted" -v nf="$native_fast" -v wp="$wasm_painted" -v wf="$wasm_fast" \
    -v nnp="$node_native_painted" -v nnf="$node_native_fast" \
    -v pp="$page_painted" -v pf="$page_fast" -v nl="$native_long_fast" -v pl="$page_long_fast" 'BEGIN {
  printf "against native: page painted %.2f x, page fast %.2f x, page fast on runs longer than a frame %.2f x; WebAssembly under node painted %.2f x, fast %.2f x\n",
         pp / np, pf / nf, pl / nl, wp / nnp, wf / nnf
}'
