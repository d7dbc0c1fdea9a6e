"""make() and QRCode: every style keyword reaches the encoder, the result
reads back (our reader and ZBar), and the symbol properties are right."""

from __future__ import annotations

import io
import itertools
import os

import pytest

import veltrana_qrcode as vq

DOTS = ["square", "rounded", "circle", "leaf", "leaf-large", "rounded-large"]
RINGS = ["square", "circle", "rounded", "rounded-large", "rounded-small", "rounded-soft"]
CENTRES = ["square", "circle", "rounded"]
TEXT = "https://example.com/veltrana?q=42"

# Beyond the shape product: colours, gradients, backgrounds, presets.
STYLES = [
    *({"preset": p} for p in ["modern", "dots", "elegant", "neon", "corporate", "minimal"]),
    {"dot_color": "#1a365d", "ring_color": (124, 58, 237), "centre_color": "navy"},
    {"dot_gradient": "linear:#4a0e4e:#8b5cf6:135", "ring_gradient": "radial:#000000:#334455"},
    {"background": "transparent", "dots": "circle"},
    {"background": (247, 249, 252, 255), "background_gradient": None},
    {"background_gradient": "linear:#ffffff:#e0e7ff:90", "centre_gradient": "radial:#111:#333"},
    {"preset": "neon", "dots": "square"},  # a preset, then one element changed
    {"ecc": "H", "module_size": 3, "margin": 1},
    {"version": 7, "mask": 3},
]


def _cases():
    for dots, ring, centre in itertools.product(DOTS, RINGS, CENTRES):
        yield f"{dots}-{ring}-{centre}", {"dots": dots, "ring": ring, "centre": centre,
                                          "module_size": 4}
    for i, style in enumerate(STYLES):
        yield f"style{i}", style


CASES = dict(_cases())


def test_style_matrix_reads_back_with_both_readers(tmp_path, zbar):
    paths = {}
    for name, style in CASES.items():
        code = vq.make(TEXT, **style)
        path = tmp_path / f"{name}.png"
        code.save(path)
        paths[name] = path
        found = vq.decode(path)
        assert [d.text for d in found] == [TEXT], name
    read = zbar(list(paths.values()))
    unread = [n for n, p in paths.items() if read[os.path.abspath(p)] != [TEXT]]
    assert unread == []


@pytest.mark.parametrize("name", ["square-square-square", "circle-circle-circle",
                                  "leaf-rounded-soft-rounded", "style1", "style4"])
def test_svg_of_the_style_matrix_is_a_document(name):
    svg = vq.make(TEXT, **CASES[name]).svg()
    assert svg.lstrip().startswith(("<?xml", "<svg")) and svg.rstrip().endswith("</svg>")


def test_keywords_are_the_option_names():
    # snake case, dashes, hex and tuple colours: one and the same option set
    a = vq.make("same", dot_color="#102030", background="#ffffff80", module_size=3).png()
    b = vq.make("same", **{"dot-color": "#102030", "module-size": 3},
                background=(255, 255, 255, 128)).png()
    assert a == b
    assert vq.make("same", dots="circle").png() != vq.make("same").png()


@pytest.mark.parametrize("text, kwargs, version, ecc", [
    ("HELLO WORLD", {"ecc": "Q"}, 1, "Q"),
    ("https://example.com", {"ecc": "L"}, 2, "L"),
    ("https://example.com", {"ecc": "H"}, 3, "H"),
    ("hi", {"version": 5}, 5, "M"),
    ("hi", {"version": 12, "version_exact": True, "ecc": "L"}, 12, "L"),
])
def test_version_and_ecc(text, kwargs, version, ecc):
    code = vq.make(text, **kwargs)
    assert (code.version, code.ecc) == (version, ecc)
    [found] = vq.decode(code.png())
    assert (found.version, found.ecc) == (version, ecc)


