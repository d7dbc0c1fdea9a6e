#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, -fsanitize=fuzzer,address,undefined)
# into build-fuzz and runs each one for FUZZ_SECONDS (default 60) on a working
# copy of its committed seed corpus, then prints executions and coverage per
# target. A crash stops the script with a non-zero status; the crashing input
# is left in build-fuzz/artifacts/<target>/.
#
#   FUZZ_SECONDS=600 FUZZ_JOBS=4 scripts/fuzz.sh            # all targets
#   FUZZ_SECONDS=60 scripts/fuzz.sh fuzz_ical_stamp          # just one
# FUZZ_JOBS runs that many targets at the same time (default 1). FUZZ_BUILD
# overrides the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-1}"
build="${FUZZ_BUILD:-$root/build-fuzz}"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVQR_BUILD_FUZZ=ON -DVQR_BUILD_TESTS=OFF -DVQR_BUILD_BENCH=OFF -DVQR_BUILD_CLI=OFF -DVQR_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j4

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

run_one() {
  local t="$1"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t" log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
  local extra=()
  [ -f "fuzz/$t.dict" ] && extra+=("-dict=fuzz/$t.dict")
  # Leaks are checked at exit of every run; the heap limit keeps a hostile
  # header from passing for a fault when it is only slow.
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$t" "$corpus" "${seeds[@]}" "${extra[@]}" \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || { echo "FAILED: ${names[0]} (see $build/logs/${names[0]}.log)"; status=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "FAILED: ${names[$i]} (see $build/logs/${names[$i]}.log)"; status=1; }
done

printf '%-22s %12s %10s %10s %8s %8s\n' target executions exec/s coverage features corpus
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  rate="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  last="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
  cov="$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*' || true)"
  ft="$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*' || true)"
  corp="$(grep -o 'corp: [0-9]*' <<<"$last" | grep -o '[0-9]*' || true)"
  printf '%-22s %12s %10s %10s %8s %8s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  if grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|==ERROR|check failed' "$log"; then
    grep -E -m5 'ERROR|runtime error|check failed|Test unit written' "$log" | sed 's/^/    /'
    status=1
  fi
done
exit "$status"
