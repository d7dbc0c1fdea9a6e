"""The symbol keywords of make(): Micro QR, structured append and the ECI
designator, made and read back by decode() (our reader). ZBar reads no Micro
QR; it checks the parts of a sequence, which are plain QR symbols."""

from __future__ import annotations

import os

import pytest

import veltrana_qrcode as vq

# Texts that need each Micro QR version at level L (M1 holds numbers only).
MICRO = [("12345", "M1"), ("HELLO", "M2"), ("micro qr", "M3"), ("micro qr code!", "M4")]


@pytest.mark.parametrize("text,version", MICRO)
def test_micro_round_trip_smallest_version(text, version):
    code = vq.make(text, symbol="micro", ecc="L", module_size=4)
    assert (code.symbol, code.version) == ("micro", version)
    [found] = vq.decode(code.png())
    assert (found.text, found.symbology, found.version) == (text, "micro-qr", int(version[1]))
    assert found.sequence is None and found.merged == 0 and found.parity is None


@pytest.mark.parametrize("version", ["M2", "M3", "M4"])
def test_micro_version_asked_for_and_styled(version):
    # A version "M.." implies Micro QR; styles apply to its one finder.
    code = vq.make("42", version=version, dots="circle", ring="rounded", centre="circle",
                   dot_color="navy", module_size=6)
    assert (code.symbol, code.version) == ("micro", version)
    [found] = vq.decode(code.png())
    assert (found.text, found.symbology, found.version) == ("42", "micro-qr", int(version[1]))


def test_micro_quiet_zone_defaults_to_two_modules():
    side = {"M1": 11, "M2": 13, "M3": 15, "M4": 17}
    code = vq.make("12345", symbol="micro", module_size=1)
    rows = code.matrix
    assert len(rows) == side[code.version] + 2 * 2
    assert not any(rows[0]) and not any(rows[1]) and any(rows[2])
    # QR keeps its four; a margin given is kept for both.
    assert len(vq.make("12345", module_size=1).matrix) == 21 + 2 * 4
    assert len(vq.make("12345", symbol="micro", margin=4, module_size=1).matrix) == len(rows) + 4


def test_sequence_of_three_reads_back_merged(tmp_path, zbar):
    text = "structured append over three symbols, read back and joined " * 2
    code = vq.make(text, sequence=3, module_size=4)
    assert code.sequence == 3 and code.symbol == "qr"
    found = vq.decode(code.png())
    parts = [d for d in found if d.merged == 0]
    [whole] = [d for d in found if d.merged]
    assert [d.sequence[:2] for d in parts] == [(0, 3), (1, 3), (2, 3)]
    parity = parts[0].sequence[2]
    assert all(d.parity == parity == d.sequence[2] for d in parts)
    assert (whole.merged, whole.sequence, whole.parity) == (3, None, parity)
    assert whole.text == "".join(d.text for d in parts) == text
    assert whole.data == text.encode()
    # The merged corners hold every part's.
    xs = [x for d in parts for x, _ in d.corners]
    assert min(x for x, _ in whole.corners) == min(xs) and max(x for x, _ in whole.corners) == max(xs)
    # ZBar reads the three symbols (and joins them itself).
    path = tmp_path / "seq.png"
    code.save(path)
    assert "".join(zbar([path])[os.path.abspath(path)]) == text


def test_sequence_auto_splits_only_what_one_symbol_cannot_hold():
    short = vq.make("fits in one", sequence="auto")
    [one] = vq.decode(short.png())
    assert one.sequence is None and one.text == "fits in one"
    long_text = "0123456789abcdef" * 200  # 3200 bytes: over one version-40 symbol
    found = vq.decode(vq.make(long_text, sequence="auto", ecc="L", module_size=2).png())
    [whole] = [d for d in found if d.merged]
    assert whole.text == long_text and whole.merged == len(found) - 1 >= 2


def test_eci_marks_utf8_text():
    text = "grüße, 東京"
    marked = vq.make(text, eci="utf-8")
    [found] = vq.decode(marked.png())
    assert (found.text, found.data, found.utf8) == (text, text.encode(), True)
    assert marked.eci == "utf-8"
    # "auto" writes the designator only for a text that is not ASCII.
    assert vq.make(text, eci="auto").png() == marked.png()
    assert vq.make("plain", eci="auto").png() == vq.make("plain").png()
    assert vq.make("plain", eci="utf-8").png() != vq.make("plain").png()


@pytest.mark.parametrize("kwargs,message", [
    ({"symbol": "micro", "sequence": 2}, "qr_make: Micro QR symbols have no structured append"),
    ({"symbol": "micro", "eci": "utf-8"}, "qr_make: Micro QR symbols have no ECI designator"),
    ({"symbol": "micro", "ecc": "H"}, "qr_encode: Micro QR has no level H (use L, M or Q)"),
    ({"sequence": 17}, "options: 'sequence' must be an integer from 2 to 16 or \"auto\""),
    ({"symbol": "mikro"}, "options: unknown symbol 'mikro'"),
    ({"symbol": "qr", "version": "M2"}, "options: 'version' M1 to M4 needs 'symbol' \"micro\""),
])
def test_library_refusals(kwargs, message):
    with pytest.raises(vq.QRError) as info:
        vq.make("x", **kwargs).png()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("kwargs", [{"sequence": True}, {"sequence": 2.0}, {"symbol": 1},
                                    {"eci": b"utf-8"}, {"version": 1.5}])
def test_wrong_python_types_are_refused_at_make(kwargs):
    with pytest.raises(TypeError):
        vq.make("x", **kwargs)
