// qrcode_deflate.h: our own zlib-stream (RFC 1950/1951) encoder for image
// rows (qrcode_deflate.cpp), made for QR canvases: long runs, rows that
// repeat the row above. Reentrant and deterministic: reads only its
// arguments, every table it reads it has written first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Rows of equal length, each led by an optional byte (a PNG row's filter
// type), read in place: the stream is lead[0], row[0], lead[1], row[1], ...
struct qr_deflate_rows {
    const unsigned char *const *row = nullptr;  // rows pointers to row_len bytes each
    const unsigned char *lead = nullptr;        // rows bytes, one before each row; NULL: none
    size_t row_len = 0;                         // bytes per row, at least 1
    size_t rows = 0;
    // repeat[y] != 0 promises that row y and its lead byte equal row y - 1's
    // (y >= 1): such a row costs a few tokens and no compare, but is read
    // all the same (as the row above the next one). NULL: none known.
    const uint8_t *repeat = nullptr;
    size_t bpp = 1;  // distance to the same sample of the pixel to the left, 1..8
    // 0: matches only at the row above and the pixel to the left; n > 0:
    // also earlier data through a hash, walking up to n
    // candidates (with a one-step lazy choice from 8 on).
    int effort = 0;
};

// Appends the zlib stream of all the rows to out. False only when the input
// is malformed (row_len 0, bpp outside 1..8) or memory runs out (bad_alloc
// is caught); out is then left with whatever had been appended.
bool qr_deflate_zlib(const qr_deflate_rows &in, std::vector<unsigned char> &out);

// adler32 of n bytes continuing from `adler` (1 for a new stream).
uint32_t qr_adler32(uint32_t adler, const unsigned char *p, size_t n);
