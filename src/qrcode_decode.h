// qrcode_decode.h: the process-wide decode layer: the result buffer that
// qr_decode_from_file / qr_decode_from_memory return, the pass query, and
// the internal calls over RGBA pixels that keep the old contract (result in
// g_result, message in qr_last_error). Everything here takes the API lock
// or runs under it; the reentrant core is in qrcode_read.h and the stage
// headers.
#pragma once

#include "qrcode_decode_grid.h"
#include "qrcode_decode_locator.h"
#include "qrcode_decode_passes.h"

constexpr int QR_RESULT_MAX = 8896;
extern char g_result[QR_RESULT_MAX + 1];

// Largest image (width x height) that the decoder and the logo reader accept.
// The declared size is checked before any pixel is decoded, so a hostile
// header cannot make the library allocate gigabytes. 8192 x 8192.
constexpr long long QR_MAX_INPUT_PIXELS = 8192LL * 8192LL;

// The whole decode of RGBA pixels: 1 with the first code's payload in
// g_result, or -1 with the message set.
int qr_decode_run_rgba(const unsigned char *rgba, int width, int height);
const char *qr_decode_result();
// Which pass of the last qr_decode_run_rgba read the code (QR_PASS_NONE
// after a failure).
int qr_decode_last_pass();

// The clean-grid reader and the three-centre fallbacks with the old result
// rule (1 and the payload in g_result), over RGBA pixels. The reentrant
// forms are qr_read_cells and qr_search_grids.
int qr_decode_cells(const unsigned char *bits, int size);
int try_decode_centers(const qr_capstone *caps, int count, const unsigned char *rgba, int width,
                       int height, int invert);
int qr_decode_centers_area(const qr_capstone *caps, int count, const unsigned char *rgba,
                           int width, int height, int invert);
