"""Shared helpers: the independent reader (ZBar's zbarimg) and small images."""

from __future__ import annotations

import base64
import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Dict, List, Sequence

import pytest

ZBARIMG = shutil.which("zbarimg")


def _data_text(data: ET.Element) -> str:
    text = (data.text or "").strip() if data.get("format") == "base64" else data.text or ""
    if data.get("format") == "base64":
        return base64.b64decode(text).decode("utf-8", errors="replace")
    return text


def _as_zbar_sees_print(path: Path, folder: Path) -> Path:
    """The image as printed on paper: transparency over white, and light
    modules on a dark background turned around (ZBar reads dark on light
    only, and takes transparent pixels for black)."""
    from PIL import Image, ImageOps, ImageStat

    image = Image.open(path).convert("RGBA")
    paper = Image.new("RGBA", image.size, (255, 255, 255, 255))
    grey = Image.alpha_composite(paper, image).convert("L")
    if ImageStat.Stat(grey).mean[0] < 128:
        grey = ImageOps.invert(grey)
    out = folder / f"{len(list(folder.iterdir()))}.png"
    grey.save(out)
    return out


def zbar_read(paths: Sequence[Path]) -> Dict[str, List[str]]:
    """Texts ZBar reads in each image file, in one zbarimg run (absolute file
    name -> texts), from the image as printed. ZBar guesses the character set
    of non-ASCII payloads, so compare ASCII texts only."""
    if not paths:
        return {}
    with tempfile.TemporaryDirectory() as tmp:
        printed = {os.path.abspath(_as_zbar_sees_print(Path(p), Path(tmp))): os.path.abspath(p)
                   for p in paths}
        read = _zbarimg(list(printed))
        return {printed[k]: v for k, v in read.items()}


def _zbarimg(paths: Sequence[str]) -> Dict[str, List[str]]:
    # zbarimg exits 4 when some file holds no code; its XML still lists them.
    # Not with the sanitizer runtimes that a sanitized build preloads into
    # this interpreter: zbarimg is not built for them.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    proc = subprocess.run([ZBARIMG, "--xml", "-q", "-Sdisable", "-Sqrcode.enable",
                           *map(str, paths)], capture_output=True, timeout=120, env=env)
    assert proc.returncode in (0, 4), proc.stderr.decode(errors="replace")
    root = ET.fromstring(proc.stdout)
    found: Dict[str, List[str]] = {os.path.abspath(p): [] for p in paths}
    for source in root.iter():
        if source.tag.endswith("source"):
            name = os.path.abspath(source.get("href", ""))
            found[name] = [_data_text(d) for d in source.iter() if d.tag.endswith("data")]
    return found


@pytest.fixture
def zbar():
    if ZBARIMG is None:
        pytest.skip("zbarimg (zbar-tools) is not installed")
    pytest.importorskip("PIL.Image")
    return zbar_read
