// qrcode_decode_image.h: image intake for the decoder: caller pixels or
// encoded image bytes to the one grey buffer that every pass reads.
// Reentrant: no state outside the call.
#pragma once

#include <cstddef>
#include <memory>

#include "qrcode_core.h"

struct qr_gray_image {
    std::unique_ptr<unsigned char[]> px;
    int width = 0, height = 0;
};

// Grey levels of n RGBA pixels composited over white (as rgba_gray_white),
// weighted as zxing-cpp weighs RGB and rounded, where rgba_gray_white's
// weights truncate: coloured pixels come out up to a level lighter, which
// decides codes at the edge of the detector's threshold (a purple leaf-dot
// code blurred with sigma 4 read by zxing-cpp alone, not through the
// truncated grey).
void qr_gray_from_rgba(const unsigned char *rgba, size_t n, unsigned char *gray);

// Caller pixels: width x height, stride bytes per row, channels 1 (grey),
// 3 (RGB) or 4 (RGBA, composited over white). Messages start with stage.
int qr_gray_from_pixels(const unsigned char *pixels, int width, int height, int stride,
                        int channels, const char *stage, qr_gray_image &out, qr_err &err);

// Encoded bytes (every format stb_image reads): screened, the declared size
// checked against the pixel limit and against what the bytes can hold, then
// decoded; the RGBA block is released as soon as the grey image exists.
int qr_gray_from_bytes(const unsigned char *data, size_t len, const char *stage,
                       qr_gray_image &out, qr_err &err);

// Whether an image of width x height can come out of len bytes of its
// format: uncompressed formats need their pixel bytes, run-length ones
// their packets' worth, deflate at most about 1032:1. False names a tiny
// file that declares a huge image (stb_image would zero-fill and decode it).
bool qr_image_size_plausible(const unsigned char *data, size_t len, int width, int height);
