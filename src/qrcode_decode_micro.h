// qrcode_decode_micro.h: Micro QR symbols located around single finder
// patterns in a grey image (rotated, scaled, blurred, styled), redrawn as
// clean symbols for zxing-cpp's pure-image Micro QR reader. Reentrant: the
// caller owns the image and the results.
#pragma once

#include <vector>

#include "qrcode_decode_locator.h"
#include "qrcode_read.h"

// Finder patterns tried per call, at most (the rest are left alone): each
// costs a geometry search and a few pure reads.
constexpr int QR_MICRO_MAX_FINDERS = 8;

// What one call did (tests bound the work by it).
struct qr_micro_stats {
    int finders = 0;  // finder patterns tried
    int coarse = 0;   // of them, past the light-square screen: searched over every turn
    int fitted = 0;   // of them, with a grid whose fixed patterns fit
    int reads = 0;    // pure images handed to the reader
    long scores = 0;  // grids scored against a template of fixed cells, in all
};

// Projective map of one symbol: cell coordinates (u, v), 0..n across, to
// image pixels (pixel i spans [i, i + 1)), about the finder's centre at
// (3.5, 3.5): with p = u - 3.5, q = v - 3.5 and d = 1 + g p + h q,
// x = cx + (p ax + q bx) / d and y = cy + (p ay + q by) / d.
struct qr_micro_grid {
    double cx = 0, cy = 0;  // the finder centre in pixels
    double ax = 0, ay = 0;  // one module along u at the finder, in pixels
    double bx = 0, by = 0;  // one module along v
    double g = 0, h = 0;    // foreshortening along u and v (0: affine)
    int n = 0;              // 11, 13, 15 or 17 (M1..M4)
    void map(double u, double v, double &x, double &y) const {
        const double p = u - 3.5, q = v - 3.5, d = 1.0 / (1.0 + g * p + h * q);
        x = cx + (p * ax + q * bx) * d;
        y = cy + (p * ay + q * by) * d;
    }
};

// Micro QR symbols around caps[0..count) whose used[i] is 0 (used may be
// empty: none used), in the grey view gray (dark on light): for each whose
// ring shows light outside it all round (others are let go before any grid
// is scored), the orientation and module size that the finder, its separator, the two
// timing patterns and the quiet zone fit best, the symbol size from the
// timing patterns, the cells sampled (five points each, a few thresholds)
// and redrawn with a quiet zone for zxing-cpp's pure reader. Appends each
// symbol read to out (corners in image pixels, inverted as given) and
// returns how many.
int qr_read_micro_located(const unsigned char *gray, int width, int height, const qr_capstone *caps,
                          int count, const std::vector<char> &used, bool inverted,
                          std::vector<qr_decoded> &out, qr_micro_stats *stats = nullptr);

// Grid m's score against the fixed cells of an n-cell symbol (0: the cells
// every size shares), sampled at the cell centres: how much lighter the
// light cells are than the dark ones, in grey levels. For tests: plain
// true works it out the plain way, the reference the fast way must match
// to the bit.
float qr_micro_fit_score(const unsigned char *gray, int width, int height, const qr_micro_grid &m, int n,
                         bool plain);

// The best grid about one finder pattern of size n (0: the size the
// timing patterns show), or false when the fixed patterns fit nowhere.
// For tests: the search that qr_read_micro_located starts from.
bool qr_micro_fit(const unsigned char *gray, int width, int height, const qr_capstone &cap,
                  qr_micro_grid &out);
