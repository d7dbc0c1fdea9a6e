#!/usr/bin/env bash
# The hostile inputs of the reliability work, decoded by `vqr decode` one at
# a time under /usr/bin/time -v: wall time and peak resident memory of each,
# as a Markdown table. Each run is cut at TIMEOUT seconds (default 300).
#
#   bash bench/hostile.sh [path/to/vqr]        # default build/cli/vqr
#
# Inputs (made here, with Python's PIL): lattices of 400, 784 and 1600
# finder patterns as 1-bit PNGs, a 6400 x 25 JPEG strip of them, files of a
# few bytes whose headers declare 8000 x 8000 pixels (HDR, PNM, TGA), a PNG
# whose first IDAT chunk is empty, a Photoshop image with a colour below its
# white matte, an 8192 x 8192 blank PNG (the largest accepted), and
# /dev/zero on stdin.
set -euo pipefail
cd "$(dirname "$0")/.."
vqr="$(realpath "${1:-build/cli/vqr}")"
limit="${TIMEOUT:-300}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import io, struct, sys, zlib
from PIL import Image, ImageDraw
d = sys.argv[1]

def lattice(cols, rows, module=2, step=10, margin=4):
    w = (margin * 2 + (cols - 1) * step + 7) * module
    h = (margin * 2 + (rows - 1) * step + 7) * module
    im = Image.new("1", (w, h), 1)
    dr = ImageDraw.Draw(im)
    for r in range(rows):
        for c in range(cols):
            x0 = (margin + c * step) * module
            y0 = (margin + r * step) * module
            dr.rectangle([x0, y0, x0 + 7 * module - 1, y0 + 7 * module - 1], fill=0)
            dr.rectangle([x0 + module, y0 + module, x0 + 6 * module - 1, y0 + 6 * module - 1], fill=1)
            dr.rectangle([x0 + 2 * module, y0 + 2 * module, x0 + 5 * module - 1, y0 + 5 * module - 1], fill=0)
    return im

for n in (20, 28, 40):
    lattice(n, n).save(f"{d}/finders-{n * n}.png", optimize=True)
# A 6400 x 25 strip: one row of finder patterns, 3-pixel modules.
strip = lattice(304, 1, module=3, step=7, margin=0).resize((6400, 25))
strip.convert("L").save(f"{d}/strip-6400x25.jpg", quality=30)
open(f"{d}/declares-8000x8000.hdr", "wb").write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8000 +X 8000\n")
open(f"{d}/declares-8000x8000.pnm", "wb").write(b"P6\n8000 8000\n255\n")
open(f"{d}/declares-8000x8000.tga", "wb").write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 8000, 8000, 24, 0))

def chunk(t, data):
    return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data) & 0xffffffff)

raw = b"".join(b"\0" + b"\xff" * 21 for _ in range(21))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 21, 21, 8, 0, 0, 0, 0))
png += chunk(b"IDAT", b"") + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(f"{d}/first-idat-empty.png", "wb").write(png)
Image.new("1", (8192, 8192), 1).save(f"{d}/blank-8192x8192.png", optimize=True)
# Photoshop, 4 channels, raw: one pixel of alpha 128 whose colour (0) lies
# below the white matte that stb_image takes out (undefined behaviour there).
w = h = 64
planes = [bytearray(b"\xff" * (w * h)) for _ in range(4)]
planes[0][0] = planes[1][0] = planes[2][0] = 0
planes[3][0] = 128
psd = b"8BPS" + struct.pack(">H6xHIIHHIIIH", 1, 4, h, w, 8, 3, 0, 0, 0, 0) + b"".join(planes)
open(f"{d}/psd-below-matte.psd", "wb").write(psd)
PY

run() {  # name, then the command's arguments (stdin from $stdin)
  local name="$1"; shift
  local log="$work/time.log" status=0
  timeout "$limit" /usr/bin/time -v "$vqr" "$@" <"${stdin:-/dev/null}" >/dev/null 2>"$log" || status=$?
  local wall rss bytes
  wall="$(grep -o 'Elapsed (wall clock) time.*: .*' "$log" | awk '{print $NF}' || true)"
  rss="$(grep -o 'Maximum resident set size (kbytes): [0-9]*' "$log" | awk '{print $NF}' || true)"
  bytes=-
  [ -f "${@: -1}" ] && bytes="$(stat -c %s "${@: -1}")"
  [ "$status" = 124 ] && wall=">${limit}s"
  local msg
  msg="$(grep '^vqr' "$log" | head -1 | sed "s|$work/||g" | cut -c1-80 || true)"
  printf '| %s | %s | %s | %s MB | %s |\n' "$name" "$bytes" "${wall:-?}" "$(( ${rss:-0} / 1024 ))" "${msg:-decoded}"
}

echo "vqr: $vqr ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores)"
echo
echo "| Input | Bytes | Wall time | Peak RSS | Result |"
echo "|---|---|---|---|---|"
for f in finders-400.png finders-784.png finders-1600.png strip-6400x25.jpg declares-8000x8000.hdr \
         declares-8000x8000.pnm declares-8000x8000.tga first-idat-empty.png psd-below-matte.psd \
         blank-8192x8192.png; do
  stdin=/dev/null run "$f" decode "$work/$f"
done
stdin=/dev/zero run "/dev/zero on stdin" decode -
