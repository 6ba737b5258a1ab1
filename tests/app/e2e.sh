#!/usr/bin/env bash
# Runs the program on a fresh X server (Xvfb, on a display number it picks
# itself) and checks from screenshots that it shows what it should.
# Usage: e2e.sh PROGRAM SCREEN_CHECK OUTPUT_DIR
set -euo pipefail
program=$1 check=$2 out=$3
mkdir -p "$out"
rm -f "$out/display" "$out/screenshot.png"

cleanup() {
  for pid in ${app:-} ${xvfb:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
[ -s "$out/display" ] || { echo "Xvfb did not start"; cat "$out/xvfb.log"; exit 1; }

export DISPLAY=":$(head -n1 "$out/display")" QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
"$program" >"$out/program.log" 2>&1 &
app=$!

if ! "$check" --save "$out/screenshot.png"; then
  echo "--- program output"
  cat "$out/program.log"
  exit 1
fi
kill -0 "$app" 2>/dev/null || { echo "the program ended early"; cat "$out/program.log"; exit 1; }
echo "screenshot: $out/screenshot.png"
