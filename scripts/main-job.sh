#!/usr/bin/env bash
# The main job: with the vqr built in BUILD_DIR, write a styled PNG and SVG and a
# default-style PNG of one text into OUT_DIR, then decode the styled PNG back
# and fail unless it gives the same text.
#   usage: scripts/main-job.sh BUILD_DIR OUT_DIR [TEXT]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR [TEXT]" >&2
  exit 2
fi
build=$1
out=$2
text=${3:-https://example.com/veltrana-qrcode}
vqr="$build/cli/vqr"
if [ ! -x "$vqr" ]; then
  echo "main job: $vqr not found; build first (cmake --build $build)" >&2
  exit 1
fi
mkdir -p "$out"

"$vqr" encode "$text" --preset modern -o "$out/modern.png"
"$vqr" encode "$text" --preset modern -o "$out/modern.svg"
"$vqr" encode "$text" -o "$out/default.png"

decoded=$("$vqr" decode "$out/modern.png")
if [ "$decoded" != "$text" ]; then
  echo "main job: $out/modern.png decoded to '$decoded', expected '$text'" >&2
  exit 1
fi
decoded_default=$("$vqr" decode "$out/default.png")
if [ "$decoded_default" != "$text" ]; then
  echo "main job: $out/default.png decoded to '$decoded_default', expected '$text'" >&2
  exit 1
fi
echo "wrote $out/modern.png, $out/modern.svg, $out/default.png"
echo "decoded: $decoded"
