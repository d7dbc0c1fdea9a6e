#!/usr/bin/env bash
# Soak: builds the library (Release) and runs tests/hosts/soak.c, one process
# that encodes PNG and SVG, builds payloads and decodes SOAK_ITERATIONS times
# (default 100000), printing its resident memory every SOAK_INTERVAL rounds
# (default 10000). Fails when a round trip fails or the memory grows by more
# than 4 MiB after the first interval. SOAK_BUILD overrides the build dir.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${SOAK_BUILD:-build-soak}"
iterations="${SOAK_ITERATIONS:-100000}"
interval="${SOAK_INTERVAL:-10000}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target vqr_soak
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$build/tests/vqr_soak" "$dir" "$iterations" "$interval"
