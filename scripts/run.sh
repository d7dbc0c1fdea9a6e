#!/usr/bin/env bash
# Quick start, part 1: install what is missing, build, and run the main job
# (a styled PNG and SVG of a default text, decoded back).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
mkdir -p out
if [ -x build/cli/vqr ]; then
  bash scripts/main-job.sh build out
else
  ./build/examples/vqr_example "https://example.com/veltrana-qrcode" out/example
fi
