#!/usr/bin/env python3
"""Codes per second from Python: one thread against a ThreadPoolExecutor.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_threads.py [--threads 8] [--count 800]

The package's calls release the GIL, so threads scale with the cores. The
same run measures the same work in as many worker processes (the scaling the
machine allows at that moment, GIL or not), and segno (pure Python,
GIL-bound) as a peer when installed. Each figure is the best of three runs
of `count` codes (a 38-byte URL, the modern preset, module size 10, PNG)."""

from __future__ import annotations

import argparse
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import veltrana_qrcode as vq

TEXT = "https://example.com/products/item?id=42"


def ours(i: int) -> int:
    return len(vq.make(f"{TEXT}{i}", preset="modern").png())


def segno_png(i: int) -> int:
    import io

    import segno

    buf = io.BytesIO()
    segno.make(f"{TEXT}{i}", error="m").save(buf, kind="png", scale=10)
    return len(buf.getvalue())


def rate(fn, count: int, threads: int, processes: bool = False) -> float:
    best = 0.0
    for _ in range(3):
        if processes:
            with ProcessPoolExecutor(max_workers=threads) as pool:
                list(pool.map(fn, range(threads)))  # workers up before the clock starts
                start = time.perf_counter()
                list(pool.map(fn, range(count), chunksize=8))
        elif threads == 1:
            start = time.perf_counter()
            for i in range(count):
                fn(i)
        else:
            with ThreadPoolExecutor(max_workers=threads) as pool:
                start = time.perf_counter()
                list(pool.map(fn, range(count), chunksize=8))
        best = max(best, count / (time.perf_counter() - start))
    return best


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--count", type=int, default=800)
    args = ap.parse_args()
    print(f"library: {vq.library_path}; {os.cpu_count()} cores; {args.count} codes per run")
    rows = [("veltrana_qrcode", ours)]
    try:
        import segno  # noqa: F401
        rows.append(("segno (peer)", segno_png))
    except ImportError:
        pass
    ok = True
    for name, fn in rows:
        one = rate(fn, args.count, 1)
        many = rate(fn, args.count, args.threads)
        print(f"{name:16s} 1 thread {one:6.0f}/s   {args.threads} threads {many:6.0f}/s"
              f"   ratio {many / one:5.2f}x")
        if fn is ours:
            procs = rate(fn, args.count, args.threads, processes=True)
            print(f"{'':16s} {args.threads} processes {procs:6.0f}/s   ratio {procs / one:5.2f}x"
                  f"   (threads reach {many / procs:4.0%} of it)")
            ok = many / one >= 5
    if not ok:
        print(f"below the 5x target for {args.threads} threads", file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
