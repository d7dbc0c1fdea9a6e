#!/usr/bin/env bash
# Peak memory above the RGBA input, and time, of decoding an 8192 x 8192
# image through qr_read_pixels: a clean code over the whole canvas, and the
# canvas blank. One process per case (the resident high-water mark only
# rises).
#
#   bash bench/decode-memory.sh [build-dir]     # default build
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" --target vqr_decode_memory -j4 >/dev/null
for kind in clean blank; do "$build/bench/vqr_decode_memory" "$kind" 8192; done
