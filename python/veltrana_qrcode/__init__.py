"""Styled QR codes (PNG, SVG) and a QR reader, over libveltrana_qrcode.

    >>> import veltrana_qrcode as vq
    >>> vq.make("https://example.com", preset="modern").save("code.png")
    >>> [d.text for d in vq.decode("code.png")]
    ['https://example.com']

Every function is safe to call from any number of threads: the package uses
only the library's reentrant calls (qr_make, qr_read, qr_read_pixels,
qr_payload, qr_check), and ctypes releases the GIL while they run. Batch runs on a Dask
cluster are in :mod:`veltrana_qrcode.dask`.
"""

from ._core import (
    Decoded,
    Finding,
    QRCode,
    QRError,
    Report,
    decode,
    email,
    event,
    geo,
    make,
    payload,
    payload_text,
    sms,
    vcard,
    wifi,
)
from ._lib import LIBRARY_PATH as library_path

__version__ = "1.0.0"

__all__ = [
    "Decoded", "Finding", "QRCode", "QRError", "Report", "decode", "email", "event", "geo", "make", "payload",
    "payload_text", "sms", "vcard", "wifi", "library_path",
]
