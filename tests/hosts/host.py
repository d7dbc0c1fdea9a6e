#!/usr/bin/env python3
"""A Python host of libveltrana_qrcode.so, the way an application would use it
through ctypes: every exported function is declared with its argument and
result types, and the whole API is driven and checked.

    python3 host.py path/to/libveltrana_qrcode.so [path/to/veltrana_qrcode.h]

With the header given, the host also checks that it declares every function
that the header exports. Exits non-zero on the first failed check."""

import ctypes
import os
import re
import struct
import sys
import tempfile
from ctypes import POINTER, c_char_p, c_double, c_float, c_int, c_ubyte, c_void_p

if len(sys.argv) < 2:
    sys.exit(__doc__)

lib = ctypes.CDLL(sys.argv[1])

INT_RGB = [c_int, c_int, c_int]
GRADIENT = [c_int, c_int, c_int, c_int, c_int, c_int, c_int, c_float]

# name: (restype, argtypes)
SIGNATURES = {
    "qr_init": (c_int, []),
    "qr_cleanup": (None, []),
    "qr_last_error": (c_char_p, []),
    "qr_set_dot_style": (None, [c_int]),
    "qr_set_dot_color": (None, INT_RGB),
    "qr_set_dot_gradient": (None, GRADIENT),
    "qr_set_corner_square_style": (None, [c_int]),
    "qr_set_corner_square_color": (None, INT_RGB),
    "qr_set_corner_square_gradient": (None, GRADIENT),
    "qr_set_corner_dot_style": (None, [c_int]),
    "qr_set_corner_dot_color": (None, INT_RGB),
    "qr_set_corner_dot_gradient": (None, GRADIENT),
    "qr_set_background_color": (None, [c_int, c_int, c_int, c_int]),
    "qr_set_background_gradient": (None, GRADIENT),
    "qr_set_logo": (None, [c_char_p, c_float, c_int]),
    "qr_reset_style": (None, []),
    "qr_apply_preset": (c_int, [c_char_p]),
    "qr_get_version": (c_int, [c_char_p, c_int]),
    "qr_encode_to_file": (c_int, [c_char_p, c_char_p, c_int, c_int, c_int]),
    "qr_encode_to_memory": (POINTER(c_ubyte), [c_char_p, c_int, c_int, c_int, POINTER(c_int)]),
    "qr_free_buffer": (None, [c_void_p]),
    "qr_encode_to_svg_string": (c_char_p, [c_char_p, c_int, c_int, c_int]),
    "qr_encode_to_svg_file": (c_int, [c_char_p, c_char_p, c_int, c_int, c_int]),
    "qr_encode_wifi": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_int]),
    "qr_encode_vcard": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_int]),
    "qr_encode_email": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_int]),
    "qr_encode_sms": (c_int, [c_char_p, c_char_p, c_char_p, c_int]),
    "qr_encode_geo": (c_int, [c_double, c_double, c_char_p, c_int]),
    "qr_encode_event": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_int]),
    "qr_payload": (c_int, [c_char_p, c_char_p, c_char_p, c_int, c_char_p, c_int]),
    "qr_encode_batch": (c_int, [c_char_p, c_char_p, c_int, c_int, c_int]),
    "qr_decode_from_file": (c_char_p, [c_char_p]),
    "qr_decode_from_memory": (c_char_p, [c_char_p, c_int]),
    "qr_check": (c_int, [c_char_p, c_char_p, POINTER(c_char_p), c_char_p, c_int]),
    "qr_make": (c_int, [c_char_p, c_char_p, POINTER(POINTER(c_ubyte)), POINTER(c_int), c_char_p, c_int]),
    "qr_make_bytes": (c_int, [c_char_p, c_int, c_char_p, POINTER(POINTER(c_ubyte)), POINTER(c_int), c_char_p,
                              c_int]),
    "qr_read": (c_int, [c_char_p, c_int, c_char_p, POINTER(c_void_p), c_char_p, c_int]),
    "qr_read_pixels": (c_int, [c_char_p, c_int, c_int, c_int, c_int, c_char_p, POINTER(c_void_p), c_char_p,
                               c_int]),
}

for name, (restype, argtypes) in SIGNATURES.items():
    fn = getattr(lib, name)  # AttributeError when the library does not export it
    fn.restype = restype
    fn.argtypes = argtypes

failures = 0
checks = 0


def check(ok, what):
    global failures, checks
    checks += 1
    if not ok:
        failures += 1
        print("FAIL:", what, file=sys.stderr)


def last_error():
    return lib.qr_last_error().decode()


