"""Encoding, payloads and decoding over the reentrant C functions.

Every call builds its options as one JSON object (the `vqr` long option names)
and makes one foreign call; nothing here is shared between threads except the
library handle, so the functions are safe to call from any number of threads.
"""

from __future__ import annotations

import ctypes
import datetime as _dt
import io
import json
import math
import os
import sys
import uuid
from ctypes import byref, c_int, c_void_p
from dataclasses import dataclass
from pathlib import Path
from typing import Any, BinaryIO, Dict, List, Literal, Mapping, Optional, Tuple, Union

from . import _lib
from ._lib import ERR_CAP, LIB, err_buffer, err_text, take_buffer

__all__ = [
    "QRError", "QRCode", "Decoded", "make", "decode", "payload", "payload_text",
    "wifi", "vcard", "email", "sms", "geo", "event",
]

PathLike = Union[str, "os.PathLike[str]"]
Text = Union[str, bytes]
Symbol = Literal["qr", "micro"]
SequenceCount = Union[int, Literal["auto"]]
Eci = Literal["utf-8", "auto", "none"]

# The style and symbol keys of qr_make (the vqr long options). Payload helpers
# send these to the encoder and every other keyword to the payload builder.
STYLE_KEYS = frozenset(
    """preset dots ring centre dot-color ring-color centre-color background dot-gradient
    ring-gradient centre-gradient background-gradient logo logo-ratio logo-padding ecc
    module-size margin format version version-exact mask boost-ecc png svg verify symbol
    sequence eci""".split()
)
_COLOR_KEYS = frozenset({"dot-color", "ring-color", "centre-color", "background"})
# Output formats by file suffix, for QRCode.save and the Dask writer.
SUFFIX_FORMATS = {".png": "png", ".svg": "svg", ".txt": "txt"}


class QRError(ValueError):
    """A failure reported by the library (its message is the exception's text),
    or an argument the package refuses before calling it."""


# ---------------------------------------------------------------- options
def option_name(key: str) -> str:
    """Python keyword to option name: ``dot_color`` -> ``dot-color``."""
    return key.replace("_", "-")


def _color(key: str, value: Tuple[int, ...]) -> str:
    if len(value) not in (3, 4) or not all(isinstance(c, int) and 0 <= c <= 255 for c in value):
        raise QRError(f"options: '{key}' as a tuple needs 3 or 4 integers 0..255, got {value!r}")
    return "#" + "".join(f"{c:02x}" for c in value)


def _value(key: str, value: Any) -> Any:
    """A Python value as the JSON value the option parser expects."""
    if isinstance(value, bool) or isinstance(value, (int, str)) or value is None:
        return value
    if isinstance(value, float):
        if not math.isfinite(value):
            raise QRError(f"options: '{key}' must be a finite number, got {value!r}")
        return value
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    if isinstance(value, _dt.datetime):
        return value.isoformat(timespec="seconds")
    if isinstance(value, _dt.date):
        return value.isoformat()
    if isinstance(value, tuple) and key in _COLOR_KEYS:
        return _color(key, value)
    if isinstance(value, Mapping):
        return {option_name(str(k)): _value(option_name(str(k)), v)
                for k, v in value.items() if v is not None}
    if isinstance(value, (list, tuple)):
        return [_value(key, v) for v in value]
    raise TypeError(f"options: '{key}' cannot be a {type(value).__name__}")


def options_dict(options: Mapping[str, Any]) -> Dict[str, Any]:
    """Keyword arguments as qr_make options: names with dashes, None left out."""
    return {option_name(k): _value(option_name(k), v) for k, v in options.items() if v is not None}


