#!/bin/sh
# Our decoder against zxing-cpp on images neither reads (blurred, shuffled
# and enlarged variants of the sample photos in the folders given): the
# time ratio of every fallback pass. Not part of the test suite.
#
#   scripts/bench-unreadable.sh DIR...
#
# BUILD_DIR (default build-bench) is configured as a Release build if needed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
if [ "$#" -eq 0 ]; then
    echo "usage: $0 DIR..." >&2
    exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target vqr_decode_unreadable -j4 >/dev/null
exec "$build/bench/vqr_decode_unreadable" "$@"