def expect_error(result, bad, message, what):
    check(result == bad, f"{what}: result {result!r}, expected {bad!r}")
    check(last_error() == message, f"{what}: message {last_error()!r}, expected {message!r}")


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    check(depth == 8 and colour == 6, f"PNG is 8-bit RGBA (depth {depth}, colour type {colour})")
    return width, height


def to_memory(text, ecc=1, module_size=4, margin=4):
    n = c_int(-1)
    ptr = lib.qr_encode_to_memory(text, ecc, module_size, margin, ctypes.byref(n))
    if not ptr:
        return None
    data = ctypes.string_at(ptr, n.value)
    lib.qr_free_buffer(ptr)
    return data


def decode_bytes(data):
    return lib.qr_decode_from_memory(data, len(data))


# ------------------------------------------------------------ header coverage
if len(sys.argv) > 2:
    with open(sys.argv[2]) as f:
        header = f.read()
    exported = set(re.findall(r"QR_API[^;(]*?\b(qr_[a-z_0-9]+)\s*\(", header))
    check(exported == set(SIGNATURES), f"host declares {sorted(set(SIGNATURES) ^ exported)} differently from the header")

# ------------------------------------------------------------ lifecycle
check(lib.qr_init() == 1, "qr_init returns 1")
check(last_error() == "", "qr_init empties the last error")

# ------------------------------------------------------------ version query
for text, ecc, version in [(b"HELLO", 0, 1), (b"x" * 100, 0, 5), (b"x" * 100, 3, 10), (b"1" * 7089, 0, 40), (b"1" * 7090, 0, 0)]:
    check(lib.qr_get_version(text, ecc) == version, f"qr_get_version({len(text)} bytes, {ecc}) == {version}")

tmp = tempfile.TemporaryDirectory(prefix="vqr-host-")
d = tmp.name


def path(name):
    return os.path.join(d, name).encode()


# ------------------------------------------------------------ styles and presets, PNG in memory
text = "Grüße from a Python host: https://example.com/?q=1".encode()
png = to_memory(text, 1, 4, 4)
check(png is not None, "default style encodes to memory")
w, h = png_size(png)
side = lib.qr_get_version(text, 1) * 4 + 17
check((w, h) == (side * 4 + 32, side * 4 + 32), f"PNG side {w}x{h}")
check(decode_bytes(png) == text, "default PNG decodes back from memory")

STYLE_CALLS = [
    ("dot styles", lambda i: lib.qr_set_dot_style(i), range(6)),
    ("ring styles", lambda i: lib.qr_set_corner_square_style(i), range(6)),
    ("centre styles", lambda i: lib.qr_set_corner_dot_style(i), range(3)),
]
for label, setter, values in STYLE_CALLS:
    for value in values:
        lib.qr_reset_style()
        setter(value)
        data = to_memory(b"style check", 2, 6, 4)
        check(data is not None and decode_bytes(data) == b"style check", f"{label} {value} reads back")

lib.qr_reset_style()
lib.qr_set_dot_color(20, 40, 90)
lib.qr_set_corner_square_color(120, 0, 0)
lib.qr_set_corner_dot_color(0, 80, 0)
lib.qr_set_background_color(250, 250, 240, 255)
data = to_memory(b"colours", 1, 6, 4)
check(data is not None and decode_bytes(data) == b"colours", "solid colours read back")

lib.qr_reset_style()
lib.qr_set_dot_gradient(0, 0, 0, 0, 40, 0, 90, 45.0)
lib.qr_set_corner_square_gradient(1, 60, 0, 0, 0, 0, 60, 0.0)
lib.qr_set_corner_dot_gradient(0, 0, 0, 0, 30, 30, 30, 90.0)
lib.qr_set_background_gradient(1, 255, 255, 255, 220, 230, 255, 0.0)
data = to_memory(b"gradients", 1, 6, 4)
check(data is not None and decode_bytes(data) == b"gradients", "gradients read back")

for preset in [b"modern", b"dots", b"elegant", b"neon", b"corporate", b"minimal"]:
    check(lib.qr_apply_preset(preset) == 1, f"preset {preset.decode()} applies")
    data = to_memory(b"preset " + preset, 1, 6, 4)
    check(data is not None, f"preset {preset.decode()} encodes")
    svg = lib.qr_encode_to_svg_string(b"preset " + preset, 1, 6, 4)
    check(svg is not None and svg.startswith(b"<?xml") and svg.endswith(b"</svg>"), f"preset {preset.decode()} SVG")
expect_error(lib.qr_apply_preset(b"Modern"), -1,
             "qr_apply_preset: unknown preset (modern/dots/elegant/neon/corporate/minimal)", "unknown preset")
