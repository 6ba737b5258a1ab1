#!/usr/bin/env bash
# Builds the web page into build-web/page and serves that folder on
# 127.0.0.1, printing its address. Any static web server can serve the folder
# as it is.
#
#   scripts/web.sh [PORT]                   build, then serve (default port 8000)
#   scripts/web.sh --build-only [CMAKE_ARGS] build the page and its tests only
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
fi

bash scripts/install-deps.sh
# Debian's emscripten finds its JavaScript modules (acorn) only through this.
export NODE_PATH=/usr/share/nodejs
if $build_only; then
  # The browser test's accessibility audit, at the version its lock file names.
  npm ci --prefix tests/web --no-fund --no-audit
  emcmake cmake -S . -B build-web -G Ninja -DVSM_WEB=ON -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build build-web
  exit 0
fi

port=${1:-8000}
emcmake cmake -S . -B build-web -G Ninja -DVSM_WEB=ON -DCMAKE_BUILD_TYPE=Release
cmake --build build-web --target vsm_page
echo "The page: http://127.0.0.1:$port/ (Ctrl+C stops the server)"
exec /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory build-web/page "$port"
