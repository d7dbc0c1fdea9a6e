// qrcode_decode_locator.h: our finder-pattern locator and the grey level
// that every decoder stage uses. Reentrant: no state outside the call.
#pragma once

#include <cstdint>

// A pixel of alpha a composited over white, dividing by 256 (so a fully
// transparent pixel gives 254, as the grey levels always have).
inline void qr_over_white(int &r, int &g, int &b, int a) {
    if (a == 255) return;
    const int k = 255 * (255 - a);
    r = (r * a + k) >> 8;
    g = (g * a + k) >> 8;
    b = (b * a + k) >> 8;
}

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
// The same worked out plainly (a 16-bit cell a pixel, every threshold in
// 64 bits): the reference that the fast form above must match to the bit.
int qr_locate_capstones_plain(const unsigned char *gray, int width, int height, qr_capstone *out,
                              int max_out, int count_limit, int *counted);
// The locator's binarisation, one byte a pixel (1 dark, 0 light), by the
// plain form or the fast one, for the tests to compare; out holds
// width * height bytes. May throw std::bad_alloc.
void qr_locator_dark_mask(const unsigned char *gray, int width, int height, bool plain, unsigned char *out);

// Whether every grey level equals the first (true for an empty image).
bool qr_grey_uniform(const unsigned char *gray, int width, int height);

// A cheap estimate of how many finder-like patterns (dark on light) a grey
// image holds, from the rows zxing-cpp's
// finder search reads when trying harder (every third, from the third),
// with the locator's threshold along each row. Each 1:1:3:1:1 window counts
// one over its module size (a finder's 3-module stone spans about that many
// of the rows read), so the estimate errs high on busy images rather than
// low on lattices. The scan stops once the estimate passes stop_above.
float qr_screen_finders(const unsigned char *gray, int width, int height, float stop_above);
// The same estimate under one fixed threshold (dark at or below it), the
// rule of zxing-cpp's fixed-threshold binarizer.
float qr_screen_finders_fixed(const unsigned char *gray, int width, int height, int threshold, float stop_above);
// The same estimate worked out plainly, row by row: the reference that the
// fast form above must match to the bit.
float qr_screen_finders_plain(const unsigned char *gray, int width, int height, float stop_above);
