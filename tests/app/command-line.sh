#!/usr/bin/env bash
# The window's command line: bad usage ends the program before any window
# opens, with a message and status 2, and --version and --help answer, with a
# display and without one: without one the options are read before Qt would
# connect to a display. A good command line without a display fails as Qt
# does when it has none, with status 1.
# Usage: command-line.sh PROGRAM
set -uo pipefail
program=$1
failures=0

# arguments | exit status | text the output must hold
cases=(
  "--seed abc|2|--seed: 'abc' is not a whole number"
  "--seed -5|2|--seed: '-5' is not a whole number"
  "--seed 18446744073709551616|2|is not a whole number from 0 to 18446744073709551615"
  "--seed|2|Missing value after '--seed'"
  "--bogus|2|Unknown option 'bogus'"
  "--speed 3|2|Unknown option 'speed'"
  "field.png|2|unexpected argument 'field.png'"
  "--seed 1 --bogus|2|Try 'vicsek-szalay --help' for more information."
  "--version|0|vicsek-szalay 1."
  "-v|0|vicsek-szalay 1."
  "--help|0|--seed <K>"
  "-h|0|--seed <K>"
  "--help-all|0|--seed <K>"
)
# One run: the description of the place it runs in, then env's arguments.
run() {
  local place=$1 arguments=$2 status=$3 text=$4
  shift 4
  local output got
  # shellcheck disable=SC2086 # the arguments are split on purpose
  output=$(env "$@" timeout 20 "$program" $arguments 2>&1)
  got=$?
  if [ "$got" != "$status" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: '$arguments' $place exited $got (expected $status), said: $output"
    failures=$((failures + 1))
  fi
}
for row in "${cases[@]}"; do
  IFS='|' read -r arguments status text <<<"$row"
  run "offscreen" "$arguments" "$status" "$text" QT_QPA_PLATFORM=offscreen
  run "without a display" "$arguments" "$status" "$text" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
done
# Good options and no display: Qt's own message, and a plain failure rather
# than an abort.
run "without a display" "--seed 3 --agents 50" 1 "display" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
[ "$failures" -eq 0 ] && echo "command line: all cases as expected"
exit "$failures"
