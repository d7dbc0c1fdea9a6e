#!/usr/bin/env bash
# Runs every test program, the C99 host and a short soak under valgrind
# memcheck (full leak check; any error or definite/indirect leak fails).
# Builds RelWithDebInfo without sanitizers into VALGRIND_BUILD (default
# build-valgrind). VALGRIND_JOBS programs run at a time (default 4).
# Per-program logs go to $VALGRIND_BUILD/valgrind/.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VALGRIND_BUILD:-build-valgrind}"
jobs="${VALGRIND_JOBS:-4}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQR_SANITIZE=OFF -DVQR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j4
logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# ZBar, the tests' independent reader, copies overlapping bytes inside its
# own QR decoder; that is its fault, not ours, and not in the library.
cat >"$work/vqr.supp" <<'SUPP'
{
   zbar-overlapping-copy
   Memcheck:Overlap
   fun:__memcpy_chk
   obj:*/libzbar.so*
}
SUPP

programs=()
for t in "$build"/tests/test_*; do
  [ -x "$t" ] && programs+=("$t")
done
programs+=("$build/tests/vqr_host_c99 $work" "$build/tests/vqr_soak $work 300 100")

run() {
  local cmd="$1" name
  name="$(basename "${cmd%% *}")"
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
       --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
       --track-origins=yes --suppressions="$work/vqr.supp" --log-file="$logs/$name.log" $cmd >"$logs/$name.out" 2>&1; then
    echo "clean   $name"
  else
    echo "FAILED  $name (rc $?, see $logs/$name.log)"
    return 1
  fi
}
export -f run
export logs work

status=0
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$@"' _ {} || status=1
echo
grep -h "ERROR SUMMARY" "$logs"/*.log | sort | uniq -c
exit "$status"
