"""QRCode.check(): the library's scannability report, as vqr check gives it."""

from __future__ import annotations

import pytest

import veltrana_qrcode as vq

def test_a_plain_code_passes_every_check_and_reads_back():
    report = vq.make("https://example.com").check()
    assert report.level == "ok" and report.ok
    assert {f.level for f in report.findings} == {"ok"}
    assert report["contrast"].value == pytest.approx(21.0)
    assert report["read"].value is True
    assert report["quiet-zone"].value == 4
    with pytest.raises(KeyError):
        report["no such check"]


WHITE_ON_BLACK = {"dot_color": "#ffffff", "ring_color": "#ffffff", "centre_color": "#ffffff",
                  "background": "#000000"}


@pytest.mark.parametrize(
    "style, check, value, level, worst",
    [
        ({"dot_color": "#dddddd"}, "contrast", pytest.approx(1.36, abs=0.01), "fail", "fail"),  # on white
        ({"margin": 1}, "quiet-zone", 1, "warn", "warn"),
        (WHITE_ON_BLACK, "inverted", True, "ok", "ok"),  # named, and read by our decoder
    ],
)
def test_each_check_names_what_it_measured(style, check, value, level, worst):
    report = vq.make("https://example.com", **style).check()
    finding = report[check]
    assert (finding.value, finding.level) == (value, level)
    assert finding.advice
    assert report.level == worst and report.ok == (worst == "ok")
    # The report's level is its worst finding's.
    order = ["ok", "warn", "fail"]
    assert report.level == max((f.level for f in report.findings), key=order.index)


def test_refused_options_and_nul_texts_raise():
    with pytest.raises(vq.QRError, match="dots"):
        vq.make("x", dots="zigzag").check()
    with pytest.raises(vq.QRError, match="NUL"):
        vq.make(b"a\0b").check()
