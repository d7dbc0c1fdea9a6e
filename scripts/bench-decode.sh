#!/bin/sh
# Runs our decoder, zxing-cpp called directly and ZBar over folders of sample
# images (NAME.png/.jpg/.gif beside NAME.txt, the expected text) and prints,
# per folder and in total, how many each read exactly, read wrongly and did
# not find, with the median time per image, and which of our passes read
# each code. Not part of the test suite.
#
#   scripts/bench-decode.sh [--list] DIR...
#   scripts/bench-decode.sh ../shared/decode-samples/qrcode-1 ../shared/decode-samples/qrcode-2
#
# BUILD_DIR (default build-bench) is configured as a Release build if needed.
# Exits 1 when qr_read returned codes none of which is the expected text.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
if [ "$#" -eq 0 ]; then
    echo "usage: $0 [--list] DIR..." >&2
    exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target vqr_decode_samples -j4 >/dev/null
exec "$build/bench/vqr_decode_samples" "$@"
