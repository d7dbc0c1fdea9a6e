#!/bin/sh
# The synthetic robustness table: our styled codes (six presets) under
# Gaussian blur, JPEG quality, rotation, perspective tilt, small modules,
# noise and uneven lighting, each read by our decoder and by zxing-cpp
# called directly in the same run. Not part of the test suite.
#
#   scripts/bench-robustness.sh [--list]
#
# BUILD_DIR (default build-bench) is configured as a Release build if needed.
# Exits 1 when zxing-cpp reads a case that our decoder misses.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target vqr_decode_robustness -j4 >/dev/null
exec "$build/bench/vqr_decode_robustness" "$@"
