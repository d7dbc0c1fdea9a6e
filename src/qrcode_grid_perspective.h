// qrcode_grid_perspective.h: a grid reader that follows perspective. From
// three finder centres it builds a projective map from cell coordinates to
// pixels, refines it on the alignment patterns it finds in the grey image,
// samples every cell through it and hands the cell grid (or a rectified
// image) to a reader given by the caller. Pure functions of their arguments.
#pragma once

#include <functional>

#include "qrcode_internal.h"
#include "qrcode_upscale.h"

struct qr_pt {
    double x = 0, y = 0;
};

// Cell coordinates (u, v) to pixels: x = (m0 u + m1 v + m2) / (m6 u + m7 v + 1),
// y = (m3 u + m4 v + m5) / (m6 u + m7 v + 1). Cell (i, j) spans [i, i+1) x [j, j+1).
struct qr_homography {
    double m[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    qr_pt map(double u, double v) const;
};

// The least-squares homography through n >= 4 point pairs (exact for 4).
// false when the points are degenerate (three in a line, repeated).
bool qr_homography_fit(const qr_pt *cells, const qr_pt *pixels, int n, qr_homography &out);

// Alignment pattern centres (module indices) of a version; returns how many
// per side (0 for version 1).
int qr_alignment_positions(int version, int *pos);

// A map for one symbol: the homography, and for symbols with an alignment
// lattice the offsets found at each lattice point, blended between them so
// that the grid follows a bent sheet (piecewise mode).
struct qr_grid_map {
    int n = 0;  // cells per side
    qr_homography h;
    int lattice = 0;  // alignment positions per side, 0 when none
    int pos[7] = {};
    qr_pt corr[7][7] = {};  // pixel offset from h at lattice point (i, j)
    bool piecewise = false;
    // Past the lattice's outer points the blend is carried on linearly
    // (a grown lattice, whose points are all trusted) rather than held.
    bool extrapolate = false;
    int found = 0;  // alignment patterns found and used
    qr_pt map(double u, double v) const;
};

// How the map starts before the alignment patterns refine it.
enum class qr_grid_start {
    parallelogram,  // the fourth corner at B + C - A (an affine map)
    finder_sizes,   // foreshortening from the three finders' sizes
};

// The map of a version-`version` symbol whose finder centres are A (top
// left), B (top right) and C (bottom left), pixel coordinates, with module
// sizes sa, sb, sc (pixels) measured at each, its fourth corner placed by the
// bottom-right alignment pattern when one is found (out.found 1). false when
// no plausible map.
// use_alignment false keeps the start's map as it is (symbols without
// alignment patterns: QR Model 1).
bool qr_grid_map_fit(const unsigned char *gray, int w, int h, qr_pt A, qr_pt B, qr_pt C, double sa,
                     double sb, double sc, int version, qr_grid_start start, qr_grid_map &out,
                     bool use_alignment = true);

// For symbols with three or more alignment patterns a side: every pattern
// searched near where out puts it, the homography fitted to all found and
// the offsets left at each kept for piecewise mode. false when none.
bool qr_grid_map_refine(const unsigned char *gray, int w, int h, qr_pt A, qr_pt B, qr_pt C,
                        double module, qr_grid_map &out);

// What growing a lattice did: patterns found, and for each point tried its
// best and second-best correlations, the spread against the contrast, and
// whether it was taken.
struct qr_lattice_try {
    int i, j;
    double best, second, spread;
    bool accepted;
};
struct qr_lattice_stats {
    int found = 0;
    int trace_count = 0;
    qr_lattice_try trace[64];
};
// A pattern is taken when its correlation with the template reaches the
// first, beats everything more than a module away by the second, and its
// grey levels spread by the third share of the contrast near the finder.
constexpr double QR_LATTICE_MIN_NCC = 0.35;
constexpr double QR_LATTICE_MIN_MARGIN = 0.15;
constexpr double QR_LATTICE_MIN_SPREAD = 0.15;

// The alignment lattice grown from the finder corners outwards: each
// pattern is looked for where its placed neighbours put it (not where the
// homography does), within two modules, and taken only when it clearly
// beats its surroundings; a point not taken keeps its prediction. The
// offsets from out.h go to out.corr for piecewise mode. false when no
// pattern was found or the version has fewer than three a side.
bool qr_grid_map_grow(const unsigned char *gray, int w, int h, qr_pt A, qr_pt B, qr_pt C, double module,
                      qr_grid_map &out, qr_lattice_stats *stats = nullptr);

// The version that the version-information blocks (beside the top-right
// and bottom-left finders) spell when read through m: the nearest of the
// 34 codewords within three bits, 0 when neither block is that near (or m
// is below version 7). A map of the wrong size puts the blocks elsewhere,
// so a version that reads back as itself is very likely the symbol's.
int qr_version_info_through(const unsigned char *gray, int w, int h, const qr_grid_map &m);

// The mean grey level of each cell (n * n bytes, row-major), from five
// points per cell; points outside the image read 255.
void qr_grid_levels(const unsigned char *gray, int w, int h, const qr_grid_map &m,
                    unsigned char *levels);

// A cell bitmap from levels (bit y*n + x, LSB first, 1 dark); variant 0 is
// Otsu's threshold over the levels, 1 and 2 that threshold moved down / up,
// 3 a local threshold (each cell against the cells around it). Variants
// past the last return false.
bool qr_grid_threshold(const unsigned char *levels, int n, int variant, unsigned char *bits);
constexpr int QR_GRID_THRESHOLD_VARIANTS = 4;

// The grey image through the map, `ppm` pixels per module with `quiet`
// light modules around: the symbol squared up for the normal detector.
// The search below rectifies at these.
constexpr int QR_RECTIFY_PPM = 8;
constexpr int QR_RECTIFY_QUIET = 4;
qr_grey_image qr_grid_rectify(const unsigned char *gray, int w, int h, const qr_grid_map &m,
                              int ppm, int quiet);

// Callers' readers: a cell bitmap of side n, and a rectified grey image.
// Each returns true when it read a code (and keeps the result itself).
using qr_cells_reader = std::function<bool(const unsigned char *bits, int n)>;
using qr_image_reader = std::function<bool(const qr_grey_image &img)>;

// What one search did, for tests and the bounds on its work.
struct qr_perspective_stats {
    int triples = 0;   // ordered finder triples that passed the geometric test
    int maps = 0;      // maps built
    int timed = 0;     // maps whose timing lines alternate well enough to decode
    int grids = 0;     // cell bitmaps handed to the cell reader
    int images = 0;    // rectified images handed to the image reader
    int version = 0;   // of the map that read, 0 when none
    bool piecewise = false;
    bool grown = false;  // read through a grown lattice
    int grows = 0;       // lattices grown
    int aligned = 0;   // alignment patterns that map used
    bool model1 = false;  // read by read_model1
    qr_grid_map map;   // the map that read (cell units to image pixels)
};

// The search: plausible ordered triples of caps (at most a few, nearest
// versions first), each map tried by the cell reader on each threshold
// variant and, when read_image is set, its rectified image once. Returns 1
// when a reader read a code, 0 otherwise.
// read_model1, when set, also gets each version up to 14 sampled through
// the parallelogram map without alignment patterns (QR Model 1 has none).
int qr_read_perspective(const unsigned char *gray, int w, int h, const qr_capstone *caps, int count,
                        const qr_cells_reader &read_cells, const qr_image_reader &read_image,
                        qr_perspective_stats *stats = nullptr,
                        const qr_cells_reader &read_model1 = {});
