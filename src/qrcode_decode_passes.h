// qrcode_decode_passes.h: the detector passes over one grey image and the
// fallbacks between them, with the bound on their work. Reentrant: the
// caller owns the image, the results and the trace.
#pragma once

#include <vector>

#include "qrcode_core.h"
#include "qrcode_read.h"

// Which pass read a code (benchmarks and tests); QR_PASS_NONE when none did.
enum qr_decode_pass : int {
    QR_PASS_NONE = 0,
    QR_PASS_NORMAL,             // detector on the grey image
    QR_PASS_FALLBACK,           // three-centre fallback on its finder patterns
    QR_PASS_INVERTED,           // detector on the inverted grey image
    QR_PASS_FALLBACK_INVERTED,  // fallback on the inverted image's patterns
    QR_PASS_AREA,               // quarter-cell probe fallback, normal patterns
    QR_PASS_AREA_INVERTED,      // the same on the inverted patterns
    QR_PASS_FIXED,              // detector, fixed threshold
    QR_PASS_HALF,               // detector, half size, global threshold
    QR_PASS_DOUBLE,             // detector, doubled pixels
    QR_PASS_PERSPECTIVE,        // perspective grid, normal patterns
    QR_PASS_PERSPECTIVE_INVERTED,  // the same on the inverted patterns
    QR_PASS_UPSCALE,            // detector, interpolated enlargement
    QR_PASS_MICRO,              // Micro QR, whole image as one clean symbol
    QR_PASS_DENOISED,           // detector, grainy image box-filtered
    QR_PASS_SHARPENED,          // detector, blurred image sharpened
    QR_PASS_MICRO_LOCATED,      // Micro QR located about a finder no code explains
    QR_PASS_COUNT
};

// Above this many finder-like patterns in a view, zxing-cpp's finder-set
// search (cubic in their number, once per detector call) would dominate:
// the detector passes over that view are left out and our bounded triple
// search reads the image instead.
constexpr int QR_DETECTOR_FINDER_LIMIT = 40;
// A view whose screen estimate (qr_screen_finders) stays at or below this
// goes to the detector before our locator counts its patterns: the estimate
// is rough, so it leaves room below the detector's limit.
constexpr float QR_SCREEN_FINDER_LIMIT = QR_DETECTOR_FINDER_LIMIT / 2;
// Finder patterns kept for our own triple search, per view.
constexpr int QR_SEARCH_CAPSTONES = 64;
// Grids sampled and read by our triple searches in one decode, at most.
constexpr int QR_SEARCH_MAX_GRIDS = 400;

struct qr_decode_opts {
    int max = 0;              // codes to return, 0 = all
    bool fast = false;        // first pass only
    bool first_only = false;  // stop at the first code, in discovery order (the process-wide API)
};

// What one decode did: for the process-wide API's pass query, and for tests
// that bound the work by counting it.
struct qr_decode_trace {
    int first_pass = QR_PASS_NONE;  // the pass that read the first code
    unsigned passes = 0;            // bit (1 << pass) for every pass that ran
    int detector_calls = 0;         // zxing-cpp reads of a whole view
    int layers = 0;                 // downscaled layers read (zxing-cpp's, built here)
    int half_views = 0;             // views located on a 2 x 2 half for the perspective grid
    int finders[2] = {0, 0};        // finder patterns counted (normal, inverted), capped at limit + 1
    bool detector_skipped = false;  // a view held too many finder patterns for the detector
    bool shape_refused = false;     // a strip too thin to hold a symbol: no pass ran
    bool uniform = false;           // one grey level throughout: no pass ran
    float screen[2] = {0, 0};       // the screen's finder estimates (normal, inverted)
    long triples = 0;               // ordered triples examined by our searches
    int grids = 0;                  // grids they sampled and read
    int cells_read = 0;             // of those, grids handed to the codeword reader
};

// A symbol is square and needs its quiet zone: a strip more than four times
// as long as it is high (or wide) whose short side is under 29 pixels (a
// version-1 symbol with a four-module quiet zone at one pixel per module)
// cannot hold one, and is refused before any pass (such strips of
// finder-like shapes cost the detector seconds).
bool qr_shape_holds_symbol(int width, int height);

// Every code in a grey image (dark on light; the buffer is flipped in place
// for the inverted passes and left flipped back). Appends to out in reading
// order (discovery order with first_only); returns the count.
int qr_decode_gray_all(unsigned char *gray, int width, int height, const qr_decode_opts &opts,
                       std::vector<qr_decoded> &out, qr_decode_trace &trace, qr_err &err);

// Sorts codes into reading order: rows top to bottom (a code whose centre
// lies within half a code's height of a row's first joins that row), left
// to right within a row.
void qr_sort_reading_order(std::vector<qr_decoded> &codes);
