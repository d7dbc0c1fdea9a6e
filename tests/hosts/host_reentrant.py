"""The reentrant API from a Python host, through ctypes only: qr_make with a
table of option sets (images that decode to the text, the exact message of
every refused option), and many Python threads at once giving the bytes that
each call gives alone. Usage: host_reentrant.py LIBRARY"""
import base64
import ctypes
import json
import sys
import threading
from ctypes import POINTER, byref, c_char_p, c_int, c_ubyte, create_string_buffer

if len(sys.argv) != 2:
    sys.exit(__doc__)
lib = ctypes.CDLL(sys.argv[1])
lib.qr_make.restype = c_int
lib.qr_make.argtypes = [c_char_p, c_char_p, POINTER(POINTER(c_ubyte)), POINTER(c_int), c_char_p, c_int]
lib.qr_make_bytes.restype = c_int
lib.qr_make_bytes.argtypes = [c_char_p, c_int, c_char_p, POINTER(POINTER(c_ubyte)), POINTER(c_int), c_char_p,
                              c_int]
lib.qr_free_buffer.restype = None
lib.qr_free_buffer.argtypes = [ctypes.c_void_p]
lib.qr_read.restype = c_int
lib.qr_read.argtypes = [c_char_p, c_int, c_char_p, POINTER(ctypes.c_void_p), c_char_p, c_int]
lib.qr_read_pixels.restype = c_int
lib.qr_read_pixels.argtypes = [c_char_p, c_int, c_int, c_int, c_int, c_char_p, POINTER(ctypes.c_void_p), c_char_p, c_int]
lib.qr_decode_from_memory.restype = c_char_p
lib.qr_decode_from_memory.argtypes = [c_char_p, c_int]

failures = checks = 0


def check(ok, what):
    global failures, checks
    checks += 1
    if not ok:
        failures += 1
        print("FAIL:", what, file=sys.stderr)


def make(text, options):
    out = POINTER(c_ubyte)()
    n = c_int(-1)
    err = create_string_buffer(512)
    opts = options if options is None or isinstance(options, bytes) else json.dumps(options).encode()
    rc = lib.qr_make(text, opts, byref(out), byref(n), err, len(err))
    data = None
    if rc == 1:
        data = ctypes.string_at(out, n.value)
        lib.qr_free_buffer(out)
    else:
        check(not out and n.value == 0, f"failed call leaves out NULL and len 0 ({options!r})")
    return rc, data, err.value.decode()


# ------------------------------------------------------------ option sets that work
GOOD = [
    None,
    b"",
    {},
    {"preset": "dots", "ecc": "H"},
    {"dots": "rounded-large", "ring": "rounded-small", "centre": "circle", "dot-color": "navy"},
    {"dot-gradient": "linear:#4a0e4e:#8b5cf6:135", "background": "#fafafa"},
    {"ring-gradient": "radial:#f00:#00f", "background-gradient": "linear:white:lightyellow:90"},
    {"module-size": 3, "margin": 2, "version": 7, "mask": 5},
    {"boost-ecc": True, "ecc": "L", "version": 3, "version-exact": True},
]
for opts in GOOD:
    rc, data, err = make(b"https://example.com/host", opts)
    check(rc == 1, f"{opts!r}: {err}")
    if rc == 1:
        check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{opts!r}: PNG signature")
        got = lib.qr_decode_from_memory(data, len(data))
        check(got == b"https://example.com/host", f"{opts!r}: decodes, got {got!r}")
# The compact document is the default; the per-module one on request.
rc, svg, err = make(b"svg please", {"format": "svg"})
check(rc == 1 and svg.startswith(b"<svg ") and svg.endswith(b"</svg>") and svg.count(b"<path") == 1,
      f"svg format: {err}")
rc, svg, err = make(b"svg please", {"format": "svg", "svg": "spec"})
check(rc == 1 and svg.startswith(b"<?xml") and b"<svg" in svg, f"svg spec form: {err}")
rc, txt, err = make(b"HELLO", {"format": "txt", "margin": 0, "ecc": "L"})
check(rc == 1 and txt.count(b"\n") == 21 and set(txt) <= set(b"01\n"), f"txt format: {err}")

