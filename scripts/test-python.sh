#!/usr/bin/env bash
# The Python package's tests: a fresh virtual environment (with the system's
# site packages: numpy, Pillow, dask, pytest from Debian) in BUILD_DIR, the
# package installed from BUILD_DIR/python (staged by the CMake build with its
# copy of the library) without network, then pytest with the extra arguments.
#   scripts/test-python.sh BUILD_DIR [pytest args...]
# VQR_PYTEST_PRELOAD: libraries to preload into the interpreter for pytest only
# (the sanitizer runtimes of an instrumented build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [pytest args...]" >&2; exit 2; }
build="$(cd "$1" && pwd)"
shift
python="${VQR_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"
[ -f "$build/python/pyproject.toml" ] || {
  echo "test-python: $build/python is not staged; build the tree first" >&2; exit 1; }

venv="$build/python-venv"
rm -rf "$venv"
# Without its own pip: the system's pip (from the site packages) installs
# into the environment it runs in, and no wheel has to be unpacked.
"$python" -m venv --system-site-packages --without-pip "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps \
  --disable-pip-version-check "$build/python"

# From the build folder, so the source tree's package cannot shadow the
# installed one.
cd "$build"
set +e
LD_PRELOAD="${VQR_PYTEST_PRELOAD:-}" "$venv/bin/python" -m pytest -p no:cacheprovider \
  -c "$root/python/pyproject.toml" --rootdir "$root/python" "$root/python/tests" "$@"
rc=$?
set -e
if [ "$rc" -eq 5 ]; then
  echo "test-python: pytest collected no tests" >&2
  exit 1
fi
exit "$rc"
