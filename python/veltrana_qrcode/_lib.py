"""Finds libveltrana_qrcode and declares the reentrant C functions it exports.

Only qr_make, qr_read, qr_read_pixels, qr_payload, qr_check and qr_free_buffer are
used: they keep no process-wide state, so any number of threads may call them
at once, and ctypes releases the GIL for the length of every foreign call.
"""

from __future__ import annotations

import ctypes
import os
from ctypes import POINTER, c_char_p, c_int, c_void_p
from pathlib import Path
from typing import List, Optional, Tuple

# The soname first: it is what the build copies into the package folder and
# what the system's loader knows once the library is installed.
LIBRARY_NAMES = ("libveltrana_qrcode.so.1", "libveltrana_qrcode.so")
ENV_VAR = "VELTRANA_QRCODE_LIB"

# Big enough for every message the library writes; it cuts longer ones.
ERR_CAP = 1024


def _candidates() -> List[Tuple[str, str]]:
    """(where, what to hand to dlopen), in the order they are tried."""
    found: List[Tuple[str, str]] = []
    env = os.environ.get(ENV_VAR)
    if env:
        found.append((f"{ENV_VAR}={env}", env))
        return found  # a path given on purpose is never silently replaced
    here = Path(__file__).resolve().parent
    for name in LIBRARY_NAMES:
        path = here / name
        if path.exists():
            found.append((str(path), str(path)))
    for name in LIBRARY_NAMES:
        found.append((f"{name} on the system library path", name))
    return found


def _declare(lib: ctypes.CDLL) -> None:
    lib.qr_make.restype = c_int
    lib.qr_make.argtypes = [c_char_p, c_char_p, POINTER(c_void_p), POINTER(c_int), c_char_p, c_int]
    if hasattr(lib, "qr_read"):
        lib.qr_read.restype = c_int
        lib.qr_read.argtypes = [c_char_p, c_int, c_char_p, POINTER(c_void_p), c_char_p, c_int]
    if hasattr(lib, "qr_read_pixels"):
        lib.qr_read_pixels.restype = c_int
        lib.qr_read_pixels.argtypes = [
            c_void_p, c_int, c_int, c_int, c_int, c_char_p, POINTER(c_void_p), c_char_p, c_int
        ]
    if hasattr(lib, "qr_make_bytes"):
        lib.qr_make_bytes.restype = c_int
        lib.qr_make_bytes.argtypes = [c_char_p, c_int, c_char_p, POINTER(c_void_p), POINTER(c_int), c_char_p,
                                      c_int]
    if hasattr(lib, "qr_check"):
        lib.qr_check.restype = c_int
        lib.qr_check.argtypes = [c_char_p, c_char_p, POINTER(c_void_p), c_char_p, c_int]
    lib.qr_free_buffer.restype = None
    lib.qr_free_buffer.argtypes = [c_void_p]
    if hasattr(lib, "qr_payload"):
        lib.qr_payload.restype = c_int
        lib.qr_payload.argtypes = [c_char_p, c_char_p, c_char_p, c_int, c_char_p, c_int]


# Without these the package cannot do anything; the readers and the payload
# builder are checked where they are used, so an older build still encodes.
REQUIRED = ("qr_make", "qr_free_buffer")


def load() -> Tuple[ctypes.CDLL, str]:
    """Loads the library; raises one ImportError that lists what was tried."""
    tried: List[str] = []
    handles = set()
    for where, target in _candidates():
        try:
            lib = ctypes.CDLL(target)
        except OSError as exc:
            tried.append(f"  {where}: {exc}")
            continue
        if lib._handle in handles:
            continue  # the same soname resolves to the copy already refused
        handles.add(lib._handle)
        missing = [name for name in REQUIRED if not hasattr(lib, name)]
        if missing:
            tried.append(f"  {where}: too old, lacks {', '.join(missing)}")
            continue
        _declare(lib)
        return lib, _loaded_path(lib, target)
    raise ImportError(
        "veltrana_qrcode: cannot load libveltrana_qrcode.so.1. Tried:\n"
        + "\n".join(tried)
        + "\nBuild it (cmake -S . -B build && cmake --build build) and install the package"
        " from build/python, which carries a copy of the library; or run"
        " `cmake --install build`; or set VELTRANA_QRCODE_LIB to the library's path."
    )


def _loaded_path(lib: ctypes.CDLL, fallback: str) -> str:
    """The file the dynamic loader actually opened (for diagnostics)."""
    if "/" in fallback:
        return os.path.abspath(fallback)
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                if "libveltrana_qrcode" in line and "/" in line:
                    return line[line.index("/"):].strip()
    except OSError:
        pass
    return fallback


LIB, LIBRARY_PATH = load()
HAS_PAYLOAD = hasattr(LIB, "qr_payload")
HAS_READ = hasattr(LIB, "qr_read") and hasattr(LIB, "qr_read_pixels")


def err_buffer() -> ctypes.Array:
    return ctypes.create_string_buffer(ERR_CAP)


def err_text(buf: ctypes.Array, fallback: str) -> str:
    text = buf.value.decode("utf-8", errors="replace")
    return text or fallback


def take_buffer(ptr: c_void_p, length: Optional[int] = None) -> bytes:
    """Copies a library-owned buffer into Python and releases it."""
    if not ptr.value:
        return b""
    try:
        if length is None:
            return ctypes.string_at(ptr.value)
        return ctypes.string_at(ptr.value, length)
    finally:
        LIB.qr_free_buffer(ptr)
