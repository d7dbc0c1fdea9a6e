"""decode(): every kind of source, pixels handed over as they are, and the
fields of what is found."""

from __future__ import annotations

import io

import pytest

import veltrana_qrcode as vq

TEXT = "decode me, please"


@pytest.fixture(scope="module")
def code():
    return vq.make(TEXT, module_size=4, background="#ffffff", ecc="Q")


@pytest.fixture(scope="module")
def rgba(code):
    np = pytest.importorskip("numpy")
    pil = pytest.importorskip("PIL.Image")
    return np.asarray(pil.open(io.BytesIO(code.png())).convert("RGBA"))


def _texts(found):
    return [d.text for d in found]


def test_file_sources(code, tmp_path):
    path = tmp_path / "c.png"
    code.save(path)
    png = code.png()
    with open(path, "rb") as f:
        from_file = vq.decode(f)
    sources = [path, str(path), png, bytearray(png), memoryview(png), io.BytesIO(png)]
    results = [vq.decode(s) for s in sources] + [from_file]
    assert all(r == results[0] for r in results)
    with open(path, "r", encoding="latin-1") as f:
        with pytest.raises(TypeError, match="binary mode"):
            vq.decode(f)


def test_found_fields(code):
    [found] = vq.decode(code.png())
    assert found.text == TEXT and found.data == TEXT.encode()
    assert (found.version, found.ecc) == (code.version, code.ecc) == (2, "Q")
    assert not found.inverted and found.utf8
    # The corners are the symbol's: 4 modules of quiet zone at 4 px per module.
    side = (4 * code.version + 17) * 4
    assert len(found.corners) == 4
    xs = sorted(x for x, _ in found.corners)
    ys = sorted(y for _, y in found.corners)
    assert xs[0] == pytest.approx(16, abs=4) and xs[-1] == pytest.approx(16 + side, abs=4)
    assert ys[0] == pytest.approx(16, abs=4) and ys[-1] == pytest.approx(16 + side, abs=4)


@pytest.mark.parametrize("channels", [1, 3, 4, "hw1"])
def test_numpy_layouts(rgba, channels):
    np = pytest.importorskip("numpy")
    if channels == 1:
        image = rgba[:, :, :3].mean(axis=2).astype(np.uint8)
    elif channels == "hw1":
        image = rgba[:, :, :1].copy()
    else:
        image = np.ascontiguousarray(rgba[:, :, :channels])
    assert _texts(vq.decode(image)) == [TEXT]


def test_numpy_views_keep_their_geometry(rgba):
    np = pytest.importorskip("numpy")
    [whole] = vq.decode(rgba)
    # A crop of a bigger canvas: rows apart (passed with their stride).
    canvas = np.full((rgba.shape[0] + 40, rgba.shape[1] + 60, 4), 255, dtype=np.uint8)
    canvas[30:30 + rgba.shape[0], 50:50 + rgba.shape[1]] = rgba
    view = canvas[30:30 + rgba.shape[0], 50:50 + rgba.shape[1]]
    assert not view.flags["C_CONTIGUOUS"]
    [cropped] = vq.decode(view)
    assert cropped.corners == whole.corners
    [placed] = vq.decode(canvas)
    assert [(x - 50, y - 30) for x, y in placed.corners] == pytest.approx(list(whole.corners))
    # Pixels not packed within a row (every other column of a wider image,
    # Fortran order): copied first, same result.
    wide = np.repeat(rgba, 2, axis=1)[:, ::2]
    assert vq.decode(wide) == [whole]
    assert vq.decode(np.asfortranarray(rgba)) == [whole]


def test_inverted_pixels(rgba):
    np = pytest.importorskip("numpy")
    grey = rgba[:, :, 0].copy()
    [found] = vq.decode(255 - grey)
    assert found.text == TEXT and found.inverted


@pytest.mark.parametrize("mode", ["L", "RGB", "RGBA", "P", "1", "LA", "CMYK"])
def test_pil_modes(code, mode):
    pil = pytest.importorskip("PIL.Image")
    image = pil.open(io.BytesIO(code.png())).convert(mode)
    assert _texts(vq.decode(image)) == [TEXT]


def test_several_codes_in_reading_order_and_max():
    np = pytest.importorskip("numpy")
    pil = pytest.importorskip("PIL.Image")
    tiles = [np.asarray(pil.open(io.BytesIO(vq.make(t, module_size=3).png())).convert("L"))
             for t in ("left", "right", "below")]
    h, w = tiles[0].shape
    canvas = np.full((2 * h + 20, 2 * w + 20), 255, dtype=np.uint8)
    canvas[:h, :w] = tiles[0]
    canvas[:h, w + 20:] = tiles[1]
    canvas[h + 20:, :w] = tiles[2]
    assert _texts(vq.decode(canvas)) == ["left", "right", "below"]
    assert len(vq.decode(canvas, max=1)) == 1
    assert vq.decode(np.full((100, 100), 255, dtype=np.uint8)) == []


def test_arrays_and_pil_images_go_as_pixels(code, rgba, monkeypatch):
    # No image file in between: the encoded-bytes reader is never called.
    from veltrana_qrcode import _core

    def refuse(*args):
        raise AssertionError("qr_read called for pixels")

    pil = pytest.importorskip("PIL.Image")
    monkeypatch.setattr(_core.LIB, "qr_read", refuse)
    assert _texts(vq.decode(rgba)) == [TEXT]
    assert _texts(vq.decode(pil.fromarray(rgba))) == [TEXT]
