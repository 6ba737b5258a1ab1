#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# optimised build first, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

cmake --preset default
cmake --build --preset default
ctest --preset default

# The web page: the core's tests compiled to WebAssembly and run under node,
# and the page in headless Chromium, its seeded field against the runner's.
bash scripts/web.sh --build-only -DVSM_RUNNER="$PWD/build/bin/vicsek-szalay-run"
ctest --test-dir build-web -j 4 --output-on-failure

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize

# A short fuzzing run of the integer text conversion, the world, and the
# runner's readers of sweep lists, experiment files and PBM masks.
bash fuzz/run.sh 60
