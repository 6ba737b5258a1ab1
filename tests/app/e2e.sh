#!/usr/bin/env bash
# Runs the program on a fresh X server (Xvfb, on a display number it picks
# itself) and checks from screenshots that it shows what it should; then, as
# a user would, opens the field's context menu with the right button, saves
# the picture through the save dialog and checks the file.
# Usage: e2e.sh PROGRAM SCREEN_CHECK OUTPUT_DIR
set -euo pipefail
program=$1 check=$2 out=$3
seed=4242
mkdir -p "$out"
rm -rf "$out/screenshot.png" "$out/menu.png" "$out/home"
# The session's settings and folders stay inside the output folder; the save
# dialog proposes the pictures folder.
mkdir -p "$out/home/Pictures"
picture=$out/home/Pictures/field.png
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config

cleanup() {
  for pid in ${app:-} ${xvfb:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# shellcheck source=tests/app/x-session.sh
source "$(dirname "$0")/x-session.sh"
start_xvfb "$out" || exit 1
"$program" --seed "$seed" >"$out/program.log" 2>&1 &
app=$!

give_up() {
  echo "$1"
  echo "--- program output"
  cat "$out/program.log"
  exit 1
}

"$check" --save "$out/screenshot.png" || give_up "the running window is not right"
kill -0 "$app" 2>/dev/null || give_up "the program ended early"

# Right button on the field (the field starts at 10, 11 on the screen).
xdotool mousemove 150 160 click 3
"$check" --menu-at 150,160 --timeout 20 --save "$out/menu.png" || give_up "no context menu"
# "Save picture as PNG…" by its mnemonic; the dialog's proposal taken as it is.
xdotool key s
dialog=$(find_window 'Save picture') || give_up "no save dialog"
xdotool windowfocus --sync "$dialog"
xdotool key Return
for _ in $(seq 100); do
  [ -s "$picture" ] && break
  sleep 0.2
done
[ -s "$picture" ] || give_up "the picture was not saved in the pictures folder"
"$check" --picture "$picture" --seed "$seed" || give_up "the saved picture is not right"
kill -0 "$app" 2>/dev/null || give_up "the program ended after saving"
echo "screenshots: $out/screenshot.png $out/menu.png; picture: $picture"
