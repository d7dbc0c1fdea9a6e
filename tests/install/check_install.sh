#!/usr/bin/env bash
# usage: check_install.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build="$1"
consumer="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/veltrana_qrcode.h"
libdir="$(dirname "$(find "$prefix" -name 'libveltrana_qrcode.so.1' | head -n1)")"
test -n "$libdir"
test -L "$libdir/libveltrana_qrcode.so"

# A sanitizer build of the library needs its runtime first in the host too.
san=""
if readelf -d "$libdir/libveltrana_qrcode.so.1" | grep -q 'libasan'; then
  san="-fsanitize=address,undefined"
fi

# find_package(veltrana_qrcode)
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$san" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
out="$(LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer" HELLO)"
[ "$out" = "version 1" ] || { echo "find_package consumer printed: $out" >&2; exit 1; }

# pkg-config veltrana_qrcode
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror $san -o "$work/pc-consumer" "$consumer/main.c" $(pkg-config --cflags --libs veltrana_qrcode)
out="$(LD_LIBRARY_PATH="$libdir" "$work/pc-consumer" HELLO)"
[ "$out" = "version 1" ] || { echo "pkg-config consumer printed: $out" >&2; exit 1; }
echo "install: header, library, CMake package and pkg-config file work"
