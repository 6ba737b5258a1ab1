#!/usr/bin/env bash
# The window's command line: bad usage ends the program before any window
# opens, with a message and an exit status; --version and --help answer, and
# need no display to do so.
# Usage: command-line.sh PROGRAM
set -uo pipefail
program=$1
export QT_QPA_PLATFORM=offscreen
failures=0

# arguments | exit status | text the output must hold
cases=(
  "--seed abc|2|--seed: 'abc' is not a whole number"
  "--seed -5|2|--seed: '-5' is not a whole number"
  "--seed 18446744073709551616|2|is not a whole number from 0 to 18446744073709551615"
  "--seed|1|Missing value after '--seed'"
  "--speed 3|1|Unknown option 'speed'"
  "field.png|2|unexpected argument 'field.png'"
  "--version|0|vicsek-szalay 1.0"
  "--help|0|--seed <K>"
)
for row in "${cases[@]}"; do
  IFS='|' read -r arguments status text <<<"$row"
  # shellcheck disable=SC2086 # the arguments are split on purpose
  output=$(timeout 20 "$program" $arguments 2>&1)
  got=$?
  if [ "$got" != "$status" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: '$arguments' exited $got (expected $status), said: $output"
    failures=$((failures + 1))
  fi
done
for arguments in --help -h --version; do
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" $arguments 2>&1)
  got=$?
  if [ "$got" != 0 ] || ! grep -qE -- '--seed <K>|vicsek-szalay 1' <<<"$output"; then
    echo "FAIL: '$arguments' without a display exited $got, said: $output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "command line: all cases as expected"
exit "$failures"
