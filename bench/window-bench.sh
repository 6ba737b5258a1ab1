#!/usr/bin/env bash
# Measures the running window's steps per second under a fresh Xvfb.
# Usage: bench/window-bench.sh [BUILD_DIR] [window_bench options, e.g. --no-chart]
set -euo pipefail
build=${1:-build}
shift || true
bench="$build/bin/window_bench"
[ -x "$bench" ] || { echo "no $bench: build it first (cmake --build --preset default)"; exit 1; }

out=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$out"' EXIT
for _ in $(seq 100); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
DISPLAY=":$(head -n1 "$out/display")" QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none "$bench" "$@"
