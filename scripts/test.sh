#!/usr/bin/env bash
# Quick start, part 2: the whole test suite. Builds from scratch into
# build-test (Release) and build-asan (AddressSanitizer with leak detection
# and UndefinedBehaviorSanitizer), runs every CTest case in both, and runs
# each fuzz target for a short, bounded time (FUZZ_SECONDS, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

echo "== Release build and tests"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

if [ -f scripts/fuzz.sh ] && command -v clang++-14 >/dev/null; then
  echo "== Fuzz targets, short bounded run"
  FUZZ_SECONDS="${FUZZ_SECONDS:-20}" bash scripts/fuzz.sh
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQR_SANITIZE=ON -DVQR_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

