"""Loading: the installed copy finds its own library first; a bad path or a
missing library gives one ImportError that says what to do."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import veltrana_qrcode as vq

SOURCE_PACKAGE = Path(__file__).resolve().parents[1] / "veltrana_qrcode"


def _import_in(env_changes, cwd):
    env = {**os.environ, **env_changes}
    env = {k: v for k, v in env.items() if v is not None}
    return subprocess.run([sys.executable, "-c", "import veltrana_qrcode as vq; print(vq.library_path)"],
                          capture_output=True, text=True, env=env, cwd=cwd, timeout=60)


def test_installed_package_is_typed_and_carries_the_library():
    here = Path(vq.__file__).resolve().parent
    assert here != SOURCE_PACKAGE, "tests must run against the installed package"
    assert (here / "py.typed").exists()
    if not os.environ.get("VELTRANA_QRCODE_LIB"):
        assert Path(vq.library_path).resolve() == (here / "libveltrana_qrcode.so.1").resolve()


def test_environment_variable_comes_first(tmp_path):
    proc = _import_in({"VELTRANA_QRCODE_LIB": str(tmp_path / "nothing.so")}, tmp_path)
    assert proc.returncode != 0
    last = proc.stderr.strip().splitlines()
    assert any(line.startswith("ImportError: veltrana_qrcode: cannot load") for line in last)
    assert f"VELTRANA_QRCODE_LIB={tmp_path / 'nothing.so'}" in proc.stderr
    proc = _import_in({"VELTRANA_QRCODE_LIB": vq.library_path}, tmp_path)
    assert proc.returncode == 0 and proc.stdout.strip() == vq.library_path


def test_source_tree_without_a_library_says_how_to_get_one(tmp_path):
    if any((SOURCE_PACKAGE / n).exists() for n in ("libveltrana_qrcode.so.1", "libveltrana_qrcode.so")):
        pytest.skip("the source folder holds a library copy")
    # The source package, with no copy beside it and nothing on the loader's
    # path (a library installed system-wide would be found, rightly).
    proc = _import_in({"VELTRANA_QRCODE_LIB": None, "PYTHONPATH": str(SOURCE_PACKAGE.parent),
                       "PYTHONDONTWRITEBYTECODE": "1",
                       "LD_LIBRARY_PATH": str(tmp_path)}, tmp_path)
    if proc.returncode == 0:
        pytest.skip(f"a system copy of the library exists: {proc.stdout.strip()}")
    assert "cannot load libveltrana_qrcode.so.1" in proc.stderr
    assert "VELTRANA_QRCODE_LIB" in proc.stderr and "cmake" in proc.stderr


def test_dask_module_imports_without_dask(tmp_path):
    # A finder that hides dask and fsspec: the module imports, the call says why.
    code = (
        "import sys, importlib.abc\n"
        "class Hide(importlib.abc.MetaPathFinder):\n"
        "    def find_spec(self, name, path, target=None):\n"
        "        if name.split('.')[0] in ('dask', 'distributed', 'fsspec'):\n"
        "            raise ImportError('hidden: ' + name)\n"
        "sys.meta_path.insert(0, Hide())\n"
        "import veltrana_qrcode.dask as d\n"
        "try:\n"
        "    d.encode_to_files([{'text': 'a', 'filename': 'a'}], 'out')\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          cwd=tmp_path, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("veltrana_qrcode.dask.encode_to_files needs dask: apt install python3-dask")
    assert not (tmp_path / "out").exists()
