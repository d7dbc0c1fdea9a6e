#!/usr/bin/env python3
"""Styled PNG against python-qrcode in one process: rounded dots with a radial
gradient, the 38-byte URL at ECC M, module 10, quiet zone 4 (370 x 370).
Ours goes through the exported qr_encode_to_memory (ctypes), python-qrcode
through StyledPilImage with RoundedModuleDrawer and RadialGradiantColorMask,
saved as PNG to memory. Prints both medians and the median of the ratios of
rounds taken in turn.

Usage: python3 bench/python_qrcode_compare.py [path/to/libveltrana_qrcode.so]
Skips (exit 0, with a message) when python-qrcode or Pillow is missing."""
import ctypes
import io
import os
import statistics
import sys
import time

URL = b"https://example.com/products/item?id=4"
CENTRE, EDGE = (20, 40, 160), (200, 30, 90)

try:
    import qrcode
    from qrcode.image.styledpil import StyledPilImage
    from qrcode.image.styles.colormasks import RadialGradiantColorMask
    from qrcode.image.styles.moduledrawers.pil import RoundedModuleDrawer
except ImportError as e:  # python3-qrcode (and python3-pil) not installed
    print(f"python_qrcode_compare: skipped, python-qrcode is not available ({e})")
    sys.exit(0)

here = os.path.dirname(os.path.abspath(__file__))
lib_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "libveltrana_qrcode.so")
lib = ctypes.CDLL(lib_path)
lib.qr_encode_to_memory.restype = ctypes.c_void_p
lib.qr_encode_to_memory.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int)]
lib.qr_free_buffer.argtypes = [ctypes.c_void_p]
lib.qr_set_dot_gradient.argtypes = [ctypes.c_int] * 7 + [ctypes.c_float]
lib.qr_set_corner_square_gradient.argtypes = [ctypes.c_int] * 7 + [ctypes.c_float]
lib.qr_set_corner_dot_gradient.argtypes = [ctypes.c_int] * 7 + [ctypes.c_float]

lib.qr_init()
lib.qr_set_dot_style(1)  # rounded
for setter in (lib.qr_set_dot_gradient, lib.qr_set_corner_square_gradient, lib.qr_set_corner_dot_gradient):
    setter(1, *CENTRE, *EDGE, 0.0)  # radial, centre to edge, like the colour mask


def ours():
    n = ctypes.c_int(0)
    p = lib.qr_encode_to_memory(URL, 1, 10, 4, ctypes.byref(n))
    if not p:
        raise SystemExit("qr_encode_to_memory failed")
    lib.qr_free_buffer(p)
    return n.value


def theirs():
    qr = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, box_size=10, border=4)
    qr.add_data(URL.decode())
    img = qr.make_image(image_factory=StyledPilImage, module_drawer=RoundedModuleDrawer(),
                        color_mask=RadialGradiantColorMask(back_color=(255, 255, 255),
                                                           center_color=CENTRE, edge_color=EDGE))
    buf = io.BytesIO()
    img.save(buf, format="PNG")
    return len(buf.getvalue())


def seconds(fn, per_round):
    t = time.perf_counter()
    for _ in range(per_round):
        size = fn()
    return (time.perf_counter() - t) / per_round, size


# Rounds of ours and theirs taken in turn, so that both see the same load on
# a shared machine; the ratio is the median of the rounds' own ratios.
ours_times, theirs_times, ratios = [], [], []
for _ in range(7):
    o, ours_size = seconds(ours, 100)
    t, theirs_size = seconds(theirs, 2)
    ours_times.append(o)
    theirs_times.append(t)
    ratios.append(t / o)
ours_t, theirs_t = statistics.median(ours_times), statistics.median(theirs_times)
print(f"veltrana-qrcode  {ours_t * 1e3:9.3f} ms  {ours_size:7d} bytes")
print(f"python-qrcode    {theirs_t * 1e3:9.3f} ms  {theirs_size:7d} bytes")
print(f"ratio            {statistics.median(ratios):9.1f}x faster (median of 7 rounds taken in turn)")
