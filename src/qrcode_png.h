// qrcode_png.h: the PNG writer (qrcode_png_writer.cpp): canvas pixels to the
// bytes of a PNG file, as 8-bit RGBA or in the smallest exact colour type.
// Reentrant: reads only its arguments, reports into the caller's qr_err.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qrcode_core.h"
#include "qrcode_internal.h"

// What qr_png_encode writes. RGBA is the form the qr_encode_* functions
// promise; AUTO picks the smallest colour type that still decodes to exactly
// the RGBA pixels of the canvas (1-bit grey or palette for two colours, a
// palette up to 256, grey, grey + alpha, RGB or RGBA otherwise).
enum qr_png_mode : int {
    QR_PNG_RGBA = 0,
    QR_PNG_AUTO = 1,
};

// The writer's failure texts. Hosts match on them (they predate this
// writer), so every encoder failure reports FAILED whatever went wrong.
constexpr const char *QR_PNG_BAD_ARGS = "qr_png_write_mem: bad args";
constexpr const char *QR_PNG_FAILED = "qr_png_write_mem: stbi_write_png_to_mem failed";

// Encodes the canvas. On success returns 0 with *out a malloc'd block of
// *out_len bytes (release with free / qr_free_buffer); on failure returns -1,
// one message in err, and leaves *out and *out_len untouched.
int qr_png_encode(const qr_canvas *canvas, int mode, qr_malloc_ptr<unsigned char> *out,
                  size_t *out_len, qr_err &err);

// An image of at most 256 colours told by its rows of colour indexes, for a
// caller that knows its picture without drawing it.
struct qr_png_indexed {
    int width = 0;
    int height = 0;
    // RGBA as the canvas holds it, read as one little-endian word (red in
    // the low byte); distinct, in order of first appearance in the image.
    const uint32_t *colours = nullptr;
    int colour_count = 0;                        // 1..256
    const unsigned char *const *rows = nullptr;  // height rows of width indexes
    const uint8_t *same = nullptr;  // same[y] != 0 exactly when row y equals row y - 1
};

// Exactly the bytes qr_png_encode(canvas, QR_PNG_AUTO) writes for the canvas
// of those pixels (0, *out and *out_len set), without the canvas; -1 with
// err on failure; 1 (nothing written) when the tuning's deflater needs a
// canvas, so the caller draws one.
int qr_png_encode_indexed(const qr_png_indexed &img, qr_malloc_ptr<unsigned char> *out,
                          size_t *out_len, qr_err &err);

// qr_raster_draw then qr_png_encode(QR_PNG_AUTO), byte for byte, for a style
// that draws the plain module grid in two colours (qrcode_png_plain.cpp),
// with no canvas drawn: 0 with *out and *out_len set, -1 with err, or 1
// (nothing done) when the style or the matrix does not qualify.
int qr_png_plain_symbol(const qr_style &style, const unsigned char *modules, int n,
                        int module_size, int margin, qr_malloc_ptr<unsigned char> *out,
                        size_t *out_len, qr_err &err);

// ---------------------------------------------------------------- tuning
// The writer's choices, open so that benchmarks can compare candidates and
// tests can cover every path. QR_PNG_TUNING is what qr_png_encode uses.
enum qr_png_rows : int {
    QR_PNG_ROWS_NONE = 0,  // rows that differ from the one above go unfiltered
    QR_PNG_ROWS_SUB = 1,   // ... as differences from the pixel to the left
    QR_PNG_ROWS_UP = 2,    // ... as differences from the row above
};
enum qr_png_deflater : int {
    QR_PNG_DEFLATE_ISAL = 0,  // ISA-L's igzip (level 0..3); zlib when built without it
    QR_PNG_DEFLATE_ZLIB = 1,  // zlib (level 1..9)
    // Our own encoder (qrcode_deflate.cpp); level is its hash effort (0:
    // only the row above and the pixel and byte to the left).
    QR_PNG_DEFLATE_OWN = 2,
};
struct qr_png_tuning {
    int rows;      // qr_png_rows, for the RGBA and the 8-bit-per-sample forms
    // A row that repeats the one above: "up" zeros (false) or an unfiltered
    // copy, which a thorough deflate finds as one long match (true).
    bool copy_repeats;
    int deflater;  // qr_png_deflater
    int level;
};
struct qr_png_settings_pair {
    qr_png_tuning rgba;        // QR_PNG_RGBA
    qr_png_tuning auto_bits;   // QR_PNG_AUTO below 8 bits per pixel: small data
    qr_png_tuning auto_bytes;  // QR_PNG_AUTO at 8 bits per sample and more
};
extern const qr_png_settings_pair QR_PNG_TUNING;

// With one tuning for every form.
int qr_png_encode_with(const qr_canvas *canvas, int mode, const qr_png_tuning &tuning,
                       qr_malloc_ptr<unsigned char> *out, size_t *out_len, qr_err &err);

// True when the library was built with ISA-L (VQR_USE_ISAL).
bool qr_png_have_isal();