expect_error(lib.qr_apply_preset(None), -1, "qr_apply_preset: NULL preset_name", "NULL preset")

# A logo: a PNG this host made with the library, used as the logo of another code.
lib.qr_reset_style()
logo = path("logo.png")
lib.qr_set_dot_color(200, 30, 30)
check(lib.qr_encode_to_file(b"logo", logo, 0, 2, 0) == 1, "logo PNG written")
lib.qr_reset_style()
lib.qr_set_logo(logo, 0.2, 2)
data = to_memory(b"with a logo", 1, 6, 4)
check(data is not None and decode_bytes(data) == b"with a logo", "code with a logo reads back")
svg = lib.qr_encode_to_svg_string(b"with a logo", 1, 6, 4)
check(svg is not None and b"data:image/png;base64," in svg, "SVG embeds the logo")
lib.qr_set_logo(path("missing.png"), 0.2, 2)
expect_error(to_memory(b"x"), None, "qr_png_read_file: stbi_load failed (not a valid PNG?)", "missing logo, PNG")
expect_error(lib.qr_encode_to_svg_string(b"x", 1, 4, 4), None, "qr_svg: failed while building SVG document",
             "missing logo, SVG")
lib.qr_set_logo(None, 0.0, 0)
check(to_memory(b"logo cleared") is not None, "a cleared logo no longer fails")

# ------------------------------------------------------------ PNG and SVG files
lib.qr_reset_style()
png_path = path("code.png")
check(lib.qr_encode_to_file(text, png_path, 2, 5, 3) == 1, "qr_encode_to_file")
with open(png_path, "rb") as f:
    file_bytes = f.read()
check(file_bytes == to_memory(text, 2, 5, 3), "file and memory PNG are the same bytes")
check(lib.qr_decode_from_file(png_path) == text, "decode from file")

svg = lib.qr_encode_to_svg_string(text, 1, 4, 4)
check(svg is not None and svg.startswith(b"<?xml") and svg.endswith(b"</svg>"), "SVG string is one document")
svg_path = path("code.svg")
check(lib.qr_encode_to_svg_file(text, svg_path, 1, 4, 4) == 1, "qr_encode_to_svg_file")
with open(svg_path, "rb") as f:
    check(f.read() == svg, "SVG file holds exactly the string's document")

# ------------------------------------------------------------ payloads, each read back
PAYLOADS = [
    ("wifi", lambda p: lib.qr_encode_wifi(b"Home;Net", b"pa:ss", None, p, 4), b"WIFI:T:WPA;S:Home\\;Net;P:pa\\:ss;;"),
    ("vcard", lambda p: lib.qr_encode_vcard(b"Ada Lovelace", b"+44 20 7946 0000", b"", p, 4),
     b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\nTEL;TYPE=CELL:+44 20 7946 0000\r\n"
     b"END:VCARD\r\n"),
    ("email", lambda p: lib.qr_encode_email(b"x@example.com", b"Hi there", b"a/b", p, 4),
     b"mailto:x@example.com?subject=Hi%20there&body=a%2Fb"),
    ("sms", lambda p: lib.qr_encode_sms(b"+1 (2) 3-45 x6", b"Hello", p, 4), b"smsto:+123-456:Hello"),
    ("geo", lambda p: lib.qr_encode_geo(48.8584, 2.2945, p, 4), b"geo:48.858400,2.294500"),
]
for name, call, payload in PAYLOADS:
    p = path(name + ".png")
    check(call(p) == 1, f"{name} payload written")
    check(lib.qr_decode_from_file(p) == payload, f"{name} payload reads back")

p = path("event.png")
check(lib.qr_encode_event(b"Lunch", b"2024-06-01T12:00:00Z", None, b"Cafe", p, 4) == 1, "event payload written")
event = lib.qr_decode_from_file(p)
check(event.startswith(b"BEGIN:VCALENDAR\r\n") and b"\r\nDTSTART:20240601T120000Z\r\n" in event
      and b"\r\nSUMMARY:Lunch\r\nLOCATION:Cafe\r\n" in event and event.endswith(b"END:VCALENDAR\r\n"),
      "event payload reads back")

# The reentrant payload text: written with its NUL, its length returned; a
# failure leaves "" and its message in the caller's buffer, not in qr_last_error.
out = ctypes.create_string_buffer(64)
err = ctypes.create_string_buffer(128)
n = lib.qr_payload(b"wifi", b'{"ssid":"Home","security":"wpa2","hidden":true}', out, 64, err, 128)
check(n == 26 and out.value == b"WIFI:T:WPA;S:Home;H:true;;", "qr_payload text")
before = last_error()
check(lib.qr_payload(b"wifi", b'{"ssid":"Home"}', out, 19, err, 128) == -1 and out.value == b""
      and err.value == b"qr_payload: payload too long (19 bytes and the NUL; cap 19)", "qr_payload refuses a cut")
