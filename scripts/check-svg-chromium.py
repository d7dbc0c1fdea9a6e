#!/usr/bin/python3
"""Compact SVG documents in headless Chromium.

1. Picture: every style of the 6 dot x 6 ring x 3 centre matrix, solid and
   gradient, with and without a logo, is made by qr_make as SVG and as PNG;
   Chromium draws the SVG at its own size, and at most 0.5 % of its pixels may
   differ from the PNG's (largest channel difference over 32, both over white).
2. Seams: the default code scaled to 1.37x and 3.1x shows no light pixel
   inside any 2 x 2 block of dark modules.

Usage: scripts/check-svg-chromium.py [--lib build/libveltrana_qrcode.so] [--keep DIR]
Exits 0 when every check passes, 1 when one fails, 0 with a message when
Chromium is missing.
"""
import argparse
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXT = b"https://chromium.example/check?v=2&q=svg"
DOTS = ["square", "rounded", "circle", "leaf", "leaf-large", "rounded-large"]
RINGS = ["square", "circle", "rounded", "rounded-large", "rounded-small", "rounded-soft"]
CENTRES = ["square", "circle", "rounded"]
SOLID = {"dot-color": "#142a5a", "ring-color": "#780000", "centre-color": "#000", "background": "#fffaeb"}
GRADIENT = {
    "dot-gradient": "linear:#141450:#5a1414:35",
    "ring-gradient": "radial:#004600:#000",
    "centre-gradient": "linear:#6e0000:#00006e:90",
    "background-gradient": "radial:#fff:#d7e6fa",
}
MODULE, MARGIN = 6, 4
CELL = 300  # page grid cell, larger than any document of the matrix
PER_PAGE = 36


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def load_library(path):
    lib = ctypes.CDLL(path)
    lib.qr_make.restype = ctypes.c_int
    lib.qr_make.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p),
                            ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_int]
    lib.qr_free_buffer.argtypes = [ctypes.c_void_p]
    return lib


def make(lib, options):
    out = ctypes.c_void_p()
    n = ctypes.c_int()
    err = ctypes.create_string_buffer(512)
    rc = lib.qr_make(TEXT, json.dumps(options).encode(), ctypes.byref(out), ctypes.byref(n), err, 512)
    if rc != 1:
        raise RuntimeError(f"qr_make {options}: {err.value.decode()}")
    data = ctypes.string_at(out, n.value)
    lib.qr_free_buffer(out)
    return data


def over_white(img):
    a = np.asarray(img.convert("RGBA")).astype(np.float64)
    alpha = a[..., 3:4] / 255.0
    return a[..., :3] * alpha + 255.0 * (1.0 - alpha)


def screenshot(chromium, html, png, width, height):
    with tempfile.TemporaryDirectory(prefix="vqr-chromium-") as profile:
        cmd = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--hide-scrollbars", "--force-device-scale-factor=1",
               "--force-color-profile=srgb", f"--window-size={width},{height}",
               f"--screenshot={png}", "file://" + html]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    return Image.open(png)