# ------------------------------------------------------------ refusals, exact messages
BAD = [
    ({"dot_colour": "#000000"}, "options: unknown key 'dot_colour' (did you mean 'dot-color'?)"),
    ({"logo_ratio": 0.2}, "options: unknown key 'logo_ratio' (did you mean 'logo-ratio'?)"),
    ({"colour": "red"}, "options: unknown key 'colour'"),
    ({"module-size": 0}, "options: 'module-size' must be an integer from 1 to 1000 (got 0)"),
    ({"module-size": 1001}, "options: 'module-size' must be an integer from 1 to 1000 (got 1001)"),
    ({"module-size": True}, "options: 'module-size' must be an integer from 1 to 1000 (got a boolean)"),
    ({"margin": 2.5}, "options: 'margin' must be an integer from 0 to 1000 (got 2.5)"),
    ({"ecc": 2}, "options: 'ecc' must be a string (got a number)"),
    ({"ecc": "h"}, "options: unknown ecc 'h' (did you mean 'H'?)"),
    ({"ring": "rounded-smal"}, "options: unknown ring 'rounded-smal' (did you mean 'rounded-small'?)"),
    ({"centre": "star"}, "options: unknown centre 'star' (use one of: square, circle, rounded)"),
    ({"background": "#12345678"}, None),  # a valid #rrggbbaa: no error (checked below)
    ({"dot-color": "#12345678"}, "options: bad colour '#12345678' for 'dot-color' (use #rrggbb, #rgb or a CSS name)"),
    ({"ring-color": "gren"}, "options: bad colour 'gren' for 'ring-color' (did you mean 'green'? use #rrggbb, #rgb or a CSS name)"),
    ({"dot-gradient": "conic:#000:#fff"},
     "options: bad gradient 'conic:#000:#fff' for 'dot-gradient' (use linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb or CSS names)"),
    ({"dot-gradient": "linear:#000:#fff:1e39"},
     "options: bad gradient 'linear:#000:#fff:1e39' for 'dot-gradient' (use linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb or CSS names)"),
    ({"mask": -1}, "options: 'mask' must be an integer from 0 to 7 (got -1)"),
    ({"version": 0}, "options: 'version' must be an integer from 1 to 40 or M1 to M4 (got 0)"),
    ({"version": "7"}, "options: 'version' must be an integer from 1 to 40 or M1 to M4 (got '7')"),
    ({"version-exact": "yes", "version": 3}, "options: 'version-exact' must be true or false (got a string)"),
    ({"logo-padding": 3}, "options: 'logo-padding' needs 'logo'"),
    ({"background": "white", "background-gradient": "radial:#000:#fff"},
     "options: 'background' and 'background-gradient' exclude each other"),
    (b"[]", "options: must be a JSON object (got an array)"),
    (b"\"modern\"", "options: must be a JSON object (got a string)"),
]
for opts, message in BAD:
    rc, _, err = make(b"x", opts)
    if message is None:
        check(rc == 1, f"{opts!r} accepted: {err}")
    else:
        check(rc == -1 and err == message, f"{opts!r}: got {err!r}, expected {message!r}")
rc, _, err = make(b"x", b"{\"dots\":")
check(rc == -1 and err.startswith("options: not valid JSON ("), f"malformed JSON: {err!r}")
rc, _, err = make(None, None)
check(rc == -1 and err == "qr_make: NULL text", f"NULL text: {err!r}")
rc, _, err = make(b"1" * 7090, {"ecc": "L"})
check(rc == -1 and err == "qr_encode: text too long to fit in any QR version (max 40)", f"too long: {err!r}")

# ------------------------------------------------------------ qr_read
def read(data, options=None):
    out = ctypes.c_void_p()
    err = create_string_buffer(512)
    opts = options if options is None or isinstance(options, bytes) else json.dumps(options).encode()
    n = lib.qr_read(data, len(data), opts, byref(out), err, len(err))
    found = None
    if n >= 0:
        found = json.loads(ctypes.string_at(out.value).decode())
        lib.qr_free_buffer(out)
    else:
        check(not out.value, "a failed qr_read leaves *json NULL")
    return n, found, err.value.decode()


_, seq, _ = make(b"part one; part two; part three; " * 12, {"sequence": 3, "module-size": 3})
_, plain, _ = make(b"plain code", {"module-size": 4})
_, micro, _ = make(b"12345", {"symbol": "micro", "module-size": 6})
READS = [
    (plain, None, ["plain code"]),
    (plain, {"fast": True}, ["plain code"]),
    (micro, {}, ["12345"]),
    (seq, {}, None),  # three parts and the joined text, checked below
    (seq, {"max": 1}, None),
]
for data, opts, texts in READS:
    n, found, err = read(data, opts)
    check(n >= 1 and n == len(found), f"qr_read {opts!r}: {n} {err}")
    if texts is not None:
        check([f["text"] for f in found] == texts, f"qr_read {opts!r}: {found!r}")
