#!/usr/bin/python3
"""Compact SVG against its peers, in one run on the same texts and levels.

Sizes: the compact document (qr_make "format": "svg") per style, against the
per-module document ("svg": "spec"), segno 1.4's SVG and `qrencode -t SVG
--svg-path`. Targets: default square style at most 2x segno; rounded and
circle dots at most 1/3 of the per-module document.
Time: the compact writer (vqr_bench BM_SvgCompact, on a ready matrix) against
segno's SVG writer (QRCode.save to memory) in the same run, target at least
10x faster for the default style; and, for reference, qr_make "format": "svg"
against segno.make + save, both whole.

Usage: scripts/bench-svg.py [--lib build/libveltrana_qrcode.so] [--seconds 0.3]
Skips (exit 0, with a message) the segno columns when segno is missing and
the qrencode column when qrencode is missing.
"""
import argparse
import ctypes
import io
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXTS = [
    ("38-byte URL", "https://example.com/products/item?id=4"),
    ("short text", "HELLO WORLD 2024"),
    ("200-byte text", "The quick brown fox jumps over the lazy dog. " * 4 + "0123456789" * 2),
]
LEVELS = ["M", "H"]
MODULE, MARGIN = 10, 4
STYLES = [
    ("square (default)", {}),
    ("rounded", {"dots": "rounded"}),
    ("circle", {"dots": "circle"}),
    ("leaf", {"dots": "leaf"}),
    ("leaf-large", {"dots": "leaf-large"}),
    ("rounded-large", {"dots": "rounded-large"}),
    ("circle dots, circle ring and centre", {"dots": "circle", "ring": "circle", "centre": "circle"}),
    ("modern preset", {"preset": "modern"}),
    ("neon preset (gradients)", {"preset": "neon"}),
]


def load_library(path):
    lib = ctypes.CDLL(path)
    lib.qr_make.restype = ctypes.c_int
    lib.qr_make.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p),
                            ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_int]
    lib.qr_free_buffer.argtypes = [ctypes.c_void_p]
    return lib


def maker(lib, text, options):
    t = text.encode()
    o = json.dumps(options).encode()
    out = ctypes.c_void_p()
    n = ctypes.c_int()
    err = ctypes.create_string_buffer(256)

    def make():
        if lib.qr_make(t, o, ctypes.byref(out), ctypes.byref(n), err, 256) != 1:
            raise RuntimeError(f"qr_make {options}: {err.value.decode()}")
        data = ctypes.string_at(out, n.value)
        lib.qr_free_buffer(out)
        return data
    return make


