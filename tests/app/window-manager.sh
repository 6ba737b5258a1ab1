#!/usr/bin/env bash
# The window under a real window manager (openbox on a fresh Xvfb): it keeps
# the client area its layout needs inside whatever frame it gets, and its
# X class is the one the menu entry names, so a desktop ties the two together.
# Usage: window-manager.sh PROGRAM DESKTOP_ENTRY OUTPUT_DIR
set -euo pipefail
program=$1 entry=$2 out=$3
mkdir -p "$out"
rm -rf "$out/home"
mkdir -p "$out/home"
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config

cleanup() {
  for pid in ${app:-} ${wm:-} ${xvfb:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1"
  echo "--- program output"
  cat "$out/program.log" 2>/dev/null || true
  exit 1
}

# shellcheck source=tests/app/x-session.sh
source "$(dirname "$0")/x-session.sh"
start_xvfb "$out" || exit 1
openbox --sm-disable >"$out/openbox.log" 2>&1 &
wm=$!
# The manager owns the screen once it has set its check window on the root.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"

"$program" >"$out/program.log" 2>&1 &
app=$!
window=$(find_window 'Vicsek-Szalay Model') || fail "no window"
# Framed by the manager: it tells the frame's extents.
for _ in $(seq 50); do
  xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
  sleep 0.2
done
extents=$(xprop -id "$window" _NET_FRAME_EXTENTS)
grep -q '=' <<<"$extents" || fail "openbox gave no frame: $extents"
# Settled: the size a second later is the size it keeps.
sleep 1
info=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$width" = 784 ] && [ "$height" = 429 ] || fail "client area ${width}x${height}, not 784x429 ($extents)"

class=$(xprop -id "$window" WM_CLASS)
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wanted" ] || fail "the menu entry names no StartupWMClass"
grep -qF "\"$wanted\"" <<<"$class" || fail "WM_CLASS is $class, the entry names $wanted"
echo "window manager: client 784x429 inside $extents; $class"
