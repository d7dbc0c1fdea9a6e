// qrcode_read.h: the reentrant decoder's contract: every code in an image,
// with its geometry, from pixels or from encoded image bytes.
// No process-wide state: the specified qr_decode_* shims copy the first
// result into g_result; qr_read / qr_read_pixels turn the list into JSON.
#pragma once

#include <string>
#include <vector>

#include "qrcode_core.h"

struct qr_decoded {
    std::string text;       // valid UTF-8 (converted where the charset is known)
    std::string bytes;      // the raw payload bytes, exact
    bool utf8 = true;       // false when text is not an exact rendering of bytes
    float corners[4][2] = {};  // top-left, top-right, bottom-right, bottom-left, image pixels
    int version = 0;        // 1..40 (M1..M4 as 1..4 with symbology "micro-qr")
    char ecc = 'M';         // 'L', 'M', 'Q', 'H'
    bool inverted = false;  // light modules on a dark background
    std::string symbology = "qr";  // "qr", "qr-model1", "micro-qr"
    int seq_index = -1;     // structured append: index, size, parity; -1 when none
    int seq_size = 0;
    int seq_parity = 0;
    int merged = 0;         // > 0: the joined text of a whole sequence of that many symbols
};

// Appends one merged result for every structured-append sequence whose
// symbols are all in codes (text and bytes joined in index order).
void qr_merge_sequences(std::vector<qr_decoded> &codes);

struct qr_read_opts {
    int max = 0;        // codes to return, 0 = all
    bool fast = false;  // first pass only
};

// Every distinct code in the image, in reading order (top to bottom, then
// left to right by centre). Returns the count (0 = none), or -1 with a
// message in err (bad arguments, an image that cannot be read).
// pixels: width x height, `stride` bytes per row, channels 1 (grey), 3 (RGB)
// or 4 (RGBA).
int qr_decode_pixels_all(const unsigned char *pixels, int width, int height, int stride,
                         int channels, const qr_read_opts &opts, std::vector<qr_decoded> &out,
                         qr_err &err);
// The same from an encoded image (PNG, JPEG, ... as stb_image reads).
int qr_decode_bytes_all(const unsigned char *data, size_t len, const qr_read_opts &opts,
                        std::vector<qr_decoded> &out, qr_err &err);