def per_call(fn, seconds):
    fn()
    calls, start = 0, time.perf_counter()
    while True:
        fn()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / calls


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--lib", default=None)
    ap.add_argument("--seconds", type=float, default=0.3, help="time per measured case")
    args = ap.parse_args()
    lib_path = args.lib
    for d in ("build", "build-test", "build-bench"):
        cand = os.path.join(ROOT, d, "libveltrana_qrcode.so")
        if lib_path is None and os.path.exists(cand):
            lib_path = cand
    if lib_path is None:
        print("bench-svg: no built library; pass --lib", file=sys.stderr)
        return 1
    lib = load_library(lib_path)
    try:
        import segno
    except ImportError:
        segno = None
        print("bench-svg: segno is missing (Debian package python3-segno): its columns are skipped")
    qrencode = shutil.which("qrencode")
    if qrencode is None:
        print("bench-svg: qrencode is missing (Debian package qrencode): its column is skipped")
    if segno is not None:
        print(f"segno {segno.__version__}")

    failures = []
    print(f"\nSizes in bytes (module {MODULE} px, quiet zone {MARGIN}); ratios are compact / peer")
    for label, text in TEXTS:
        for level in LEVELS:
            base = {"ecc": level, "module-size": MODULE, "margin": MARGIN, "format": "svg"}
            segno_size = qrencode_size = None
            if segno is not None:
                buf = io.BytesIO()
                segno.make(text, error=level.lower(), micro=False, boost_error=False).save(
                    buf, kind="svg", scale=MODULE, border=MARGIN)
                segno_size = len(buf.getvalue())
            if qrencode is not None:
                qrencode_size = len(subprocess.run(
                    [qrencode, "-t", "SVG", "--svg-path", "-l", level, "-s", str(MODULE), "-m", str(MARGIN),
                     "-o", "-", text], check=True, capture_output=True).stdout)
            print(f"\n{label}, level {level}: segno {segno_size if segno_size else '-'}, "
                  f"qrencode --svg-path {qrencode_size if qrencode_size else '-'}")
            print(f"  {'style':38} {'compact':>8} {'per-module':>10} {'/ per-module':>12} {'/ segno':>8} {'/ qrencode':>10}")
            for name, style in STYLES:
                compact = len(maker(lib, text, dict(base, **style))())
                old = len(maker(lib, text, dict(base, svg="spec", **style))())
                r_old = compact / old
                r_segno = f"{compact / segno_size:8.2f}" if segno_size else f"{'-':>8}"
                r_qre = f"{compact / qrencode_size:10.2f}" if qrencode_size else f"{'-':>10}"
                print(f"  {name:38} {compact:8d} {old:10d} {r_old:12.3f} {r_segno} {r_qre}")
                if name == "square (default)" and segno_size and compact > 2 * segno_size:
                    failures.append(f"{label} {level}: default {compact} B > 2x segno {segno_size} B")
                if name in ("rounded", "circle") and compact * 3 > old:
                    failures.append(f"{label} {level}: {name} {compact} B > 1/3 of {old} B")

    if segno is not None:
        bench = os.path.join(os.path.dirname(lib_path), "bench", "vqr_bench")
        writer = {}
        if os.path.exists(bench):
            # The compact writer alone on a ready matrix (BM_SvgCompact/text/dot style), medians.
            res = subprocess.run([bench, "--benchmark_filter=BM_SvgCompact", "--benchmark_format=json",
                                  f"--benchmark_min_time={args.seconds}", "--benchmark_repetitions=3",
                                  "--benchmark_report_aggregates_only=true"],
                                 check=True, capture_output=True, text=True).stdout
            for b in json.loads(res)["benchmarks"]:
                if b.get("aggregate_name") == "median":
                    _, t, d = b["run_name"].split("/")
                    writer[(int(t), int(d))] = b["real_time"] * {"us": 1e-6, "ms": 1e-3, "ns": 1e-9}[b["time_unit"]]
        else:
            print(f"bench-svg: {bench} is missing (build with -DVQR_BUILD_BENCH=ON): writer times skipped")
        print(f"\nTime per document, {args.seconds:g} s per case, this machine, this run")
        print("  writer: the compact writer on a ready matrix (vqr_bench BM_SvgCompact) against segno's")
        print("  QRCode.save(kind='svg') to memory; whole: qr_make \"format\": \"svg\" (ctypes) against")
        print("  segno.make + save")
        print(f"  {'case':40} {'writer':>9} {'segno':>9} {'ratio':>7}   {'qr_make':>9} {'segno':>9} {'ratio':>7}")
        dots = {"square (default)": 0, "rounded": 1, "circle": 2}
        for ti, (label, text) in enumerate(TEXTS):
            for name, style in STYLES[:3]:
                q = segno.make(text, error="m", micro=False, boost_error=False)

                def seg_save():
                    buf = io.BytesIO()
                    q.save(buf, kind="svg", scale=MODULE, border=MARGIN)

                def seg_whole():
                    buf = io.BytesIO()
                    segno.make(text, error="m", micro=False, boost_error=False).save(
                        buf, kind="svg", scale=MODULE, border=MARGIN)
                mk = maker(lib, text, dict({"ecc": "M", "module-size": MODULE, "margin": MARGIN,
                                            "format": "svg"}, **style))
                whole_ours, whole_theirs = per_call(mk, args.seconds), per_call(seg_whole, args.seconds)
                save_theirs = per_call(seg_save, args.seconds)
                ours = writer.get((ti, dots[name]))
                w = (f"{ours * 1e6:6.1f} us {save_theirs * 1e6:6.1f} us {save_theirs / ours:6.1f}x"
                     if ours else f"{'-':>9} {save_theirs * 1e6:6.1f} us {'-':>7}")
                print(f"  {label + ', ' + name:40} {w}   {whole_ours * 1e6:6.1f} us {whole_theirs * 1e6:6.1f} us "
                      f"{whole_theirs / whole_ours:6.1f}x")
                if name == "square (default)" and ours and save_theirs / ours < 10:
                    failures.append(f"{label}: the compact writer only {save_theirs / ours:.1f}x faster than segno's")
    for f in failures:
        print("TARGET MISSED:", f)
    print(f"bench-svg: {'targets missed' if failures else 'all targets met'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