def options_json(options: Mapping[str, Any]) -> bytes:
    return json.dumps(options, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def text_bytes(text: Text) -> bytes:
    """The bytes handed to the encoder. A NUL goes to qr_make_bytes (the bytes
    exactly, in byte mode) where the library has it; qr_make would stop there."""
    if isinstance(text, str):
        data = text.encode("utf-8")
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError(f"make: text must be str or bytes, not {type(text).__name__}")
    if b"\0" in data and not hasattr(LIB, "qr_make_bytes"):
        # The C text ends at a NUL: the code would silently hold less.
        raise QRError("make: text contains a NUL byte")
    return data


def make_raw(text: Optional[bytes], options: Mapping[str, Any]) -> bytes:
    """One qr_make call: the encoded document for `options` (with its format)."""
    out = c_void_p()
    out_len = c_int(0)
    err = err_buffer()
    if text is not None and b"\0" in text:
        rc = LIB.qr_make_bytes(text, len(text), options_json(options), byref(out), byref(out_len), err, ERR_CAP)
    else:
        rc = LIB.qr_make(text, options_json(options), byref(out), byref(out_len), err, ERR_CAP)
    if rc != 1:
        if out.value:
            LIB.qr_free_buffer(out)
        raise QRError(err_text(err, "qr_make: failed"))
    return take_buffer(out, out_len.value)


def _probe_txt() -> bool:
    """Whether this library build writes the module matrix as text."""
    try:
        make_raw(b"a", {"format": "txt"})
        return True
    except QRError:
        return False


HAS_TXT = _probe_txt()


# ---------------------------------------------------------------- QRCode
def _write_atomic(path: PathLike, data: bytes) -> None:
    """Writes a whole file under a temporary name in its folder, then renames
    it: a reader never sees a half-written file and a failure leaves none."""
    final = os.fspath(path)
    folder = os.path.dirname(final) or "."
    tmp = os.path.join(folder, f".{os.path.basename(final)}.{os.getpid()}.{uuid.uuid4().hex}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, final)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


class QRCode:
    """A QR code made by :func:`make` or a payload helper.

    The library renders on demand and the result is kept: ``png()``,
    ``svg()`` and the symbol properties each cost one encode per object, and
    the first of them raises :class:`QRError` for options the library
    refuses (an encode for checking alone would cost as much as a render).
    Instances are safe to share between threads (at worst the same bytes
    are computed twice).
    """

    def __init__(self, text: Optional[bytes], options: Dict[str, Any]) -> None:
        self._text = text
        self._options = {k: v for k, v in options.items() if k != "format"}
        self._cache: Dict[str, bytes] = {}
        self._read: Optional[List[Decoded]] = None

    # -- what was encoded
    @property
    def text(self) -> str:
        """The encoded text (the payload text for the payload helpers)."""
        return (self._text or b"").decode("utf-8", errors="replace")

    @property
    def data(self) -> bytes:
        """The encoded bytes, exactly."""
        return self._text or b""

    @property
    def options(self) -> Dict[str, Any]:
        """The qr_make options of this code (without "format")."""
        return dict(self._options)

    # -- renderings
    def render(self, format: str) -> bytes:
        """The code in any format qr_make writes ("png", "svg", "txt", "utf8",
        "ansi", ...), as bytes."""
        data = self._cache.get(format)
        if data is None:
            data = make_raw(self._text, {**self._options, "format": format})
            self._cache[format] = data
        return data

    def png(self) -> bytes:
        """The PNG file's bytes."""
        return self.render("png")

    def svg(self) -> str:
        """The SVG document."""
        return self.render("svg").decode("utf-8")

    def save(self, target: Union[PathLike, BinaryIO, io.TextIOBase], *,
             format: Optional[str] = None) -> None:
        """Writes the code to a path or a file object.

        The format is ``format``, else the path's (or the file object's
        ``name``) suffix: .png, .svg or .txt; a file object without a name
        gets PNG. A path is written under a temporary name and renamed.
        """
        is_path = isinstance(target, (str, os.PathLike))
        name = os.fspath(target) if is_path else getattr(target, "name", None)
        fmt = format
        if fmt is None:
            suffix = Path(name).suffix.lower() if isinstance(name, str) else ""
            fmt = SUFFIX_FORMATS.get(suffix)
            if fmt is None:
                if is_path:
                    raise QRError(f"save: cannot tell the format of '{name}' "
                                  "(use .png, .svg or .txt, or format=)")
                fmt = "png"
        data = self.render(fmt)
        if is_path:
            _write_atomic(target, data)  # type: ignore[arg-type]
        elif isinstance(target, io.TextIOBase):
            target.write(data.decode("utf-8"))
        else:
            target.write(data)  # type: ignore[union-attr]

    def to_pil(self) -> Any:
        """The PNG as a ``PIL.Image.Image`` (needs Pillow). Its mode is the
        PNG's: the library writes the smallest exact form, so a two-colour
        code may be "1" or "P"; ``.convert("RGBA")`` when it matters."""
        try:
            from PIL import Image
        except ImportError as exc:
            raise ImportError("QRCode.to_pil needs Pillow: apt install python3-pil, "
                              "or pip install Pillow") from exc
        image = Image.open(io.BytesIO(self.png()))
        image.load()
        return image

    # -- the symbol
    @property
    def matrix(self) -> List[List[bool]]:
        """The modules, True for dark, one list per row, with the quiet zone
        of ``margin`` modules on every side."""
        if not HAS_TXT:
            raise QRError('matrix: this build of the library has no "txt" format')
        rows = self.render("txt").decode("ascii").split()
        return [[c == "1" for c in row] for row in rows]

    @property
    def version(self) -> Union[int, str]:
        """The symbol version: 1..40, or "M1".."M4" for Micro QR."""
        micro = self._micro()
        if HAS_TXT:
            # The library's quiet zone unless one was given: 2 modules for
            # Micro QR, 4 for QR.
            margin = int(self._options.get("margin", 2 if micro else 4))
            side = len(self.render("txt").split()) - 2 * margin
            if micro:
                return f"M{(side - 9) // 2}"
            return (side - 17) // 4
        found = self._readback()
        return f"M{found.version}" if micro else found.version

    def _micro(self) -> bool:
        version = self._options.get("version")
        return self._options.get("symbol") == "micro" or (
            isinstance(version, str) and version.upper().startswith("M"))

    @property
    def symbol(self) -> str:
        """"micro" for Micro QR (``symbol="micro"`` or a version "M1".."M4"),
        else "qr"."""
        return "micro" if self._micro() else "qr"

    @property
    def sequence(self) -> Optional[Union[int, str]]:
        """The ``sequence`` asked for (2..16 or "auto"), None for one symbol."""
        return self._options.get("sequence")

    @property
    def eci(self) -> Optional[str]:
        """The ``eci`` asked for ("utf-8", "auto", "none"), None when not given."""
        return self._options.get("eci")

    @property
    def ecc(self) -> str:
        """The error correction level the symbol carries ("L", "M", "Q", "H").
        A logo or "boost_ecc" can raise it above the one asked for."""
        if "logo" in self._options or self._options.get("boost-ecc"):
            return self._readback().ecc
        return str(self._options.get("ecc", "M"))

    # -- scannability
    def check(self) -> "Report":
        """How well this code will scan (the library's qr_check, as
        ``vqr check``): contrast, polarity, quiet zone, module size, finder
        shapes, a read-back by our decoder and under a downscale, blur,
        camera noise and a tilt. Raises :class:`QRError` for options the
        library refuses; a code that does not scan is a "fail" report, not
        an error."""
        if not hasattr(LIB, "qr_check"):
            raise QRError("check: this library build has no qr_check")
        if self._text is not None and b"\0" in self._text:
            raise QRError("check: the text holds a NUL byte (qr_check takes it as a C string)")
        out = c_void_p()
        err = err_buffer()
        rc = LIB.qr_check(self._text or b"", options_json(self._options), byref(out), err, ERR_CAP)
        if rc < 0:
            if out.value:
                LIB.qr_free_buffer(out)
            raise QRError(err_text(err, "qr_check: failed"))
        doc = json.loads(take_buffer(out).decode("utf-8"))
        findings = tuple(Finding(f["check"], f["level"], f.get("value"), f.get("advice", ""))
                         for f in doc.get("findings", []))
        return Report(str(doc.get("level", "fail")), findings)

    def _readback(self) -> "Decoded":
        if self._read is None:
            self._read = decode(self.png())
        if not self._read:
            raise QRError("readback: the library cannot read its own code back")
        return self._read[0]

    # -- notebooks
    def _repr_png_(self) -> bytes:
        return self.png()

    def _repr_svg_(self) -> str:
        return self.svg()

    def __repr__(self) -> str:
        shown = self.text if len(self.text) <= 40 else self.text[:37] + "..."
        return f"<QRCode {shown!r}>"


def make(
    text: Text,
    *,
    preset: Optional[str] = None,
    dots: Optional[str] = None,
    ring: Optional[str] = None,
    centre: Optional[str] = None,
    dot_color: Optional[Union[str, Tuple[int, ...]]] = None,
    ring_color: Optional[Union[str, Tuple[int, ...]]] = None,
    centre_color: Optional[Union[str, Tuple[int, ...]]] = None,
    background: Optional[Union[str, Tuple[int, ...]]] = None,
    dot_gradient: Optional[str] = None,
    ring_gradient: Optional[str] = None,
    centre_gradient: Optional[str] = None,
    background_gradient: Optional[str] = None,
    logo: Optional[PathLike] = None,
    logo_ratio: Optional[float] = None,
    logo_padding: Optional[int] = None,
    ecc: str = "M",
    module_size: int = 10,
    margin: Optional[int] = None,
    version: Optional[Union[int, str]] = None,
    version_exact: Optional[bool] = None,
    mask: Optional[int] = None,
    boost_ecc: Optional[bool] = None,
    symbol: Optional[Symbol] = None,
    sequence: Optional[SequenceCount] = None,
    eci: Optional[Eci] = None,
    **options: Any,
) -> QRCode:
    """Makes a styled QR code of ``text`` (str as UTF-8, or bytes).

    Keywords are the ``vqr`` long options in snake case, with the same
    values: ``dots="circle"``, ``dot_gradient="linear:#4a0e4e:#8b5cf6:135"``,
    ``background="transparent"``; colours may also be (r, g, b[, a]) tuples.
    ``margin`` is the quiet zone in modules (None: 4, or 2 for Micro QR).

    The symbol:

    - ``symbol="micro"`` makes a Micro QR code (one finder pattern, M1 to
      M4: the smallest that holds the text at ``ecc``, which is L, M or Q);
      ``version="M1"`` .. ``"M4"`` asks for one (and implies Micro QR).
    - ``sequence=N`` (2 to 16) splits the text over N structured-append
      symbols, drawn side by side in order; ``sequence="auto"`` splits only
      a text that one symbol cannot hold. :func:`decode` returns each
      symbol (``Decoded.sequence``) and one joined result
      (``Decoded.merged``) when all of them are in the image.
    - ``eci="utf-8"`` puts the UTF-8 ECI designator before the data;
      ``eci="auto"`` only when the text is not ASCII. Not for Micro QR.

    Any other option of the library passes through ``**options``
    (``verify="read"``, ``png="rgba"``, ...). Values the library refuses
    raise :class:`QRError` with its message at the first render
    (``png()``, ``svg()``, ``save()``, ``matrix``, ...); wrong Python types
    and texts holding a NUL byte are refused here.
    """
    for key, value, kinds in (("symbol", symbol, (str,)), ("sequence", sequence, (int, str)),
                              ("eci", eci, (str,)), ("version", version, (int, str))):
        if value is not None and (isinstance(value, bool) or not isinstance(value, kinds)):
            names = " or ".join(k.__name__ for k in kinds)
            raise TypeError(f"make: '{key}' must be {names}, not {type(value).__name__}")
    given = dict(
        preset=preset, dots=dots, ring=ring, centre=centre, dot_color=dot_color,
        ring_color=ring_color, centre_color=centre_color, background=background,
        dot_gradient=dot_gradient, ring_gradient=ring_gradient,
        centre_gradient=centre_gradient, background_gradient=background_gradient, logo=logo,
        logo_ratio=logo_ratio, logo_padding=logo_padding, ecc=ecc, module_size=module_size,
        margin=margin, version=version, version_exact=version_exact, mask=mask,
        boost_ecc=boost_ecc, symbol=symbol, sequence=sequence, eci=eci,
    )
    given.update(options)
    return QRCode(text_bytes(text), options_dict(given))


# ---------------------------------------------------------------- payloads
def payload_text(kind: str, **fields: Any) -> str:
    """The payload text the library builds for ``kind`` ("wifi", "vcard",
    "email", "sms", "geo", "event", ...) from its fields (snake case)."""
    if not _lib.HAS_PAYLOAD:
        raise QRError("payload: this build of the library has no qr_payload")
    cap = 8192  # above the largest QR code's capacity, so never the limit
    out = ctypes.create_string_buffer(cap)
    err = err_buffer()
    n = LIB.qr_payload(kind.encode("utf-8"), options_json(options_dict(fields)), out, cap,
                       err, ERR_CAP)
    if n < 0:
        raise QRError(err_text(err, "qr_payload: failed"))
    return out.raw[:n].decode("utf-8", errors="surrogateescape")


def payload(kind: str, **fields_and_style: Any) -> QRCode:
    """A code of a payload ``kind``: keywords that are style options (see
    :func:`make`) style the code, the others are the payload's fields."""
    fields: Dict[str, Any] = {}
    style: Dict[str, Any] = {"ecc": "M", "module_size": 10}
    for key, value in fields_and_style.items():
        (style if option_name(key) in STYLE_KEYS else fields)[key] = value
    if _lib.HAS_PAYLOAD:
        text = payload_text(kind, **fields).encode("utf-8", errors="surrogateescape")
        return QRCode(text, options_dict(style))
    body = {"kind": kind, **fields}
    return QRCode(None, options_dict({**style, "payload": body}))


def wifi(ssid: str, password: Optional[str] = None, security: Optional[str] = "WPA",
         hidden: bool = False, **style: Any) -> QRCode:
    """A Wi-Fi network code (WIFI:...;;): phones offer to join it."""
    return payload("wifi", ssid=ssid, password=password, security=security,
                   hidden=True if hidden else None, **style)


def vcard(name: str, phone: Optional[Any] = None, email: Optional[Any] = None,
          **fields_and_style: Any) -> QRCode:
    """A contact card (vCard 3.0). Further fields (``org``, ``title``, ``url``,
    ``address``, ``note``, ...) and style keywords may follow."""
    return payload("vcard", name=name, phone=phone, email=email, **fields_and_style)


def email(to: str, subject: Optional[str] = None, body: Optional[str] = None,
          **style: Any) -> QRCode:
    """A mailto: link with optional subject and body."""
    return payload("email", to=to, subject=subject, body=body, **style)


def sms(phone: str, text: Optional[str] = None, **style: Any) -> QRCode:
    """An smsto: link with an optional message."""
    return payload("sms", phone=phone, text=text, **style)


def geo(lat: float, lon: float, **fields_and_style: Any) -> QRCode:
    """A geo: location (degrees)."""
    return payload("geo", lat=lat, lon=lon, **fields_and_style)


def event(title: str, start: Union[str, _dt.date], end: Optional[Union[str, _dt.date]] = None,
          location: Optional[str] = None, **fields_and_style: Any) -> QRCode:
    """A calendar event (iCalendar VEVENT). ``start`` and ``end`` are ISO 8601
    texts or ``datetime.date`` / ``datetime.datetime`` values."""
    return payload("event", title=title, start=start, end=end, location=location,
                   **fields_and_style)


# ---------------------------------------------------------------- decoding
@dataclass(frozen=True)
class Finding:
    """One check of :meth:`QRCode.check`."""

    check: str
    """"contrast", "inverted", "quiet-zone", "module-size", "finder-shapes",
    "read", "robust:downscale", "robust:blur", "robust:noise", ..."""
    level: str
    """"ok", "warn" or "fail"."""
    value: Any
    """What was measured (a ratio, a count, whether it read)."""
    advice: str


@dataclass(frozen=True)
class Report:
    """The scannability report of :meth:`QRCode.check`."""

    level: str
    """The worst finding's level: "ok", "warn" or "fail"."""
    findings: Tuple[Finding, ...]

    @property
    def ok(self) -> bool:
        return self.level == "ok"

    def __getitem__(self, check: str) -> Finding:
        """The finding of one check, by name."""
        for f in self.findings:
            if f.check == check:
                return f
        raise KeyError(check)


@dataclass(frozen=True)
class Decoded:
    """One code found in an image."""

    text: str
    """The content as text (valid UTF-8; see ``utf8``)."""
    data: bytes
    """The raw payload bytes, exact."""
    corners: Tuple[Tuple[float, float], ...]
    """Top-left, top-right, bottom-right, bottom-left, in image pixels."""
    version: int
    """1..40; for Micro QR (``symbology == "micro-qr"``) 1..4 for M1..M4;
    0 for a merged result."""
    ecc: str
    inverted: bool = False
    """Light modules on a dark background."""
    utf8: bool = True
    """False when ``text`` is not an exact rendering of ``data``."""
    symbology: str = "qr"
    """"qr", "qr-model1" or "micro-qr"."""
    sequence: Optional[Tuple[int, int, int]] = None
    """Structured append: (index, size, parity) of one symbol of a sequence,
    None when not part of one (and for the merged result)."""
    merged: int = 0
    """For the one extra result that joins a whole structured-append
    sequence (text and data of its symbols in index order, corners around
    them all): how many symbols it joins. 0 for a symbol read as it is."""
    parity: Optional[int] = None
    """The structured-append parity (of the symbol, or of the merged
    sequence), None when not part of one."""


def _sequence(seq: Any) -> Optional[Tuple[int, int, int]]:
    if not isinstance(seq, Mapping) or "index" not in seq:
        return None
    return int(seq["index"]), int(seq.get("size", 0)), int(seq.get("parity", 0))


def _merged(seq: Any) -> int:
    return int(seq.get("merged", 0)) if isinstance(seq, Mapping) else 0


def _parity(seq: Any) -> Optional[int]:
    return int(seq["parity"]) if isinstance(seq, Mapping) and "parity" in seq else None


def _decoded(items: List[Dict[str, Any]]) -> List[Decoded]:
    import base64

    found = []
    for item in items:
        found.append(Decoded(
            text=item.get("text", ""),
            data=base64.b64decode(item.get("bytes", "")),
            corners=tuple((float(x), float(y)) for x, y in item.get("corners", [])),
            version=int(item.get("version", 0)),
            ecc=str(item.get("ecc", "")),
            inverted=bool(item.get("inverted", False)),
            utf8=bool(item.get("utf8", True)),
            symbology=str(item.get("symbology", "qr")),
            sequence=_sequence(item.get("sequence")),
            merged=_merged(item.get("sequence")),
            parity=_parity(item.get("sequence")),
        ))
    return found


def _finish_read(rc: int, out: c_void_p, err: ctypes.Array, fn: str) -> List[Decoded]:
    if rc < 0:
        if out.value:
            LIB.qr_free_buffer(out)
        raise QRError(err_text(err, f"{fn}: failed"))
    return _decoded(json.loads(take_buffer(out) or b"[]"))


def _read_options(max: Optional[int], fast: bool) -> bytes:
    opts: Dict[str, Any] = {}
    if max is not None:
        opts["max"] = max
    if fast:
        opts["fast"] = True
    return options_json(opts)


def _pixels_of_pil(image: Any) -> Tuple[bytes, int, int, int]:
    if image.mode in ("1", "I", "I;16", "F"):
        image = image.convert("L")
    elif image.mode not in ("L", "RGB", "RGBA"):
        # Palette, LA, CMYK, ...: RGBA where there is transparency to keep.
        alpha = "A" in image.mode or "transparency" in image.info
        image = image.convert("RGBA" if alpha else "RGB")
    channels = {"L": 1, "RGB": 3, "RGBA": 4}[image.mode]
    width, height = image.size
    return image.tobytes(), width, height, channels


def _read_pixels(pixels: Any, width: int, height: int, stride: int,
                 channels: int, opts: bytes) -> List[Decoded]:
    out = c_void_p()
    err = err_buffer()
    rc = LIB.qr_read_pixels(pixels, width, height, stride, channels, opts, byref(out), err,
                            ERR_CAP)
    return _finish_read(rc, out, err, "qr_read_pixels")


def _decode_array(array: Any, opts: bytes) -> List[Decoded]:
    import numpy as np

    if array.dtype != np.uint8:
        raise QRError(f"decode: a numpy image must be uint8, not {array.dtype}")
    if array.ndim == 2:
        channels = 1
    elif array.ndim == 3 and array.shape[2] in (1, 3, 4):
        channels = int(array.shape[2])
    else:
        raise QRError(f"decode: a numpy image must be HxW, HxWx3 or HxWx4, not {array.shape}")
    height, width = int(array.shape[0]), int(array.shape[1])
    # Rows may be apart (a crop of a bigger image), pixels within a row not.
    packed = array.ndim == 2 and array.strides[1] == 1 or \
        array.ndim == 3 and array.strides[2] == 1 and array.strides[1] == channels
    if not packed or array.strides[0] < width * channels:
        array = np.ascontiguousarray(array)
    # `array` stays referenced until the call returns, so its memory does too.
    return _read_pixels(array.ctypes.data_as(c_void_p), width, height, int(array.strides[0]),
                        channels, opts)


def decode(source: Any, *, max: Optional[int] = None, fast: bool = False) -> List[Decoded]:
    """Every QR code in an image, in reading order (an empty list when none).

    ``source`` is a path, the bytes of an image file (PNG, JPEG, ...), a
    binary file object, a ``PIL.Image.Image`` or a numpy ``uint8`` array
    (H×W grey, H×W×3 RGB, H×W×4 RGBA; its pixels go to the library as they
    are). ``max`` limits the codes returned; ``fast`` runs the first pass only.
    """
    if not _lib.HAS_READ:
        raise QRError("decode: this build of the library has no qr_read")
    opts = _read_options(max, fast)
    np = sys.modules.get("numpy")
    if np is not None and isinstance(source, np.ndarray):
        return _decode_array(source, opts)
    pil = sys.modules.get("PIL.Image")
    if pil is not None and isinstance(source, pil.Image):
        pixels, width, height, channels = _pixels_of_pil(source)
        return _read_pixels(pixels, width, height, width * channels, channels, opts)
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            data = f.read()
    elif isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
    elif hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, bytes):
            raise TypeError("decode: the file object must be opened in binary mode")
    else:
        raise TypeError(f"decode: cannot read an image from a {type(source).__name__}")
    out = c_void_p()
    err = err_buffer()
    rc = LIB.qr_read(data, len(data), opts, byref(out), err, ERR_CAP)
    return _finish_read(rc, out, err, "qr_read")