check(last_error() == before, "qr_payload leaves qr_last_error alone")

# ------------------------------------------------------------ batch
batch_dir = path("batch")
os.mkdir(batch_dir)
count = lib.qr_encode_batch(b'[{"text":"one","filename":"first"},{"text":"two","filename":"a/b"}]', batch_dir, 1, 3, 2)
check(count == 2, f"batch returns 2 (got {count})")
check(sorted(os.listdir(batch_dir)) == [b"a_b.png", b"first.png"], "batch file names")
check(lib.qr_decode_from_file(os.path.join(batch_dir, b"first.png")) == b"one", "batch item reads back")

# ------------------------------------------------------------ decoding
check(decode_bytes(file_bytes) == text, "decode from bytes")
check(decode_bytes(b"not an image at all") == b"", "garbage bytes decode to an empty text")

# ------------------------------------------------------------ error texts
missing_dir = path("no/such/dir/x.png")
ERRORS = [
    (lambda: lib.qr_encode_to_file(b"x", None, 1, 4, 4), -1, "qr_encode_to_file: NULL output path"),
    (lambda: lib.qr_encode_to_file(None, png_path, 1, 4, 4), -1, "qr_encode: NULL argument"),
    (lambda: lib.qr_encode_to_file(b"", png_path, 1, 4, 4), -1, "qr_encode: empty text"),
    (lambda: lib.qr_encode_to_file(b"x", missing_dir, 1, 4, 4), -1,
     "qr_encode_to_file: cannot open output path for writing"),
    (lambda: to_memory(b"1" * 7090, 0), None, "qr_encode: text too long to fit in any QR version (max 40)"),
    (lambda: to_memory(b""), None, "qr_encode: empty text"),
    (lambda: lib.qr_encode_to_svg_string(None, 1, 4, 4), None, "qr_svg: empty text"),
    (lambda: lib.qr_encode_to_svg_file(b"x", None, 1, 4, 4), -1, "qr_encode_to_svg_file: NULL output path"),
    (lambda: lib.qr_encode_to_svg_file(b"x", missing_dir, 1, 4, 4), -1,
     "qr_encode_to_svg_file: cannot open output path for writing"),
    (lambda: lib.qr_encode_wifi(b"x", None, None, None, 4), -1, "qr_encode_wifi: NULL output path"),
    (lambda: lib.qr_encode_wifi(None, None, None, png_path, 4), -1, "qr_build_wifi: bad args"),
    (lambda: lib.qr_encode_vcard(None, None, None, png_path, 4), -1, "qr_build_vcard: bad args"),
    (lambda: lib.qr_encode_email(b"", None, None, png_path, 4), -1, "qr_build_email: bad args (to required)"),
    (lambda: lib.qr_encode_sms(None, None, png_path, 4), -1, "qr_build_sms: bad args (phone required)"),
    (lambda: lib.qr_encode_geo(90.000001, 0, png_path, 4), -1, "qr_build_geo: lat/lon out of range"),
    (lambda: lib.qr_encode_event(b"x", b"2024-6-1", None, None, png_path, 4), -1,
     "qr_build_event: bad start timestamp (need ISO 8601): '2024-6-1' is not YYYY-MM-DD, or "
     "YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM"),
    (lambda: lib.qr_encode_batch(b"[]", batch_dir, 1, 4, 4), -1, "qr_encode_batch: empty array"),
    (lambda: lib.qr_encode_batch(b"[1,]", batch_dir, 1, 4, 4), -1, "qr_encode_batch: invalid JSON input"),
    (lambda: lib.qr_decode_from_file(None), b"", "qr_decode_from_file: NULL path"),
    (lambda: lib.qr_decode_from_memory(b"1234567", 7), b"", "qr_decode_from_memory: data too small"),
    (lambda: lib.qr_decode_from_memory(b"12345678", 8), b"",
     "qr_decode_from_memory: stbi_load_from failed (not a valid image?)"),
]
for i, (call, bad, message) in enumerate(ERRORS):
    expect_error(call(), bad, message, f"error case {i} ({message})")

# A success leaves the earlier message in place.
check(to_memory(b"fine") is not None and last_error() == ERRORS[-1][2], "a success keeps the last message")

lib.qr_cleanup()
check(last_error() == ERRORS[-1][2], "qr_cleanup keeps the last message")

print(f"host.py: {checks} checks, {failures} failed")
sys.exit(1 if failures else 0)
