#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and
# runs every test on all cores: the optimised build first, then the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, while a
# minute of fuzzing per target runs beside them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
cores=$(nproc)

cmake --preset default -DVSM_WERROR=ON
cmake --preset sanitize -DVSM_WERROR=ON
cmake --preset fuzz -DVSM_WERROR=ON >/dev/null

cmake --build --preset default --parallel "$cores"

# The fuzz targets build and run beside the tests; each fuzzes for a minute
# whatever the load, and its output waits in a log until the tests are done.
setsid bash fuzz/run.sh 60 > build-fuzz/run.log 2>&1 &
fuzzing=$!
trap 'kill -- -"$fuzzing" 2>/dev/null' EXIT

status=0
ctest --preset default --parallel "$cores" || status=1
cmake --build --preset sanitize --parallel "$cores"
ctest --preset sanitize --parallel "$cores" || status=1

wait "$fuzzing" || status=1
trap - EXIT
cat build-fuzz/run.log
exit "$status"
