#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, and only
# those that are missing. As root it runs apt-get itself; otherwise it prints
# the command to run (with sudo) and fails, so the caller stops early.
#   scripts/install-deps.sh            everything: build, tests, benchmarks, fuzzing
#   scripts/install-deps.sh --runtime  only what building and running the library and vqr need
#                                      (configure with -DVQR_BUILD_TESTS=OFF -DVQR_BUILD_BENCH=OFF)
set -euo pipefail

# Building the library and vqr (vqr's PDF/EPS output uses librsvg and cairo;
# its man page is made by help2man at build time).
RUNTIME_PACKAGES=(
  build-essential cmake pkg-config
  libqrcodegen-dev libstb-dev libzxing-dev libsimdjson-dev libcli11-dev libqrencode-dev
  # PNG writing: ISA-L's deflate, zlib as the fallback
  libisal-dev zlib1g-dev
  librsvg2-dev libcairo2-dev help2man libcpp-httplib-dev
)
# The test suite, benchmarks and fuzzing on top of that.
DEV_PACKAGES=(
  libgtest-dev libbenchmark-dev
  # tests only: independent decoder, SVG rasteriser, XML checker, PDF rasteriser,
  # EPS rasteriser (ghostscript)
  libzbar-dev librsvg2-bin libxml2-utils poppler-utils ghostscript
  # tests only: independent PNG readers (libpng, pngcheck)
  libpng-dev pngcheck
  # sanitizer and fuzzing builds
  clang-14 libclang-rt-14-dev
  python3
  # the Python package and its tests (venv + pip install without network; zbarimg reads back)
  python3-venv python3-pip python3-setuptools python3-wheel python3-pytest python3-numpy
  python3-pil python3-dask python3-distributed python3-fsspec zbar-tools
  # standard vCard and iCalendar parsers that read the payload texts back
  python3-vobject python3-icalendar
  # SVG documents drawn by a browser (scripts/check-svg-chromium.py, run by scripts/test.sh)
  chromium
)

case "${1:-}" in
  --runtime) PACKAGES=("${RUNTIME_PACKAGES[@]}") ;;
  "") PACKAGES=("${RUNTIME_PACKAGES[@]}" "${DEV_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--runtime]" >&2; exit 2 ;;
esac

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
