"""Threads: the calls run at the same time (the GIL is released) and give
exactly the bytes of the same calls made one after another."""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor

import veltrana_qrcode as vq

STYLES = [
    {},
    {"preset": "modern"},
    {"dots": "circle", "ring": "rounded", "centre": "circle", "dot_color": "#1a365d"},
    {"dot_gradient": "linear:#4a0e4e:#8b5cf6:135", "background": "transparent"},
    {"preset": "neon", "module_size": 4, "margin": 2},
    {"dots": "leaf", "ecc": "H", "background_gradient": "radial:#ffffff:#dddddd"},
    {"ring": "rounded-soft", "version": 6, "mask": 5},
    {"preset": "elegant", "module_size": 6},
]
JOBS = [(f"thread text {i} " + "x" * (i % 37), STYLES[i % len(STYLES)]) for i in range(160)]


def _png(job):
    text, style = job
    return vq.make(text, **style).png()


def _svg(job):
    text, style = job
    return vq.make(text, **style).svg()


def test_encodes_in_threads_match_sequential():
    for render in (_png, _svg):
        alone = [render(job) for job in JOBS]
        with ThreadPoolExecutor(max_workers=8) as pool:
            together = list(pool.map(render, JOBS))
        assert together == alone


def test_decodes_in_threads_match_sequential():
    images = [_png(job) for job in JOBS[:48]]
    alone = [vq.decode(png) for png in images]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(vq.decode, images))
    assert together == alone
    assert [r[0].text for r in alone] == [text for text, _ in JOBS[:48]]
