"""Failures: QRError (a ValueError) with the library's own message at the
first render; wrong Python types are TypeErrors raised by make() itself."""

from __future__ import annotations

import re

import pytest

import veltrana_qrcode as vq

# (text, keywords, the message exactly, or its start when it ends with "...")
CASES = [
    ("x", {"dot_colour": "#000000"}, "options: unknown key 'dot-colour' (did you mean 'dot-color'?)"),
    ("x", {"dots": "sqaure"}, "options: unknown dots 'sqaure' (did you mean 'square'?)"),
    ("x", {"module_size": 0}, "options: 'module-size' must be an integer from 1 to 1000 (got 0)"),
    ("x", {"mask": 8}, "options: 'mask' must be an integer from 0 to 7 (got 8)"),
    ("x", {"margin": 2.5}, "options: 'margin' must be an integer from 0 to 1000 (got 2.5)"),
    ("x", {"dots": 3}, "options: 'dots' must be a string ..."),
    ("x", {"ecc": "X"}, "options: unknown ecc 'X' ..."),
    ("x", {"dot_color": "#12345"}, "options: bad colour '#12345' for 'dot-color' ..."),
    ("x", {"dot_gradient": "linear:#000"}, "options: bad gradient 'linear:#000' for 'dot-gradient' ..."),
    ("x", {"dot_color": "#000000", "dot_gradient": "linear:#000000:#ffffff"},
     "options: 'dot-color' and 'dot-gradient' exclude each other"),
    ("x", {"logo_ratio": 0.2}, "options: 'logo-ratio' needs 'logo'"),
    ("x", {"version_exact": True}, "options: 'version-exact' needs 'version'"),
    ("x", {"preset": "modrn"}, "options: unknown preset 'modrn' ..."),
    ("", {}, "qr_make: empty text"),
    ("x", {"logo": "/nonexistent/logo.png", "logo_ratio": float("nan")},
     "options: 'logo-ratio' must be a finite number, got nan"),
    ("x", {"dot_color": (1, 2)}, "options: 'dot-color' as a tuple needs 3 or 4 integers 0..255, got (1, 2)"),
]


@pytest.mark.parametrize("text, kwargs, message", CASES, ids=[c[2][:40] for c in CASES])
def test_refused_with_the_message(text, kwargs, message):
    with pytest.raises(vq.QRError) as info:
        vq.make(text, **kwargs).png()
    assert isinstance(info.value, ValueError)
    if message.endswith("..."):
        assert str(info.value).startswith(message[:-3])
    else:
        assert str(info.value) == message


def test_too_long_and_too_small():
    with pytest.raises(vq.QRError, match=r"\S+: .*"):
        vq.make("a" * 3000, ecc="H").svg()
    with pytest.raises(vq.QRError, match=r"\S+: .*"):
        vq.make("a" * 100, version=1, version_exact=True).matrix


def test_missing_logo_is_refused():
    with pytest.raises(vq.QRError) as info:
        vq.make("x", logo="/nonexistent/logo.png").png()
    assert re.fullmatch(r"\S+: .+", str(info.value))


@pytest.mark.parametrize("call", [
    lambda: vq.make(42),
    lambda: vq.make("x", dot_color=object()),
    lambda: vq.decode(3.5),
])
def test_wrong_types(call):
    with pytest.raises(TypeError):
        call()


def test_decode_refusals(tmp_path):
    for source in (b"", b"this is not an image"):
        with pytest.raises(vq.QRError, match=r"\S+: .+"):
            vq.decode(source)
    with pytest.raises(FileNotFoundError):
        vq.decode(tmp_path / "missing.png")
    np = pytest.importorskip("numpy")
    with pytest.raises(vq.QRError, match="decode: a numpy image must be uint8, not float64"):
        vq.decode(np.zeros((30, 30)))
    with pytest.raises(vq.QRError, match=r"decode: a numpy image must be HxW, HxWx3 or HxWx4, not \(30, 30, 2\)"):
        vq.decode(np.zeros((30, 30, 2), dtype=np.uint8))


def test_nul_is_encoded_exactly():
    # A NUL goes to qr_make_bytes: the code holds every byte, not the text up to it.
    for text, want in (("a\0b", b"a\0b"), (b"\0\xff\x00z", b"\0\xff\x00z")):
        found = vq.decode(vq.make(text, module_size=4).png())
        assert len(found) == 1 and found[0].data == want
