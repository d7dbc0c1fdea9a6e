// Dot figure selection, the neighbour lookup and the two shape samplers.
// Expected alphas are worked out from the coverage rule (reach + 0.5, clamped,
// times 255, +0.5, truncated) at the pixel centres a driver samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qrcode_internal.h"

namespace {

using grid = std::vector<int>;  // alphas, row by row

// ---------------------------------------------------------------- helpers

// The neighbour mask handed to the sampler by the tests below.
int g_fake_mask = 0;

// Builds an element whose unset fields are zero. With a null fill the colour tests expect the
// element's own color to be used. The element keeps only the pointer, so a fill passed here must
// outlive it. The finder tests reuse shape to carry a ring or centre style.
qr_element solid_element(int shape, const qr_fill *fill = nullptr, qr_rgb color = {20, 40, 60}) {
    qr_element e{};
    e.shape = shape;
    e.fill = fill;
    e.color = color;
    return e;
}

// Alphas of one data module of m x m pixels, sampled as the render driver does.
grid module_alphas(int style, int mask, int m) {
    // The element has no fill, so the pixel position and the 21 * m box passed below cannot change
    // the result; only u, v, the mask and the module size matter for the alpha.
    const qr_element elem = solid_element(style);
    grid out;
    for (int py = 0; py < m; ++py)
        for (int px = 0; px < m; ++px) {
            // The nonzero start values make a sampler that forgets to write its output visible: a
            // stale alpha of 4 would end up in the grid.
            unsigned char s[4] = {1, 2, 3, 4};
            // Position of the pixel centre inside the module, from 0 to 1. At m = 4 the four
            // columns sit at 0.125, 0.375, 0.625 and 0.875; these are the numbers behind the size
            // 4 tables.
            const float u = (px + 0.5f) / m;
            const float v = (py + 0.5f) / m;
            qr_shape_sample(&elem, mask, px, py, 0, 0, u, v, float(m), 21 * m, 21 * m, s);
            out.push_back(s[3]);
        }
    return out;
}

// Plain forwarder to module_alphas; the mask is already an ordinary argument there, so both give
// identical grids.
grid module_alphas_mask(int style, int mask, int m) { return module_alphas(style, mask, m); }

// Alphas of a finder part's box (7 modules for the ring, 3 for the centre).
grid box_alphas(int part, int style, int m) {
    // Part 0 is the ring and spans 7 modules; other values are treated as the centre with 3. The
    // returned grid is side * side entries, so callers must index it with the same n * m.
    const int n = part == 0 ? 7 : 3;
    const int side = n * m;
    const qr_element elem = solid_element(style);
    grid out;
    for (int py = 0; py < side; ++py)
        for (int px = 0; px < side; ++px) {
            unsigned char s[4] = {1, 2, 3, 4};
            // Unlike the data modules, finder positions are in module units over the whole box: 0
            // to 7 for the ring, 0 to 3 for the centre. At m = 1 the ring's pixel centres are 0.5,
            // 1.5 and so on up to 6.5.
            const float u = ((px + 0.5f) / side) * n;
            const float v = ((py + 0.5f) / side) * n;
            qr_corner_sample(part, &elem, px, py, 0, 0, u, v, float(m), side, side, s);
            out.push_back(s[3]);
        }
    return out;
}

// Takes pixels (k, k) from the top-left corner. Nothing is bounds-checked, so count must not
// exceed side; the callers pass side / 2 + 1, which reaches the middle and, for an even side, one
// pixel past it.
grid diagonal(const grid &g, int side, int count) {
    grid d;
    for (int k = 0; k < count; ++k) d.push_back(g[k * side + k]);
    return d;
}

// Walks down one column from the top row. The stride is the full side, so side must be the width
// the grid was built with, and count may be at most side.
grid column(const grid &g, int side, int col, int count) {
    grid c;
    for (int k = 0; k < count; ++k) c.push_back(g[k * side + col]);
    return c;
}

// Copies the half-open range of one row, so r must be below the number of rows.
grid row(const grid &g, int side, int r) {
    return grid(g.begin() + r * side, g.begin() + (r + 1) * side);
}

// Parentheses are needed here: grid{count, value} would make a two-element list instead of count
// copies of value.
grid filled(int count, int value) { return grid(count, value); }

// A module matrix for the lookup tests.
class ModuleState : public ::testing::Test {
  protected:
    // Copies the matrix, so a test may pass a local or a temporary. m must hold n * n bytes in row
    // order. Call this before mask_at, since until then the matrix is empty and its side is 0.
    void use(const std::vector<unsigned char> &m, int n) {
        matrix_ = m;
        n_ = n;
    }
    // Goes straight to the real lookup with the stored matrix. The order is row first, then
    // column, the reverse of the x, y order used by the samplers.
    int mask_at(int row, int col) const { return qr_module_neighbors(matrix_.data(), n_, row, col); }

