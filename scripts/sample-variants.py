#!/usr/bin/python3
"""Degraded copies of sample photos, each beside its expected text, for
scripts/bench-decode.sh: half size, JPEG quality 25, turned 7 degrees,
darkened, blurred (sigma 1) and low contrast. Not part of the test suite.

    /usr/bin/python3 scripts/sample-variants.py OUT_DIR SAMPLE_DIR...
    scripts/bench-decode.sh OUT_DIR
"""
import os
import shutil
import sys

from PIL import Image, ImageEnhance, ImageFilter


def variants(im):
    w, h = im.size
    return {
        "half": im.resize((max(1, w // 2), max(1, h // 2)), Image.BILINEAR),
        "q25": im,  # saved as JPEG quality 25
        "rot7": im.rotate(7, resample=Image.BICUBIC, expand=True, fillcolor=(255, 255, 255)),
        "dark": ImageEnhance.Brightness(im).enhance(0.55),
        "blur1": im.filter(ImageFilter.GaussianBlur(1.0)),
        "lowc": ImageEnhance.Contrast(im).enhance(0.45),
    }


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for folder in argv[2:]:
        tag = os.path.basename(os.path.normpath(folder))
        for name in sorted(os.listdir(folder)):
            stem, ext = os.path.splitext(name)
            txt = os.path.join(folder, stem + ".txt")
            if ext not in (".png", ".jpg", ".gif") or not os.path.exists(txt):
                continue
            im = Image.open(os.path.join(folder, name)).convert("RGB")
            for kind, v in variants(im).items():
                base = os.path.join(out, f"{tag}_{stem.replace('#', 'n')}_{kind}")
                # Written under a temporary name and renamed, as every file here.
                target = base + (".jpg" if kind == "q25" else ".png")
                tmp = target + ".tmp"
                v.save(tmp, format="JPEG" if kind == "q25" else "PNG", **({"quality": 25} if kind == "q25" else {}))
                os.replace(tmp, target)
                shutil.copyfile(txt, base + ".txt.tmp")
                os.replace(base + ".txt.tmp", base + ".txt")


if __name__ == "__main__":
    main(sys.argv)
