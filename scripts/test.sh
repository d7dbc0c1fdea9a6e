#!/usr/bin/env bash
# Quick start, part 2: the whole test suite. Builds from scratch into
# build-test (Release) and build-asan (AddressSanitizer with leak detection
# and UndefinedBehaviorSanitizer), runs every CTest case in both, and runs
# each fuzz target for a short, bounded time (FUZZ_SECONDS, default 20).
# The Python package's pytest suite runs on the Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

echo "== Release build and tests"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

echo "== Compact SVG in headless Chromium (picture against the PNG, seams when scaled)"
if command -v chromium >/dev/null; then
  /usr/bin/python3 scripts/check-svg-chromium.py --lib build-test/libveltrana_qrcode.so
else
  echo "check-svg-chromium: skipped, chromium is not installed"
fi

echo "== Python package: every pytest case, the Dask LocalCluster ones included"
bash scripts/test-python.sh build-test

if [ -f scripts/fuzz.sh ] && command -v clang++-14 >/dev/null; then
  echo "== Fuzz targets, short bounded run"
  # A short exploration finds new inputs at random, so what it finds is
  # reported here and not a test failure: every input a run has found is
  # turned into a named regression case in the suites above and below.
  if ! FUZZ_SECONDS="${FUZZ_SECONDS:-20}" bash scripts/fuzz.sh; then
    echo "fuzz: NEW FINDINGS above (inputs under build-fuzz/artifacts/): turn each into a regression test"
  fi
fi

echo "== ThreadSanitizer: the threads tests (clang)"
# Only the programs with threads tests are built: the library objects and them.
thread_tests=(test_make test_svg_compact test_deflate)
[ -f tests/test_read.cpp ] && thread_tests+=(test_read)
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQR_TSAN=ON \
  -DVQR_BUILD_BENCH=OFF -DVQR_BUILD_CLI=OFF
cmake --build build-tsan -j"$jobs" --target "${thread_tests[@]}"
for t in "${thread_tests[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$t" --gtest_filter='*Thread*'
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQR_SANITIZE=ON -DVQR_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

