#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the benchmarks and the
# program need. Safe to run again; does nothing when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev zlib1g-dev nlohmann-json3-dev libtomlplusplus-dev
  libopenmpi-dev openmpi-bin procps
  util-linux bsdutils
  clang libclang-rt-14-dev
  xvfb xauth xdotool openbox x11-utils librsvg2-bin
  desktop-file-utils appstream help2man groff-base
  fonts-wine fonts-dejavu-core
  pybind11-dev python3-dev python3-numpy python3-pandas python3-matplotlib python3-pil
  python3-nbconvert python3-nbformat python3-ipykernel python3-setuptools python3-wheel python3-venv python3-pip
  python3-tqdm python3-ipywidgets
  emscripten nodejs chromium chromium-driver python3-selenium
)

# Debian's own nodejs comes without npm, which its package npm brings; a
# nodejs that ships npm itself must not get a second one beside it.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
