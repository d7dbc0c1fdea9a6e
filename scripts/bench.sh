#!/usr/bin/env bash
# The README's figures: builds a Release tree (build-bench) and runs the
# encode, SVG, batch and decode benchmarks. Not part of the test suite.
#   scripts/bench.sh [extra Google Benchmark flags]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vqr_bench -j"$(nproc)" >/dev/null
exec "$build/bench/vqr_bench" \
  --benchmark_filter='BM_(Encode|Render|RenderDirect|Png|Stb|SvgString|DecodeMemory|ZxingMemory)/|BM_Batch1000Urls' \
  --benchmark_min_time=0.3 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
