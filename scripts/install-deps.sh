#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, and only
# those that are missing. As root it runs apt-get itself; otherwise it prints
# the command to run (with sudo) and fails, so the caller stops early.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libqrcodegen-dev libstb-dev libspng-dev libzxing-dev libsimdjson-dev libcli11-dev
  libgtest-dev libbenchmark-dev
  # tests only: independent decoder, SVG rasteriser, XML checker
  libzbar-dev librsvg2-bin libxml2-utils
  # sanitizer and fuzzing builds
  clang-14 libclang-rt-14-dev
  python3
  # the Python package and its tests (venv + pip install without network; zbarimg reads back)
  python3-venv python3-pip python3-setuptools python3-wheel python3-pytest python3-numpy
  python3-pil python3-dask python3-distributed python3-fsspec zbar-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root, or:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