n, found, _ = read(seq)
check(n == 4 and found[-1]["text"] == (b"part one; part two; part three; " * 12).decode()
      and found[-1]["sequence"]["merged"] == 3, f"sequence joined: {found[-1] if found else None}")
check(read(seq, {"max": 1})[0] == 1, "max 1 gives one code")
check(read(micro)[1][0]["symbology"] == "micro-qr", "Micro QR marked")
BAD_READS = [
    ({"maxx": 1}, "options: unknown key 'maxx' (did you mean 'max'?)"),
    ({"max": -1}, "options: 'max' must be 0 or more (got -1)"),
    ({"max": "2"}, "options: 'max' must be an integer"),
    ({"fast": 1}, "options: 'fast' must be true or false"),
    (b"[]", "options: must be a JSON object"),
]
for opts, message in BAD_READS:
    n, _, err = read(plain, opts)
    check(n == -1 and err == message, f"qr_read {opts!r}: got {err!r}, expected {message!r}")
# Bytes with NUL and 0xFF: qr_make_bytes to qr_read's "bytes" (base64), exactly.
raw = b"\x00\xffbin\x00ary\x80"
out = POINTER(c_ubyte)()
n_out = c_int(0)
err = create_string_buffer(256)
rc = lib.qr_make_bytes(raw, len(raw), b'{"module-size":4}', byref(out), byref(n_out), err, 256)
check(rc == 1, f"qr_make_bytes: {err.value!r}")
if rc == 1:
    png = ctypes.string_at(out, n_out.value)
    lib.qr_free_buffer(out)
    n, found, _ = read(png)
    check(n == 1 and base64.b64decode(found[0]["bytes"]) == raw and found[0]["utf8"] is False,
          f"bytes read back: {found!r}")
# Pixels straight in: grey, RGB and RGBA rows with padding.
side = 21 + 8
_, txt, _ = make(b"HELLO", {"format": "txt", "ecc": "L"})
rows = txt.decode().split()
for channels in (1, 3, 4):
    stride = side * 6 * channels + 5
    buf = bytearray(b"\xff" * (stride * side * 6))
    for y, row in enumerate(rows):
        for x, bit in enumerate(row):
            if bit == "1":
                for dy in range(6):
                    for dx in range(6):
                        at = (y * 6 + dy) * stride + (x * 6 + dx) * channels
                        buf[at:at + min(channels, 3)] = b"\x00" * min(channels, 3)
    out = ctypes.c_void_p()
    err = create_string_buffer(256)
    n = lib.qr_read_pixels(bytes(buf), side * 6, side * 6, stride, channels, None, byref(out), err, 256)
    got = json.loads(ctypes.string_at(out.value).decode()) if n >= 0 else None
    if n >= 0:
        lib.qr_free_buffer(out)
    check(n == 1 and got[0]["text"] == "HELLO", f"qr_read_pixels with {channels} channels: {n} {err.value!r}")

# ------------------------------------------------------------ threads
STYLES = [{"module-size": 2}, {"preset": "modern", "module-size": 2}, {"format": "svg", "dots": "circle"},
          {"preset": "neon", "module-size": 3, "ecc": "Q"}, {"dot-gradient": "radial:#000:#555", "module-size": 2}]
jobs = [(f"python thread {t} item {i}".encode(), STYLES[(t + i) % len(STYLES)]) for t in range(12) for i in range(25)]
alone = {job[0] + json.dumps(job[1]).encode(): make(*job)[1] for job in jobs}
mismatch = []


def worker(t):
    for text, opts in jobs[t::12]:
        if make(text, opts)[1] != alone[text + json.dumps(opts).encode()]:
            mismatch.append(text)


threads = [threading.Thread(target=worker, args=(t,)) for t in range(12)]
for th in threads:
    th.start()
for th in threads:
    th.join()
check(not mismatch, f"threaded calls differ from calls alone: {mismatch[:3]}")

print(f"host_reentrant.py: {checks} checks, {failures} failed")
sys.exit(1 if failures else 0)
