"""Shared helpers: the independent reader (ZBar's zbarimg) and small images."""

from __future__ import annotations

import base64
import os
import shutil
import subprocess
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


def zbar_read(paths: Sequence[Path]) -> Dict[str, List[str]]:
    """Texts ZBar reads in each file, in one zbarimg run (absolute file name ->
    texts). ZBar guesses the character set of non-ASCII payloads, so compare
    ASCII texts only."""
    if not paths:
        return {}
    # zbarimg exits 4 when some file holds no code; its XML still lists them.
    proc = subprocess.run([ZBARIMG, "--xml", "-q", "-Sdisable", "-Sqrcode.enable",
                           *map(str, paths)], capture_output=True, timeout=120)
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
    return zbar_read
