// qrcode_decode_grid.h: sampling a module grid through three finder centres
// and reading it as a clean image (the fallback for symbols the detector
// rejects). Reentrant: the caller owns every buffer and counter.
#pragma once

#include <cmath>
#include <vector>

#include "qrcode_decode_locator.h"
#include "qrcode_read.h"

constexpr int QR_GRID_MAX_CELLS = 177;  // version 40

// A grey buffer as the samplers see it. `flipped` when it holds 255 - grey
// (the inverted pass flips the one buffer in place).
struct qr_gray_view {
    const unsigned char *px;
    int width, height;
    bool flipped;
};

// Work done by the triple searches of one decode, and its bound: an image
// full of finder-like shapes makes many triples fit, and each fitting triple
// costs a sampled grid and a read.
struct qr_search_budget {
    long triples = 0;   // ordered triples examined
    int grids = 0;      // grids sampled and read
    int sampled_whole = 0;  // grids whose every cell was sampled (the fixed cells passed first)
    int cells_read = 0; // sampled grids handed to the codeword reader
    int max_grids = 0;  // stop once this many were read; 0 = no bound
    bool exhausted() const { return max_grids > 0 && grids >= max_grids; }
};

// The share of the two timing lines' cells (row and column 6 between the
// separators) that alternate as they must; dark(k) says whether cell k (row
// major) reads dark. A grid of the wrong version, a wrong corner or a bent
// sheet sampled flat scores about half. *cells gets the count.
template <class Dark>
double qr_timing_share(int n, Dark dark, int *cells = nullptr) {
    int good = 0, total = 0;
    for (int i = 8; i <= n - 9; ++i) {
        const bool want_dark = i % 2 == 0;
        good += dark(6 * n + i) == want_dark;
        good += dark(i * n + 6) == want_dark;
        total += 2;
    }
    if (cells) *cells = total;
    return total ? double(good) / total : 0.0;
}

// Below this share of timing cells right, a sampled grid is not worth
// decoding: its data cells are as random as its timing cells, far past what
// error correction mends.
constexpr double QR_MIN_TIMING_SHARE = 0.7;

// int(std::round(v)) without the libm call (the grid samplers round two
// coordinates per sample, and baseline x86-64 has no rounding instruction):
// the fraction of a float is exact, so the truncated value plus its
// rounded-away half is the same integer. Values outside int take the plain
// call.
inline int qr_round_to_int(float v) {
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return int(std::round(v));
    int i = int(v);
    const float f = v - float(i);
    i += (f >= 0.5f) - (f <= -0.5f);
    return i;
}

// Reads a sampled cell bitmap (cell (x, y) is bit y*size + x, LSB first,
// 1 dark) as a clean grid. 1 and the code in *out (corners in cell units,
// 0..size) when it decodes, 0 otherwise.
int qr_read_cells(const unsigned char *bits, int size, qr_decoded *out);

// The geometric tests of one ordered triple, with u = B - A and v = C - A
// (A top-left, B top-right, C bottom-left): 1 when it can be a symbol.
int qr_triple_fits(float ux, float uy, float vx, float vy);
// The version that finder spacing |u|, |v| and the middle's pixel count of A
// suggest, 1..40.
int qr_version_estimate(int inner_pixels, float lu, float lv);

enum qr_grid_sampling {
    // One point per cell centre at the integer centres, threshold mid-grey.
    QR_SAMPLE_POINT,
    // Unrounded centres, each cell the mean of four points a quarter cell
    // from its centre, thresholded between the grid's own dark and light
    // levels: small styled modules, light-on-dark colours off mid-grey.
    QR_SAMPLE_AREA,
};

// The search over ordered triples of caps[0..count) (a outer, b, c inner),
// in that order; for each triple that fits, the versions about the estimate,
// nearest first in increasing order. invert reads light-on-dark symbols.
// Each grid read is appended to out (corners in image pixels, inverted set
// from invert). With first_only the first read ends the search; otherwise
// its three patterns are marked in used (size count, may be preset) and the
// search goes on with the others. Returns how many were read.
int qr_search_grids(const qr_capstone *caps, int count, const qr_gray_view &img, bool invert,
                    qr_grid_sampling mode, bool first_only, std::vector<char> &used,
                    qr_search_budget &budget, std::vector<qr_decoded> &out);
