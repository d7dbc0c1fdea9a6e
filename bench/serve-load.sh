#!/usr/bin/env bash
# Load on `vqr serve` over loopback with wrk, bounded in time: requests per
# second and latency for GET /make with 1, 4 and all threads, then 200
# kept-alive connections for 30 s on the default settings, with the server's
# resident memory sampled every second (before, during, after).
#   bash bench/serve-load.sh [BUILD_DIR]     (needs wrk; Debian package wrk)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
command -v wrk >/dev/null || { echo "serve-load: wrk is not installed (apt-get install wrk); skipped"; exit 0; }
if [ ! -x "$build/cli/vqr" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target vqr >/dev/null
fi
url_path='/make?text=https%3A%2F%2Fexample.com%2Fproducts%2Fitem%3Fid%3D4&preset=modern'
run_server() {
  "$build/cli/vqr" serve --port 0 "$@" >"$tmp/out" 2>/dev/null &
  pid=$!
  for _ in $(seq 50); do grep -q listening "$tmp/out" && break; sleep 0.1; done
  port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/out")
}
tmp=$(mktemp -d)
trap 'kill $pid ${sampler:-} 2>/dev/null || true; rm -rf "$tmp"' EXIT
all=$(nproc)
echo "load: $(uptime)"
echo "| server threads | requests/s | p50 | p99 |"
echo "|---|---|---|---|"
for t in 1 4 "$all"; do
  run_server --threads "$t"
  out=$(wrk -t"$t" -c"$((t * 4))" -d10s --latency "http://127.0.0.1:$port$url_path")
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p50=$(echo "$out" | awk '$1 == "50%" {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  echo "| $t | $rps | $p50 | $p99 |"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
run_server
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
before=$(rss)
(while sleep 1; do rss; done >"$tmp/rss") &
sampler=$!
out=$(wrk -t4 -c200 -d30s --latency "http://127.0.0.1:$port$url_path")
kill "$sampler"
after=$(rss)
threads=$(awk '/Threads/ {print $2}' "/proc/$pid/status")
errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ {print}')
# Flat: the samples after the first five seconds (warm-up: the compute
# threads' buffers and the connection threads' stacks) stay level.
settled=$(tail -n +6 "$tmp/rss" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo " kB to " hi " kB"}')
echo
echo "200 connections for 30 s: $(echo "$out" | awk '/Requests\/sec/ {print $2}') requests/s," \
  "p50 $(echo "$out" | awk '$1 == "50%" {print $2}'), p99 $(echo "$out" | awk '$1 == "99%" {print $2}')," \
  "errors: ${errors:-none}"
echo "resident memory: $before kB before, $settled from 5 s to 30 s, $after kB after; $threads threads"
echo "load: $(uptime)"
