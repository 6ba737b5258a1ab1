#!/usr/bin/env bash
# Builds and runs the soak (several minutes with the defaults):
#   bench/soak/run.sh                  optimised build of the core into build-soak/
#   bench/soak/run.sh --sanitize       UBSan + ASan build into build-soak-sanitize/,
#                                      with shorter runs unless options are given
# Further options go to the program: --literal-seconds=S (or --literal-steps=N) --fast-steps=N
# --grown-steps=N --compare-steps=N --setups=N --large-steps=N.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build-soak
flags=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  dir=build-soak-sanitize
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVSM_SANITIZE=ON)
  # Past the 1.07 million steps that take the one-cell count to the top.
  [ $# -eq 0 ] && set -- --literal-seconds=20 --fast-steps=2000000 --grown-steps=1100000 --compare-steps=5000 --setups=3000 --large-steps=2
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" -DVSM_RUNNER=OFF "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel --target soak
exec "./$dir/bin/soak" "$@"
