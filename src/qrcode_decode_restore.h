// qrcode_decode_restore.h: restored views of a grey image for the decoder's
// last detector passes (a box-filtered copy of a grainy image, a sharpened
// copy of a blurred one) and the cheap measures that tell when either can
// help. Pure functions over caller buffers.
#pragma once

#include <vector>

#include "qrcode_decode_locator.h"

// Grain: the median of |g(x-1) - 2 g(x) + g(x+1)| over every fourth row.
// Flat areas and clean edges give 0 at most pixels; pixel noise of standard
// deviation s gives about 1.65 s.
int qr_noise_level(const unsigned char *gray, int width, int height);

// How much of the image changes from dark to light within one pixel: the
// share of horizontally neighbouring pixels (every fourth row) that lie on
// opposite sides of the middle third between its dark and light levels
// (5th and 95th percentiles). Modules of a pixel or so give 0.2 and more, a
// blurred or smooth image next to nothing; 0 for an image without contrast.
float qr_fine_detail(const unsigned char *gray, int width, int height);

// How sharp the finder patterns are: for each of the first few patterns,
// the contrast between its light ring (1.5 to 2.5 modules out) and its dark
// ring (2.5 to 3.5 modules) along four directions, over the image's own
// contrast (its 5th to 95th percentile). About 1 for a sharp print; a blur
// whose sigma is half a module brings it to about 0.5. The median over the
// patterns measured, or -1 when none could be. flipped: the buffer holds
// 255 - grey and the patterns were found there.
float qr_finder_sharpness(const unsigned char *gray, int width, int height, const qr_capstone *caps,
                          int count, bool flipped);

// Mean of the (2r + 1) x (2r + 1) square about each pixel (edges repeat),
// rounded; out holds width x height.
void qr_box_filter(const unsigned char *gray, int width, int height, int r, unsigned char *out);

// Unsharp mask: g + k (g - box_r(g)), clamped to 0..255.
void qr_unsharp(const unsigned char *gray, int width, int height, int r, int k, unsigned char *out);

// A finder pattern's module size in pixels, from its middle's pixel count.
float qr_capstone_module(const qr_capstone &c);