def page(path, names, cols):
    """One image per grid cell, at its own size, at the cell's top-left corner."""
    cells = []
    for i, name in enumerate(names):
        x, y = (i % cols) * CELL, (i // cols) * CELL
        cells.append(f'<img src="{name}" style="position:absolute;left:{x}px;top:{y}px">')
    with open(path, "w") as f:
        f.write("<!DOCTYPE html><html><body style=\"margin:0;background:#fff\">" + "".join(cells) +
                "</body></html>")


def picture_check(lib, chromium, work):
    styles = []
    for d in DOTS:
        for r in RINGS:
            for c in CENTRES:
                for fills_name, fills in (("solid", SOLID), ("gradient", GRADIENT)):
                    for logo in (False, True):
                        o = {"dots": d, "ring": r, "centre": c, "module-size": MODULE, "margin": MARGIN}
                        o.update(fills)
                        if logo:
                            o.update({"logo": os.path.join(ROOT, "docs/gallery/badge.png"),
                                      "logo-ratio": 0.25, "logo-padding": 3})
                        styles.append((f"{d}/{r}/{c}/{fills_name}{'/logo' if logo else ''}", o))
    docs = []
    for i, (label, o) in enumerate(styles):
        svg = make(lib, dict(o, format="svg"))
        png = make(lib, o)
        name = f"s{i}.svg"
        with open(os.path.join(work, name), "wb") as f:
            f.write(svg)
        with open(os.path.join(work, f"s{i}.png"), "wb") as f:
            f.write(png)
        docs.append((label, name, f"s{i}.png"))
    cols = 6
    pages = [docs[k:k + PER_PAGE] for k in range(0, len(docs), PER_PAGE)]

    def run(k):
        html = os.path.join(work, f"page{k}.html")
        page(html, [name for _, name, _ in pages[k]], cols)
        rows = (len(pages[k]) + cols - 1) // cols
        return screenshot(chromium, html, os.path.join(work, f"page{k}.png"), cols * CELL, rows * CELL)

    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        shots = list(pool.map(run, range(len(pages))))
    failures, worst = [], (0.0, "")
    for k, shot in enumerate(shots):
        shot_px = over_white(shot)
        for i, (label, _, png_name) in enumerate(pages[k]):
            ref = over_white(Image.open(os.path.join(work, png_name)))
            h, w = ref.shape[:2]
            x, y = (i % cols) * CELL, (i // cols) * CELL
            got = shot_px[y:y + h, x:x + w]
            share = float((np.abs(got - ref).max(axis=2) > 32).mean())
            worst = max(worst, (share, label))
            if share > 0.005:
                failures.append(f"{label}: {share * 100:.2f}% of pixels differ")
    print(f"picture: {len(docs)} documents, worst {worst[0] * 100:.3f}% ({worst[1]})")
    return failures


def seam_check(lib, chromium, work):
    o = {"module-size": 10, "margin": 4}
    svg = make(lib, dict(o, format="svg"))
    rows = make(lib, dict(o, format="txt", margin=0)).decode().split()
    n = len(rows)
    dark = np.array([[ch == "1" for ch in row] for row in rows])
    with open(os.path.join(work, "seam.svg"), "wb") as f:
        f.write(svg)
    side = (n + 2 * 4) * 10
    failures = []
    for scale in (1.37, 3.1):
        width = round(side * scale)
        html = os.path.join(work, f"seam{scale}.html")
        with open(html, "w") as f:
            f.write(f'<!DOCTYPE html><html><body style="margin:0;background:#fff">'
                    f'<img src="seam.svg" style="position:absolute;left:0;top:0;width:{width}px"></body></html>')
        shot = over_white(screenshot(chromium, html, os.path.join(work, f"seam{scale}.png"),
                                     width + 16, width + 16))
        px = width / (n + 8)  # screen pixels per module
        light = 0
        blocks = 0
        for r in range(n - 1):
            for c in range(n - 1):
                if not (dark[r, c] and dark[r + 1, c] and dark[r, c + 1] and dark[r + 1, c + 1]):
                    continue
                blocks += 1
                # Pixels wholly inside the block, one pixel clear of its edge.
                x0, x1 = int(np.ceil((4 + c) * px)) + 1, int(np.floor((4 + c + 2) * px)) - 1
                y0, y1 = int(np.ceil((4 + r) * px)) + 1, int(np.floor((4 + r + 2) * px)) - 1
                inside = shot[y0:y1, x0:x1]
                light += int((inside.max(axis=2) > 96).sum())
        print(f"seams at {scale}x: {blocks} dark 2x2 blocks, {light} light pixels inside them")
        if light:
            failures.append(f"seams at {scale}x: {light} light pixels inside dark 2x2 blocks")
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--lib", default=None, help="libveltrana_qrcode.so to use")
    ap.add_argument("--keep", default=None, help="keep the documents and screenshots in this folder")
    args = ap.parse_args()
    chromium = find_chromium()
    if chromium is None:
        print("check-svg-chromium: skipped, Chromium is not installed (Debian package chromium)")
        return 0
    lib_path = args.lib
    if lib_path is None:
        for d in ("build", "build-test"):
            cand = os.path.join(ROOT, d, "libveltrana_qrcode.so")
            if os.path.exists(cand):
                lib_path = cand
                break
    if lib_path is None:
        print("check-svg-chromium: no built library; pass --lib", file=sys.stderr)
        return 1
    lib = load_library(lib_path)
    work = args.keep or tempfile.mkdtemp(prefix="vqr-svg-check-")
    os.makedirs(work, exist_ok=True)
    try:
        failures = picture_check(lib, chromium, work) + seam_check(lib, chromium, work)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"check-svg-chromium: {'failed' if failures else 'all checks passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
