// qrcode_decode_locator.h: our finder-pattern locator and the grey level
// that every decoder stage uses. Reentrant: no state outside the call.
#pragma once

#include <cstdint>

// Grey level of an RGBA pixel composited over white (integer weights).
int rgba_gray_white(const unsigned char *px);

// A finder pattern as the locator reports it: the centre of its 3 x 3 middle
// in integer pixels and that middle's pixel count; fx, fy hold the same
// centre unrounded (pixel-index units; equal to x, y in a hand-made list).
struct qr_capstone {
    int32_t x, y;
    int32_t inner_pixels;
    float fx, fy;
};
constexpr int QR_MAX_CAPSTONES = 32;

// Finder patterns in a grey image (dark on light), at most max_out of them
// (and never more than QR_MAX_CAPSTONES), in the order the row scan meets
// them. Returns how many were written.
int qr_locate_capstones(const unsigned char *gray, int width, int height, qr_capstone *out,
                        int max_out);
// The same, storing at most max_out but scanning on until count_limit
// patterns were seen (or the image ends); *counted receives that number, so
// a caller learns whether an image holds more finder-like shapes than a limit
// at the cost of one scan.
int qr_locate_capstones_counted(const unsigned char *gray, int width, int height, qr_capstone *out,
                                int max_out, int count_limit, int *counted);