  private:
    // Owned copy that keeps the pointer given to qr_module_neighbors valid for the whole test.
    std::vector<unsigned char> matrix_;
    int n_ = 0;
};

// ---------------------------------------------------------------- figure selection

// Figure constructors for the expected table.
constexpr qr_dot_figure SQ{QR_FIGURE_SQUARE, 0.5f, 0, 0, 0};
// The initialisers run kind, radius, cx, cy, variant. Fields a figure has no use for are still
// expected to be 0, because expect_figure compares all five.
constexpr qr_dot_figure CI{QR_FIGURE_CIRCLE, 0.5f, 0, 0, 0};
// A leaf shares the square kind and differs from SQ only in variant, so code that looks at kind
// alone would draw a lone leaf as a plain square.
constexpr qr_dot_figure LEAF{QR_FIGURE_SQUARE, 0.5f, 0, 0, QR_FIGURE_LEAF_MARK};
// cx and cy name the quadrant that is rounded, with 0 for left or top and 1 for right or bottom.
// rc(1, 1) therefore rounds the bottom-right quadrant and leaves the other three full.
constexpr qr_dot_figure rc(int cx, int cy) { return {QR_FIGURE_ROUNDED_CORNER, 0.5f, cx, cy, 0}; }
// variant tells where the single neighbour lies, clockwise from the top: 0 up, 1 right, 2 down, 3
// left. The opposite half is the rounded one, so end(0) rounds the bottom.
constexpr qr_dot_figure end(int variant) { return {QR_FIGURE_ROUNDED_END, 0.5f, 0, 0, variant}; }
// Here cx and cy are the disc's centre, not the rounded quadrant as in rc. qd(0, 0) is centred on
// the module's top-left corner and so curves away at the bottom right, the same side as rc(1, 1).
constexpr qr_dot_figure qd(int cx, int cy) { return {QR_FIGURE_QUARTER_DISC, 1.0f, cx, cy, 0}; }

// Masks: 1 left, 2 up, 4 right, 8 down.
//                           0     1L       2U       3UL      4R       5LR 6UR      7   8D       9LD      10UD 11  12RD     13  14  15
const qr_dot_figure kSquare[16] = {SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ, SQ};
// Indexed by mask. No neighbour gives a circle, one gives an end, and two that meet at a right
// angle round the outer corner: mask 3 (left and up) gives rc(1, 1). Straight pairs, masks 5 and
// 10, and three or more neighbours stay square so that runs join without gaps.
const qr_dot_figure kRounded[16] = {CI, end(3), end(0), rc(1, 1), end(1), SQ, rc(0, 1), SQ,
                                    end(2), rc(1, 0), SQ, SQ, rc(0, 0), SQ, SQ, SQ};
// The circle style ignores its neighbours, so adjacent circles do not merge.
const qr_dot_figure kCircle[16] = {CI, CI, CI, CI, CI, CI, CI, CI, CI, CI, CI, CI, CI, CI, CI, CI};
// Masks made only of left and up (1, 2, 3) round the bottom right; masks made only of right and
// down (4, 8, 12) round the top left. A mask that mixes the two groups is square, which includes
// the bends 6 and 9 that the rounded style would round.
const qr_dot_figure kLeaf[16] = {LEAF, rc(1, 1), rc(1, 1), rc(1, 1), rc(0, 0), SQ, SQ, SQ,
                                 rc(0, 0), SQ, SQ, SQ, rc(0, 0), SQ, SQ, SQ};
// Same grouping as kLeaf, with a quarter disc in place of the small rounding. The coordinates flip
// because qd names the centre: rc(1, 1) becomes qd(0, 0).
const qr_dot_figure kLeafLarge[16] = {LEAF, qd(0, 0), qd(0, 0), qd(0, 0), qd(1, 1), SQ, SQ, SQ,
                                      qd(1, 1), SQ, SQ, SQ, qd(1, 1), SQ, SQ, SQ};
// A bend puts the disc's centre in the corner between its two neighbours, so mask 6 (up and right)
// gives qd(1, 0). A single neighbour borrows the disc of one bend that contains it: 1 matches 9, 2
// matches 3, 4 matches 6 and 8 matches 12.
const qr_dot_figure kRoundedLarge[16] = {CI, qd(0, 1), qd(0, 0), qd(0, 0), qd(1, 0), SQ, qd(1, 0), SQ,
                                         qd(1, 1), qd(0, 1), SQ, SQ, qd(1, 1), SQ, SQ, SQ};

// Compares field by field so that a failure names the field. Exact equality on radius works
// because 0.5 and 1.0 have exact float values. The checks are non-fatal, so one wrong figure can
// report several fields.
void expect_figure(const qr_dot_figure &want, const qr_dot_figure &got) {
    EXPECT_EQ(want.kind, got.kind);
    EXPECT_EQ(want.radius, got.radius);
    EXPECT_EQ(want.cx, got.cx);
    EXPECT_EQ(want.cy, got.cy);
    EXPECT_EQ(want.variant, got.variant);
}

TEST(DotFigure, EveryStyleAndMask) {
    // The last three rows pin the fallback: a style below 0 or above 5 selects the square for each
    // of the 16 masks instead of reading outside the figure table.
    const std::pair<int, const qr_dot_figure *> styles[] = {
        {QR_DOT_SQUARE, kSquare},   {QR_DOT_ROUNDED, kRounded},       {QR_DOT_CIRCLE, kCircle},
        {QR_DOT_LEAF, kLeaf},       {QR_DOT_LEAF_LARGE, kLeafLarge},  {QR_DOT_ROUNDED_LARGE, kRoundedLarge},
        {-1, kSquare},              {6, kSquare},                     {1000, kSquare},
    };
    for (const auto &[style, table] : styles)
        for (int mask = 0; mask < 16; ++mask) {
            SCOPED_TRACE("style " + std::to_string(style) + " mask " + std::to_string(mask));
            qr_dot_figure fig;
            std::memset(&fig, 0x5A, sizeof fig);  // every field must be written
            // The function returns the pointer it was given, which lets callers use the filled
            // figure directly in an expression.
            EXPECT_EQ(&fig, select_dot_figure(&fig, style, mask));
            expect_figure(table[mask], fig);
        }
}

// Only the low four bits count: 16 acts as 0, 0x13 as 3, 0x7C as 12 and -1 as 15. Without the
// masking, such values would index past the 16 entries of a style.
TEST(DotFigure, BitsAboveTheFourNeighboursAreIgnored) {
    for (int style = 0; style <= 5; ++style)
        for (int mask : {16, 0x13, 0x7C, -1}) {
            SCOPED_TRACE(std::to_string(style) + " " + std::to_string(mask));
            qr_dot_figure got, want;
            select_dot_figure(&got, style, mask);
            select_dot_figure(&want, style, mask & 15);
            expect_figure(want, got);
        }
}

TEST(DotFigure, StyleEnumValues) {
    // The figure table is indexed by these numbers; presets and the SVG builder share them.
    EXPECT_EQ(0, QR_DOT_SQUARE);
    EXPECT_EQ(1, QR_DOT_ROUNDED);
    EXPECT_EQ(2, QR_DOT_CIRCLE);
    EXPECT_EQ(3, QR_DOT_LEAF);
    EXPECT_EQ(4, QR_DOT_LEAF_LARGE);
    EXPECT_EQ(5, QR_DOT_ROUNDED_LARGE);
}

// ---------------------------------------------------------------- neighbour lookup

TEST_F(ModuleState, LookupAtTheMatrixBorders) {
    // 3 x 3, all dark except the centre; (1, 0) holds 7 to see the byte itself.
    const std::vector<unsigned char> m = {1, 1, 1,  //
                                          7, 0, 1,  //
                                          1, 1, 1};
    use(m, 3);
    struct Case {
        int row, col, dx, dy, want;
    };
    // want is the byte expected at the target cell, or 0 outside the matrix. The wrap cases target
    // cells whose flat index hits a dark byte: for (0, 2) stepping right, 0 * 3 + 3 = 3 is the
    // cell holding 7, so a lookup without a column check would report a neighbour.
    const Case cases[] = {
        {0, 0, -1, 0, 0}, {0, 0, 0, -1, 0}, {0, 0, 1, 0, 1},  {0, 0, 0, 1, 7},
        {2, 2, 1, 0, 0},  {2, 2, 0, 1, 0},  {2, 2, -1, 0, 1}, {2, 2, 0, -1, 1},
        {1, 1, 0, 0, 0},  {1, 1, -1, 0, 7},
        // One past the last column must not wrap into the next row's first module.
        {0, 2, 1, 0, 0},
        // One before the first column must not wrap into the previous row's last.
        {1, 0, -1, 0, 0}, {2, 0, -1, 0, 0},
        {0, 1, 0, -1, 0}, {2, 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " col " + std::to_string(c.col) + " d (" +
                     std::to_string(c.dx) + "," + std::to_string(c.dy) + ")");
        // Turns the step into the matching mask bit. Each case moves along one axis only, so the
        // order of the tests does not matter; a zero step leaves 0.
        const int bit = c.dx < 0 ? QR_NEIGHBOR_LEFT : c.dy < 0 ? QR_NEIGHBOR_UP
                        : c.dx > 0 ? QR_NEIGHBOR_RIGHT : c.dy > 0 ? QR_NEIGHBOR_DOWN : 0;
        if (bit == 0) continue;  // the module itself is not a neighbour
        // The mask carries one bit per neighbour and not the byte itself, so the test can only
        // check zero against nonzero. The cell with 7 shows that a dark module need not be stored
        // as 1.
        EXPECT_EQ(c.want != 0, (mask_at(c.row, c.col) & bit) != 0);
    }
}

TEST_F(ModuleState, MaskFromTheMatrix) {
    // Every module dark: corners see two neighbours, edges three, the centre four.
    const std::vector<unsigned char> m(9, 1);
    use(m, 3);
    // Rows and columns match the matrix. The top-left module has nothing to its left or above,
    // leaving right and down, 4 | 8 = 12.
    const int want[3][3] = {{4 | 8, 1 | 4 | 8, 1 | 8}, {2 | 4 | 8, 15, 1 | 2 | 8}, {2 | 4, 1 | 2 | 4, 1 | 2}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(want[r][c], mask_at(r, c)) << r << "," << c;
        }
}

// A null matrix is accepted and gives mask 0 without being read, so the rounded styles draw
// separate dots. The second check follows that mask through the sampler.
TEST(NeighborMask, NullMatrixIsLone) {
    EXPECT_EQ(0, qr_module_neighbors(nullptr, 3, 1, 1));
    EXPECT_EQ(module_alphas(QR_DOT_ROUNDED, 0, 4), module_alphas(QR_DOT_ROUNDED, qr_module_neighbors(nullptr, 3, 1, 1), 4));
}

// ---------------------------------------------------------------- data module alphas

// Circle of radius 0.5 at module sizes 1 to 4.
const grid kCircle1 = {255};
// Each pixel centre is 0.25 off in both axes, 0.3536 from the middle. Reach is (0.5 - 0.3536) * 2
// = 0.293, coverage 0.793, alpha 202.
const grid kCircle2 = {202, 202, 202, 202};
// The corner pixel is 0.4714 from the middle: (0.5 - 0.4714) * 3 = 0.086, coverage 0.586, alpha
// 149. The edge pixels are 0.3333 away, which gives exactly full coverage.
const grid kCircle3 = {149, 255, 149, 255, 255, 255, 149, 255, 149};
// Corner pixel: distance 0.530, reach -0.121, coverage 0.379, alpha 97. Its neighbour along the
// edge: distance 0.395, reach 0.419, coverage 0.919, alpha 234. These two values recur in each
// size 4 figure with a radius of 0.5.
const grid kCircle4 = {97, 234, 234, 97, 234, 255, 255, 234, 234, 255, 255, 234, 97, 234, 234, 97};

// want must hold m * m alphas in row order; a wrong length fails the vector comparison as well.
struct DotCase {
    const char *what;
    int style, mask, m;
    grid want;
};

TEST(DotAlpha, FiguresAtModuleSizesOneToFour) {
    // For the quarter disc, distance is taken from the corner and the radius is 1. At size 1 the
    // one pixel is 0.707 away, so coverage is 0.293 + 0.5 and alpha 202. At size 4, pixel (3, 2)
    // is at (0.875, 0.625), 1.075 away: (1 - 1.075) * 4 + 0.5 = 0.199, alpha 51.
    const DotCase cases[] = {
        {"circle", QR_DOT_CIRCLE, 0, 1, kCircle1},
        {"circle", QR_DOT_CIRCLE, 0, 2, kCircle2},
        {"circle", QR_DOT_CIRCLE, 0, 3, kCircle3},
        {"circle", QR_DOT_CIRCLE, 15, 4, kCircle4},
        {"lone rounded", QR_DOT_ROUNDED, 0, 4, kCircle4},
        {"lone rounded large", QR_DOT_ROUNDED_LARGE, 0, 3, kCircle3},
        // Rounded bottom-right quadrant (bend up and left).
        {"corner br", QR_DOT_ROUNDED, 3, 1, {255}},
        {"corner br", QR_DOT_ROUNDED, 3, 2, {255, 255, 255, 202}},
        {"corner br", QR_DOT_ROUNDED, 3, 3, {255, 255, 255, 255, 255, 255, 255, 255, 149}},
        {"corner br", QR_DOT_ROUNDED, 3, 4,
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 234, 255, 255, 234, 97}},
        {"corner tl (leaf run start)", QR_DOT_LEAF, 4, 4,
         {97, 234, 255, 255, 234, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"corner tr (bend down-left)", QR_DOT_ROUNDED, 9, 4,
         {255, 255, 234, 97, 255, 255, 255, 234, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"corner bl (bend up-right)", QR_DOT_ROUNDED, 6, 3, {255, 255, 255, 255, 255, 255, 149, 255, 255}},
        // Rounded ends: the half away from the single neighbour.
        {"end up: bottom half", QR_DOT_ROUNDED, 2, 2, {255, 255, 202, 202}},
        {"end up: bottom half", QR_DOT_ROUNDED, 2, 3, {255, 255, 255, 255, 255, 255, 149, 255, 149}},
        {"end up: bottom half", QR_DOT_ROUNDED, 2, 4,
         {255, 255, 255, 255, 255, 255, 255, 255, 234, 255, 255, 234, 97, 234, 234, 97}},
        {"end right: left half", QR_DOT_ROUNDED, 4, 4,
         {97, 234, 255, 255, 234, 255, 255, 255, 234, 255, 255, 255, 97, 234, 255, 255}},
        {"end down: top half", QR_DOT_ROUNDED, 8, 4,
         {97, 234, 234, 97, 234, 255, 255, 234, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"end left: right half", QR_DOT_ROUNDED, 1, 4,
         {255, 255, 234, 97, 255, 255, 255, 234, 255, 255, 255, 234, 255, 255, 234, 97}},
        {"end left: right half", QR_DOT_ROUNDED, 1, 1, {255}},
        // Leaf: top-left and bottom-right quadrants rounded.
        {"leaf", QR_DOT_LEAF, 0, 1, {255}},
        {"leaf", QR_DOT_LEAF, 0, 2, {202, 255, 255, 202}},
        {"leaf", QR_DOT_LEAF, 0, 3, {149, 255, 255, 255, 255, 255, 255, 255, 149}},
        {"leaf", QR_DOT_LEAF_LARGE, 0, 4,
         {97, 234, 255, 255, 234, 255, 255, 255, 255, 255, 255, 234, 255, 255, 234, 97}},
        // Quarter disc of radius 1 about the top-left corner.
        {"quarter tl", QR_DOT_LEAF_LARGE, 2, 1, {202}},
        {"quarter tl", QR_DOT_LEAF_LARGE, 1, 2, {255, 234, 234, 97}},
        {"quarter tl", QR_DOT_LEAF_LARGE, 3, 3, {255, 255, 242, 255, 255, 149, 242, 149, 0}},
        {"quarter tl", QR_DOT_ROUNDED_LARGE, 3, 4,
         {255, 255, 255, 246, 255, 255, 255, 176, 255, 255, 246, 51, 246, 176, 51, 0}},
        // The other three corners mirror it.
        {"quarter br", QR_DOT_LEAF_LARGE, 8, 4,
         {0, 51, 176, 246, 51, 246, 255, 255, 176, 255, 255, 255, 246, 255, 255, 255}},
        {"quarter tr", QR_DOT_ROUNDED_LARGE, 4, 4,
         {246, 255, 255, 255, 176, 255, 255, 255, 51, 246, 255, 255, 0, 51, 176, 246}},
        {"quarter bl", QR_DOT_ROUNDED_LARGE, 1, 4,
         {246, 176, 51, 0, 255, 255, 246, 51, 255, 255, 255, 176, 255, 255, 255, 246}},
        {"quarter bl", QR_DOT_ROUNDED_LARGE, 9, 1, {202}},
        {"quarter tr", QR_DOT_ROUNDED_LARGE, 6, 2, {234, 255, 97, 234}},
        {"quarter br", QR_DOT_ROUNDED_LARGE, 12, 3, {0, 149, 242, 149, 255, 255, 242, 255, 255}},
        {"quarter br (single down)", QR_DOT_ROUNDED_LARGE, 8, 3, {0, 149, 242, 149, 255, 255, 242, 255, 255}},
        // Squares from straight pairs and three or more neighbours.
        {"square", QR_DOT_ROUNDED, 5, 4, filled(16, 255)},
        {"square", QR_DOT_ROUNDED_LARGE, 10, 4, filled(16, 255)},
        {"square", QR_DOT_LEAF, 6, 4, filled(16, 255)},
        {"square", QR_DOT_LEAF_LARGE, 9, 3, filled(9, 255)},
    };
    for (const DotCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": style " + std::to_string(c.style) + " mask " +
                     std::to_string(c.mask) + " module " + std::to_string(c.m));
        // Grids are compared whole, so a mirrored or transposed figure fails even though it
        // contains the same set of alphas.
        EXPECT_EQ(c.want, module_alphas_mask(c.style, c.mask, c.m));
    }
}

TEST(DotAlpha, SquareStyleIsAlwaysOpaque) {
    // The cast gives the braced list a single element type, int. 6 and -3 go through the same
    // fallback to square as in the selection table.
    for (int style : {int(QR_DOT_SQUARE), 6, -3})
        for (int mask = 0; mask < 16; ++mask)
            for (int m = 1; m <= 12; ++m) {
                SCOPED_TRACE(std::to_string(style) + " " + std::to_string(mask) + " " + std::to_string(m));
                EXPECT_EQ(filled(m * m, 255), module_alphas_mask(style, mask, m));
            }
}

// Uses mask 0 directly, the value a null matrix yields. A lone leaf and a lone large leaf look
// alike, because the two styles differ only once a module has a neighbour.
TEST(DotAlpha, NullLookupMakesEveryModuleLone) {
    EXPECT_EQ(kCircle4, module_alphas(QR_DOT_ROUNDED, 0, 4));
    EXPECT_EQ(kCircle3, module_alphas(QR_DOT_ROUNDED_LARGE, 0, 3));
    EXPECT_EQ(grid({202, 255, 255, 202}), module_alphas(QR_DOT_LEAF, 0, 2));
    EXPECT_EQ(grid({202, 255, 255, 202}), module_alphas(QR_DOT_LEAF_LARGE, 0, 2));
    EXPECT_EQ(filled(9, 255), module_alphas(QR_DOT_SQUARE, 0, 3));
}

TEST(DotAlpha, UncoveredPixelIsAllZero) {
    // Bottom-right pixel of a top-left quarter disc at module size 4: coverage below 0.
    qr_fill grad{};
    // Both gradient ends are white, so if the colour were written before the coverage check, the
    // zero test would catch it wherever the pixel falls.
    grad.kind = QR_FILL_LINEAR;
    grad.start = {255, 255, 255};
    grad.end = {255, 255, 255};
    // The casts give both list entries the same pointer type. The two passes cover the solid
    // colour and the gradient, which must both give way to zero bytes.
    for (const qr_fill *fill : {static_cast<const qr_fill *>(nullptr), static_cast<const qr_fill *>(&grad)}) {
        const qr_element elem = solid_element(QR_DOT_ROUNDED_LARGE, fill, {9, 9, 9});
        // Up alone gives the large rounded style a disc about the top-left corner. The pixel lies
        // 0.875 * 1.414 = 1.237 from it, so coverage is (1 - 1.237) * 4 + 0.5 = -0.45, which
        // clamps to 0.
        g_fake_mask = QR_NEIGHBOR_UP;
        unsigned char s[4] = {1, 2, 3, 4};
        qr_shape_sample(&elem, g_fake_mask, 3, 3, 0, 0, 3.5f / 4, 3.5f / 4, 4.0f, 84, 84, s);
        EXPECT_EQ(0, s[0]);
        EXPECT_EQ(0, s[1]);
        EXPECT_EQ(0, s[2]);
        EXPECT_EQ(0, s[3]);
    }
}

// Comparisons with NaN are false, so a clamp written the wrong way round lets it through, and
// converting NaN to an integer is undefined in C++. The expected result is an uncovered pixel with
// all four bytes zero.
TEST(DotAlpha, NanPositionIsUncovered) {
    const float nan = std::nanf("");
    const qr_element elem = solid_element(QR_DOT_CIRCLE);
    unsigned char s[4] = {1, 2, 3, 4};
    qr_shape_sample(&elem, 0, 0, 0, 0, 0, nan, 0.5f, 4.0f, 84, 84, s);
    // The OR is zero only if all four bytes are, so one check covers colour and alpha.
    EXPECT_EQ(0, s[0] | s[1] | s[2] | s[3]);
    EXPECT_EQ(0, qr_corner_alpha(0, QR_CORNER_SQUARE_CIRCLE, nan, nan, 4.0f));
}

// ---------------------------------------------------------------- data modules through the matrix

// Module size 4: each figure's alphas, as derived above.
const grid kOpaque4 = filled(16, 255);
// Left two columns from kCircle4, right two opaque: the figure of a module whose only neighbour is
// on its right.
const grid kEndLeftHalf4 = {97, 234, 255, 255, 234, 255, 255, 255, 234, 255, 255, 255, 97, 234, 255, 255};
const grid kEndRightHalf4 = {255, 255, 234, 97, 255, 255, 255, 234, 255, 255, 255, 234, 255, 255, 234, 97};
const grid kEndTopHalf4 = {97, 234, 234, 97, 234, 255, 255, 234, 255, 255, 255, 255, 255, 255, 255, 255};
// Top two rows opaque, bottom two from kCircle4: the module's only neighbour is above it.
const grid kEndBottomHalf4 = {255, 255, 255, 255, 255, 255, 255, 255, 234, 255, 255, 234, 97, 234, 234, 97};
// Only the top-right quadrant comes from kCircle4, the outer corner of a bend that joins left and
// down.
const grid kCornerTopRight4 = {255, 255, 234, 97, 255, 255, 255, 234, 255, 255, 255, 255, 255, 255, 255, 255};
// Disc of radius 1 about the bottom-left corner, so alphas fall off towards the top right.
const grid kQuarterBottomLeft4 = {246, 176, 51, 0, 255, 255, 246, 51, 255, 255, 255, 176, 255, 255, 255, 246};

// Holds no mask: each case names a module, and its mask is looked up in the matrix. That ties
// lookup, figure selection and sampling together.
struct RunCase {
    const char *what;
    int style, row, col;
    grid want;
};

TEST_F(ModuleState, RunsAndBendsFromTheMatrix) {
    // 5 x 5: a horizontal run in row 1 (columns 1..3), a vertical run in
    // column 0 (rows 2..4), and a bend at (3, 4) with neighbours left and below.
    const std::vector<unsigned char> m = {0, 0, 0, 0, 0,  //
                                          0, 1, 1, 1, 0,  //
                                          1, 0, 0, 0, 0,  //
                                          1, 0, 0, 1, 1,  //
                                          1, 0, 0, 0, 1};
    use(m, 5);
    // Traced: (1, 1) has only (1, 2) beside it, so the mask is 4, the figure end(1) and the left
    // half is rounded. (3, 4) gives 1 | 8 = 9 and the bend. The circle at (3, 3) has a neighbour
    // on its right, mask 4, and stays round because that style ignores it.
    const RunCase cases[] = {
        {"run left end", QR_DOT_ROUNDED, 1, 1, kEndLeftHalf4},
        {"run middle", QR_DOT_ROUNDED, 1, 2, kOpaque4},
        {"run right end", QR_DOT_ROUNDED, 1, 3, kEndRightHalf4},
        {"column top end", QR_DOT_ROUNDED, 2, 0, kEndTopHalf4},
        {"column middle", QR_DOT_ROUNDED, 3, 0, kOpaque4},
        // Last row: nothing below counts as dark.
        {"column bottom end", QR_DOT_ROUNDED, 4, 0, kEndBottomHalf4},
        // (3,4): dark neighbours left (3,3) and down (4,4); last column, nothing to the right.
        {"bend down-left", QR_DOT_ROUNDED, 3, 4, kCornerTopRight4},
        {"bend down-left large", QR_DOT_ROUNDED_LARGE, 3, 4, kQuarterBottomLeft4},
        {"lone circle", QR_DOT_CIRCLE, 3, 3, kCircle4},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, module_alphas(c.style, mask_at(c.row, c.col), 4));
    }
}

// ---------------------------------------------------------------- finder ring and centre

const grid kRingSquare1 = {255, 255, 255, 255, 255, 255, 255,  //
                           255, 0,   0,   0,   0,   0,   255,  //
                           255, 0,   0,   0,   0,   0,   255,  //
                           255, 0,   0,   0,   0,   0,   255,  //
                           255, 0,   0,   0,   0,   0,   255,  //
                           255, 0,   0,   0,   0,   0,   255,  //
                           255, 255, 255, 255, 255, 255, 255};
const grid kRingRounded1 = {202, 255, 255, 255, 255, 255, 202,  //
                            255, 0,   0,   0,   0,   0,   255,  //
                            255, 0,   0,   0,   0,   0,   255,  //
                            255, 0,   0,   0,   0,   0,   255,  //
                            255, 0,   0,   0,   0,   0,   255,  //
                            255, 0,   0,   0,   0,   0,   255,  //
                            202, 255, 255, 255, 255, 255, 202};
// Outer corner radius 2.5. The corner pixel is 2 * 1.414 = 2.828 from the arc's centre, so
// coverage is 0.172 and alpha 44. The next pixel along the edge is 2.236 away, coverage 0.764,
// alpha 195.
const grid kRingRoundedLarge1 = {44,  195, 255, 255, 255, 195, 44,   //
                                 195, 0,   0,   0,   0,   0,   195,  //
                                 255, 0,   0,   0,   0,   0,   255,  //
                                 255, 0,   0,   0,   0,   0,   255,  //
                                 255, 0,   0,   0,   0,   0,   255,  //
                                 195, 0,   0,   0,   0,   0,   195,  //
                                 44,  195, 255, 255, 255, 195, 44};
// The outer edge is a circle of radius 3.5 about (3.5, 3.5). Pixel (1, 0) is offset by 2 and 3, so
// it lies 3.606 away: coverage 0.394, alpha 101.
const grid kRingCircle1 = {0,   101, 214, 255, 214, 101, 0,    //
                           101, 255, 60,  0,   60,  255, 101,  //
                           214, 60,  0,   0,   0,   60,  214,  //
                           255, 0,   0,   0,   0,   0,   255,  //
                           214, 60,  0,   0,   0,   60,  214,  //
                           101, 255, 60,  0,   60,  255, 101,  //
                           0,   101, 214, 255, 214, 101, 0};

TEST(FinderAlpha, RingsAtModuleSizeOne) {
    // At this size some styles coincide. The small radius of 0.5 puts the arc's centre on the
    // corner pixel's own centre, coverage 0.5 + 0.5 = 1, so it looks square. Styles 6 and -1 fall
    // back to the square ring.
    const std::pair<int, const grid *> cases[] = {
        {QR_CORNER_SQUARE_SQUARE, &kRingSquare1},       {QR_CORNER_SQUARE_CIRCLE, &kRingCircle1},
        {QR_CORNER_SQUARE_ROUNDED, &kRingRounded1},     {QR_CORNER_SQUARE_ROUNDED_LARGE, &kRingRoundedLarge1},
        {QR_CORNER_SQUARE_ROUNDED_SMALL, &kRingSquare1}, {QR_CORNER_SQUARE_ROUNDED_SOFT, &kRingRounded1},
        {6, &kRingSquare1},                             {-1, &kRingSquare1},
    };
    for (const auto &[style, want] : cases) {
        SCOPED_TRACE("ring style " + std::to_string(style));
        EXPECT_EQ(*want, box_alphas(0, style, 1));
    }
}

// Two cuts stand in for the whole ring, which would take 784 alphas at module size 4. diag needs 7
// * m / 2 + 1 entries, rounded down, and mid needs 2 * m + 1.
struct RingCase {
    int style, m;
    grid diag;  // pixels (k, k) from the corner to the box centre
    grid mid;   // the middle column from the top, through the band into the hole
};

TEST(FinderAlpha, RingsAtModuleSizesTwoToFour) {
    // Example for the rounded ring at size 2: pixel (0, 0) is at 0.25, or 0.75 * 1.414 = 1.061
    // from the arc's centre, giving (1 - 1.061) * 2 + 0.5 = 0.379 and alpha 97. The small ring's
    // arc has half the radius, so the same pixel gets 202.
    const RingCase cases[] = {
        {QR_CORNER_SQUARE_SQUARE, 2, {255, 255, 0, 0, 0, 0, 0, 0}, {255, 255, 0, 0, 0}},
        {QR_CORNER_SQUARE_CIRCLE, 2, {0, 0, 255, 115, 0, 0, 0, 0}, {250, 255, 7, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED, 2, {97, 255, 0, 0, 0, 0, 0, 0}, {255, 255, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_LARGE, 2, {0, 140, 255, 0, 0, 0, 0, 0}, {255, 255, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_SMALL, 2, {202, 255, 0, 0, 0, 0, 0, 0}, {255, 255, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_SOFT, 2, {97, 255, 0, 0, 0, 0, 0, 0}, {255, 255, 0, 0, 0}},
        {QR_CORNER_SQUARE_SQUARE, 3, {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_CIRCLE, 3, {0, 0, 0, 255, 255, 18, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED, 3, {0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_LARGE, 3, {0, 0, 237, 255, 0, 0, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_SMALL, 3, {149, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_SOFT, 3, {0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_SQUARE, 4, {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {255, 255, 255, 255, 0, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_CIRCLE, 4, {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0},
         {253, 255, 255, 255, 3, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED, 4, {0, 246, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {255, 255, 255, 255, 0, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_LARGE, 4, {0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {255, 255, 255, 255, 0, 0, 0, 0, 0}},
        {QR_CORNER_SQUARE_ROUNDED_SMALL, 4, {97, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {255, 255, 255, 255, 0, 0, 0, 0, 0}},
        // The soft ring's hole has rounded corners: pixel (4, 4) stays in the band.
        {QR_CORNER_SQUARE_ROUNDED_SOFT, 4, {0, 246, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {255, 255, 255, 255, 0, 0, 0, 0, 0}},
    };
    for (const RingCase &c : cases) {
        SCOPED_TRACE("ring style " + std::to_string(c.style) + " module " + std::to_string(c.m));
        const int side = 7 * c.m;
        const grid g = box_alphas(0, c.style, c.m);
        EXPECT_EQ(c.diag, diagonal(g, side, side / 2 + 1));
        // For an even side this column lies just right of the axis. At size 2 its centre is at u =
        // 3.75, so the circle's top pixel is 3.26 from the middle and gets 250 instead of 255.
        EXPECT_EQ(c.mid, column(g, side, side / 2, 2 * c.m + 1));
    }
}

TEST(FinderAlpha, CentresAtModuleSizesOneToFour) {
    struct CentreCase {
        int style, m;
        grid top;   // the top row
        grid diag;  // (k, k) from the corner to the centre
    };
    // The circle has radius 1.5 and the rounded centre has corner radius 0.75. At size 1 the
    // corner pixel is 1.414 from the circle's middle, coverage 0.586, alpha 149. For the rounded
    // one it is 0.354 from the arc's centre, coverage 0.896, alpha 229.
    const CentreCase cases[] = {
        {QR_CORNER_DOT_SQUARE, 1, {255, 255, 255}, {255, 255}},
        {QR_CORNER_DOT_CIRCLE, 1, {149, 255, 149}, {149, 255}},
        {QR_CORNER_DOT_ROUNDED, 1, {229, 255, 229}, {229, 255}},
        {QR_CORNER_DOT_SQUARE, 2, filled(6, 255), {255, 255, 255, 255}},
        {QR_CORNER_DOT_CIRCLE, 2, {0, 149, 242, 242, 149, 0}, {0, 255, 255, 255}},
        {QR_CORNER_DOT_ROUNDED, 2, {149, 255, 255, 255, 255, 149}, {149, 255, 255, 255}},
        {QR_CORNER_DOT_CIRCLE, 3, {0, 0, 135, 224, 255, 224, 135, 0, 0}, {0, 193, 255, 255, 255}},
        {QR_CORNER_DOT_ROUNDED, 3, {70, 216, 255, 255, 255, 255, 255, 216, 70}, {70, 255, 255, 255, 255}},
        {QR_CORNER_DOT_SQUARE, 4, filled(12, 255), filled(7, 255)},
        {QR_CORNER_DOT_CIRCLE, 4, {0, 0, 0, 117, 204, 249, 249, 204, 117, 0, 0, 0},
         {0, 35, 255, 255, 255, 255, 255}},
        {QR_CORNER_DOT_ROUNDED, 4, {0, 149, 242, 255, 255, 255, 255, 255, 255, 242, 149, 0},
         {0, 255, 255, 255, 255, 255, 255}},
        {3, 2, filled(6, 255), filled(4, 255)},   // out of range: square
        {-1, 1, filled(3, 255), filled(2, 255)},
    };
    for (const CentreCase &c : cases) {
        SCOPED_TRACE("centre style " + std::to_string(c.style) + " module " + std::to_string(c.m));
        const int side = 3 * c.m;
        const grid g = box_alphas(1, c.style, c.m);
        EXPECT_EQ(c.top, row(g, side, 0));
        // The diagonal adds what the top row cannot show: how far the corner cut reaches inwards.
        EXPECT_EQ(c.diag, diagonal(g, side, side / 2 + 1));
    }
    // The circle and rounded centres are symmetric: the full 3 x 3 at module size 1.
    EXPECT_EQ(grid({149, 255, 149, 255, 255, 255, 149, 255, 149}), box_alphas(1, QR_CORNER_DOT_CIRCLE, 1));
    EXPECT_EQ(grid({229, 255, 229, 255, 255, 255, 229, 255, 229}), box_alphas(1, QR_CORNER_DOT_ROUNDED, 1));
}

// Only 0 selects the ring; 2 and -1 must act like 1. The value 149 is the corner pixel of the
// circle centre at module size 1.
TEST(FinderAlpha, AnyNonzeroPartIsTheCentre) {
    for (int part : {1, 2, -1}) {
        SCOPED_TRACE(part);
        const qr_element elem = solid_element(QR_CORNER_DOT_CIRCLE);
        unsigned char s[4];
        qr_corner_sample(part, &elem, 0, 0, 0, 0, 0.5f, 0.5f, 1.0f, 3, 3, s);
        EXPECT_EQ(149, s[3]);
    }
}

TEST(FinderAlpha, SquareHoleIsClosed) {
    // The hole 1 <= u, v <= 6 includes its border; just outside it the band is solid.
    struct Case {
        int style;
        float u, v;
        int want;
    };
    // The inner edge is hard, not blended. At u = 0.99 the pixel is 0.01 outside the hole, which
    // the usual rule would turn into 0.01 * 10 + 0.5 = 0.6 and alpha 153; 255 is expected. The
    // pair 1.0 and 0.99 fixes which side owns the border.
    const Case cases[] = {
        {QR_CORNER_SQUARE_SQUARE, 1.0f, 3.5f, 0},        {QR_CORNER_SQUARE_SQUARE, 6.0f, 3.5f, 0},
        {QR_CORNER_SQUARE_SQUARE, 3.5f, 1.0f, 0},        {QR_CORNER_SQUARE_SQUARE, 3.5f, 6.0f, 0},
        {QR_CORNER_SQUARE_SQUARE, 0.99f, 3.5f, 255},     {QR_CORNER_SQUARE_SQUARE, 6.01f, 3.5f, 255},
        {QR_CORNER_SQUARE_ROUNDED, 1.0f, 1.0f, 0},       {QR_CORNER_SQUARE_ROUNDED, 6.0f, 6.0f, 0},
        {QR_CORNER_SQUARE_ROUNDED_SMALL, 1.0f, 3.5f, 0}, {QR_CORNER_SQUARE_ROUNDED_SMALL, 0.99f, 3.5f, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " u " + std::to_string(c.u) + " v " + std::to_string(c.v));
        const qr_element elem = solid_element(c.style);
        unsigned char s[4];
        // The pixel position stays (0, 0) for all cases: with no fill it plays no part, and the
        // shape is taken from u and v.
        qr_corner_sample(0, &elem, 0, 0, 0, 0, c.u, c.v, 10.0f, 70, 70, s);
        EXPECT_EQ(c.want, s[3]);
    }
}

TEST(FinderAlpha, HolePixelIsAllZero) {
    // The gradient's 200 and the element's 7 differ from 0 and from each other, so a leaked colour
    // also shows where it came from.
    qr_fill grad{};
    grad.kind = QR_FILL_RADIAL;
    grad.start = {200, 200, 200};
    grad.end = {200, 200, 200};
    for (int style = 0; style <= 5; ++style) {
        SCOPED_TRACE(style);
        const qr_element elem = solid_element(style, &grad, {7, 7, 7});
        unsigned char s[4] = {1, 2, 3, 4};
        // The middle of the box, (3.5, 3.5) in modules, lies in the hole of every ring style from
        // 0 to 5.
        qr_corner_sample(0, &elem, 35, 35, 0, 0, 3.5f, 3.5f, 10.0f, 70, 70, s);
        EXPECT_EQ(0, s[0] | s[1] | s[2] | s[3]);
    }
}

// ---------------------------------------------------------------- colours

struct ColorCase {
    const char *what;
    qr_fill fill;
    bool use_fill;
    qr_rgb color;
    int x, y, ox, oy, w, h;
    int r, g, b;
};

// Fields not assigned here stay zero. The angle is in degrees and defaults to 0, which runs a
// linear gradient from left to right.
qr_fill make_fill(int kind, qr_rgb start, qr_rgb end, float angle = 0.0f) {
    qr_fill f{};
    f.kind = kind;
    f.angle = angle;
    f.start = start;
    f.end = end;
    f.color = {1, 2, 3};  // the element's own colour copy is what a solid fill uses
    return f;
}

TEST(SampleColor, SolidAndGradientFills) {
    const qr_rgb red{255, 0, 0}, blue{0, 0, 255};
    // "linear x 30" traced: t = (70 - 40 - 49.5) / 100 + 0.5 = 0.305, so red is 255 * 0.695 = 177
    // and blue 78. "radial (20, 30)" lies 29 and 19 pixels off the centre, 34.7 in all; 34.7 /
    // 49.5 = 0.70 gives blue 179. In the low 8 bits case 266 becomes 10, and -1 becomes 255.
    const ColorCase cases[] = {
        {"no fill", {}, false, {20, 40, 60}, 5, 5, 0, 0, 10, 10, 20, 40, 60},
        {"no fill, low 8 bits", {}, false, {266, 511, -1}, 5, 5, 0, 0, 10, 10, 10, 255, 255},
        {"solid uses the element colour", make_fill(QR_FILL_SOLID, red, blue), true, {70, 80, 90}, 5, 5, 0, 0,
         10, 10, 70, 80, 90},
        // Linear at angle 0 across a 100 x 50 box at (40, 40): t = 0.005 at its left column.
        {"linear left", make_fill(QR_FILL_LINEAR, red, blue), true, {}, 40, 47, 40, 40, 100, 50, 254, 0, 1},
        {"linear right", make_fill(QR_FILL_LINEAR, red, blue), true, {}, 139, 47, 40, 40, 100, 50, 1, 0, 254},
        {"linear x 30", make_fill(QR_FILL_LINEAR, red, blue), true, {}, 70, 17, 40, 10, 100, 50, 177, 0, 78},
        // Angle 90 runs down the rows: t = (y - oy - 24.5) / 100 + 0.5.
        {"linear 90 bottom", make_fill(QR_FILL_LINEAR, red, blue, 90.0f), true, {}, 70, 59, 40, 10, 100, 50,
         65, 0, 190},
        {"linear 90 row 10", make_fill(QR_FILL_LINEAR, red, blue, 90.0f), true, {}, 70, 20, 40, 10, 100, 50,
         164, 0, 91},
        {"unknown kind is linear", make_fill(9, red, blue), true, {}, 70, 47, 40, 40, 100, 50, 177, 0, 78},
        // Radial on a 99 x 99 box: start at the centre, end at the corner.
        {"radial centre", make_fill(QR_FILL_RADIAL, red, blue), true, {}, 59, 69, 10, 20, 99, 99, 255, 0, 0},
        {"radial corner", make_fill(QR_FILL_RADIAL, red, blue), true, {}, 10, 20, 10, 20, 99, 99, 0, 0, 255},
        {"radial (20, 30)", make_fill(QR_FILL_RADIAL, red, blue), true, {}, 30, 50, 10, 20, 99, 99, 76, 0, 179},
        // A 99 x 40 box tells x from y and w from h.
        {"radial wide box", make_fill(QR_FILL_RADIAL, red, blue), true, {}, 49, 10, 0, 0, 99, 40, 134, 0, 121},
    };
    for (const ColorCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Dot sampler: square figure, fully covered.
        const qr_element dot = solid_element(QR_DOT_SQUARE, c.use_fill ? &c.fill : nullptr, c.color);
        unsigned char s[4] = {};
        qr_shape_sample(&dot, 0, c.x, c.y, c.ox, c.oy, 0.5f, 0.5f, 4.0f, c.w, c.h, s);
        EXPECT_EQ(c.r, s[0]);
        EXPECT_EQ(c.g, s[1]);
        EXPECT_EQ(c.b, s[2]);
        EXPECT_EQ(255, s[3]);
        // Finder sampler: a band pixel of the square ring and the square centre.
        for (int part : {0, 1}) {
            // Style 0 is the square for both parts, and (0.5, 0.5) lies in the ring's band as well
            // as in the centre, so coverage is full and only the colour is under test.
            const qr_element fe = solid_element(0, c.use_fill ? &c.fill : nullptr, c.color);
            unsigned char f[4] = {};
            qr_corner_sample(part, &fe, c.x, c.y, c.ox, c.oy, 0.5f, 0.5f, 4.0f, c.w, c.h, f);
            EXPECT_EQ(c.r, f[0]) << "part " << part;
            EXPECT_EQ(c.g, f[1]) << "part " << part;
            EXPECT_EQ(c.b, f[2]) << "part " << part;
            EXPECT_EQ(255, f[3]) << "part " << part;
        }
    }
}

TEST(SampleColor, PartialCoverageKeepsTheFullColour) {
    // Straight alpha: an edge pixel carries the unscaled colour and the coverage as alpha.
    const qr_element elem = solid_element(QR_DOT_CIRCLE, nullptr, {200, 100, 50});
    unsigned char s[4];
    qr_shape_sample(&elem, 0, 0, 0, 0, 0, 0.125f, 0.125f, 4.0f, 84, 84, s);
    EXPECT_EQ(200, s[0]);
    EXPECT_EQ(100, s[1]);
    EXPECT_EQ(50, s[2]);
    EXPECT_EQ(97, s[3]);
}

// ---------------------------------------------------------------- helpers for cached drivers

TEST(CacheHelpers, DotAlphaMatchesTheSampler) {
    // The slanted gradient changes along both axes, so swapping x and y or using a wrong origin
    // would change the colours compared below.
    qr_fill grad = make_fill(QR_FILL_LINEAR, {0, 0, 0}, {255, 128, 64}, 30.0f);
    for (int style = 0; style <= 5; ++style)
        for (int mask = 0; mask < 16; ++mask) {
            g_fake_mask = mask;
            qr_dot_figure fig;
            // The figure is chosen once per style and mask and reused for all sizes and pixels, as
            // a driver that caches figures would do. This works because a figure is stored in
            // module fractions and takes the module size at sampling time.
            select_dot_figure(&fig, style, mask);
            const qr_element elem = solid_element(style, &grad);
            for (int m = 1; m <= 9; ++m)
                for (int py = 0; py < m; ++py)
                    for (int px = 0; px < m; ++px) {
                        const float u = (px + 0.5f) / m, v = (py + 0.5f) / m;
                        // Places the module at column 3, row 5 of the image with the origin one
                        // module in. The different offsets make mixed-up axes or a dropped origin
                        // visible in the gradient.
                        const int x = 3 * m + px, y = 5 * m + py;
                        unsigned char s[4];
                        qr_shape_sample(&elem, g_fake_mask, x, y, m, m, u, v, float(m), 21 * m, 21 * m, s);
                        // Both sides get the same float u and v, so the bytes must match exactly,
                        // without a tolerance. A fatal assert ends the test at the first mismatch
                        // instead of printing thousands.
                        ASSERT_EQ(s[3], qr_figure_alpha(&fig, u, v, float(m)))
                            << style << " " << mask << " " << m << " " << px << "," << py;
                        // The colour helper ignores coverage, while the sampler writes zeros for
                        // an uncovered pixel, so the colour bytes are only comparable when alpha
                        // is nonzero.
                        if (s[3] == 0) continue;
                        unsigned char rgb[3];
                        qr_element_color(&elem, x, y, m, m, 21 * m, 21 * m, rgb);
                        ASSERT_EQ(0, std::memcmp(s, rgb, 3));
                    }
        }
}

TEST(CacheHelpers, FinderAlphaMatchesTheSampler) {
    qr_fill grad = make_fill(QR_FILL_RADIAL, {10, 20, 30}, {250, 128, 64});
    for (int part = 0; part <= 1; ++part)
        for (int style = -1; style <= 6; ++style) {
            const qr_element elem = solid_element(style, &grad);
            const int n = part == 0 ? 7 : 3;
            for (int m = 1; m <= 6; ++m) {
                const int side = n * m;
                for (int py = 0; py < side; ++py)
                    for (int px = 0; px < side; ++px) {
                        const float u = ((px + 0.5f) / side) * n, v = ((py + 0.5f) / side) * n;
                        unsigned char s[4];
                        qr_corner_sample(part, &elem, 40 + px, 40 + py, 40, 40, u, v, float(m), side, side, s);
                        // The style reaches the sampler through the element and the helper as an
                        // argument; both must treat unknown values alike.
                        ASSERT_EQ(s[3], qr_corner_alpha(part, style, u, v, float(m)))
                            << part << " " << style << " " << m << " " << px << "," << py;
                        if (s[3] == 0) continue;
                        unsigned char rgb[3];
                        // The origin (40, 40) and the side * side box match the sampler call
                        // above. The gradient depends on them, so a cached driver has to pass the
                        // finder's own box here and not the whole code's.
                        qr_element_color(&elem, 40 + px, 40 + py, 40, 40, side, side, rgb);
                        ASSERT_EQ(0, std::memcmp(s, rgb, 3));
                    }
            }
        }
}

}  // namespace