def test_boost_and_logo_raise_the_level(tmp_path):
    boosted = vq.make("HELLO WORLD", ecc="L", boost_ecc=True)
    assert boosted.version == 1 and boosted.ecc == "Q"  # 11 characters: H holds 10
    pil = pytest.importorskip("PIL.Image")
    logo = tmp_path / "badge.png"
    pil.new("RGBA", (40, 40), (220, 30, 30, 255)).save(logo)
    code = vq.make(TEXT, ecc="M", logo=logo, logo_ratio=0.2)
    assert code.ecc == "H"
    assert [d.text for d in vq.decode(code.png())] == [TEXT]


@pytest.mark.parametrize("margin", [0, 1, 4])
def test_matrix_is_the_drawn_symbol(margin):
    pil = pytest.importorskip("PIL.Image")
    code = vq.make(TEXT, margin=margin, module_size=1, background="#ffffff")
    matrix = code.matrix
    side = 4 * code.version + 17 + 2 * margin
    assert len(matrix) == side and all(len(row) == side for row in matrix)
    # top-left finder: a dark 7-module ring around a light ring
    m = margin
    assert all(matrix[m][m + i] and matrix[m + 6][m + i] for i in range(7))
    assert not any(matrix[m + 1][m + i] for i in range(1, 6))
    if margin:
        assert not any(matrix[0]) and not any(row[0] for row in matrix)
    image = code.to_pil().convert("L")
    assert image.size == (side, side)
    drawn = [[image.getpixel((x, y)) < 128 for x in range(side)] for y in range(side)]
    assert drawn == matrix


def test_save_picks_the_format(tmp_path):
    code = vq.make("save me", module_size=2)
    code.save(tmp_path / "a.png")
    code.save(str(tmp_path / "a.SVG"))
    code.save(tmp_path / "a.txt")
    code.save(tmp_path / "a.bin", format="svg")
    assert (tmp_path / "a.png").read_bytes() == code.png()
    assert (tmp_path / "a.SVG").read_text() == code.svg()
    assert (tmp_path / "a.bin").read_text() == code.svg()
    rows = (tmp_path / "a.txt").read_text().split()
    assert [[c == "1" for c in r] for r in rows] == code.matrix
    # only the final files: temporary names are renamed away
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.SVG", "a.bin", "a.png", "a.txt"]


def test_save_to_file_objects(tmp_path):
    code = vq.make("stream", module_size=2)
    buf = io.BytesIO()
    code.save(buf)
    assert buf.getvalue() == code.png()
    text = io.StringIO()
    code.save(text, format="svg")
    assert text.getvalue() == code.svg()
    with open(tmp_path / "named.svg", "wb") as f:  # the name's suffix counts
        code.save(f)
    assert (tmp_path / "named.svg").read_text() == code.svg()


def test_save_failures_leave_nothing(tmp_path):
    code = vq.make("x")
    with pytest.raises(vq.QRError, match=r"save: cannot tell the format of '.*a\.gif'"):
        code.save(tmp_path / "a.gif")
    with pytest.raises(FileNotFoundError):
        code.save(tmp_path / "missing" / "a.png")
    assert list(tmp_path.iterdir()) == []


def test_notebook_and_pil_views():
    code = vq.make("notebook", module_size=5)
    assert code._repr_png_().startswith(b"\x89PNG\r\n\x1a\n")
    assert code._repr_png_() == code.png()
    assert code._repr_svg_() == code.svg()
    pytest.importorskip("PIL.Image")
    image = code.to_pil()
    assert image.size == ((4 * code.version + 17 + 8) * 5,) * 2
    assert "notebook" in repr(code)


def test_bytes_and_non_ascii_texts():
    raw = bytes(range(1, 256))
    [found] = vq.decode(vq.make(raw, module_size=2).png())
    assert found.data == raw
    text = "Grüße, 東京 🚀"
    code = vq.make(text)
    [found] = vq.decode(code.png())
    assert (found.text, found.data, code.text) == (text, text.encode(), text)
