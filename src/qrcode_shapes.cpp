// qrcode_shapes.cpp: data-module and finder-pattern samplers, and the dot figure table.
// Reads the render-time module state only through g_neighbor_ctx; writes nothing global.
// Per pixel: no allocation, no global writes, no I/O.
#include <array>
#include <cmath>

#include "qrcode_internal.h"

// ---------------------------------------------------------------- neighbour lookup

int g_neighbor_ctx(int dx, int dy) {
    const int row = g_row + dy;
    const int col = g_col + dx;
    // Outside the matrix counts as light, so edge modules see the quiet zone.
    if (g_matrix == nullptr || row < 0 || col < 0 || row >= g_count || col >= g_count) return 0;
    return g_matrix[row * g_count + col];
}

int qr_neighbor_mask(qr_neighbor_fn neighbor) {
    if (neighbor == nullptr) return 0;
    int mask = 0;
    if (neighbor(-1, 0) & 0xff) mask |= QR_NEIGHBOR_LEFT;
    if (neighbor(0, -1) & 0xff) mask |= QR_NEIGHBOR_UP;
    if (neighbor(1, 0) & 0xff) mask |= QR_NEIGHBOR_RIGHT;
    if (neighbor(0, 1) & 0xff) mask |= QR_NEIGHBOR_DOWN;
    return mask;
}

// ---------------------------------------------------------------- figure table

namespace {

constexpr int DOT_STYLE_COUNT = 6;
constexpr int MASK_COUNT = 16;

constexpr qr_dot_figure fig_square() { return {QR_FIGURE_SQUARE, 0.0f, 0, 0, 0}; }
constexpr qr_dot_figure fig_circle() { return {QR_FIGURE_CIRCLE, 0.5f, 0, 0, 0}; }
constexpr qr_dot_figure fig_leaf() { return {QR_FIGURE_SQUARE, 0.5f, 0, 0, QR_FIGURE_LEAF_MARK}; }
constexpr qr_dot_figure fig_corner(int cx, int cy) {
    return {QR_FIGURE_ROUNDED_CORNER, 0.5f, cx, cy, 0};
}
constexpr qr_dot_figure fig_end(int variant) { return {QR_FIGURE_ROUNDED_END, 0.5f, 0, 0, variant}; }
constexpr qr_dot_figure fig_quarter(int cx, int cy) {
    return {QR_FIGURE_QUARTER_DISC, 1.0f, cx, cy, 0};
}

// The selection rules, evaluated once at compile time into DOT_FIGURES.
constexpr qr_dot_figure figure_for(int style, int mask) {
    const bool left = mask & QR_NEIGHBOR_LEFT;
    const bool up = mask & QR_NEIGHBOR_UP;
    const bool right = mask & QR_NEIGHBOR_RIGHT;
    const bool down = mask & QR_NEIGHBOR_DOWN;
    const int count = left + up + right + down;
    const bool straight = (left && right) || (up && down);
    const bool behind = left || up;   // neighbours before this module in reading order
    const bool ahead = right || down;  // neighbours after it

    switch (style) {
    case QR_DOT_CIRCLE:
        return fig_circle();
    case QR_DOT_ROUNDED:
        if (count == 0) return fig_circle();
        if (count >= 3 || straight) return fig_square();
        // A bend rounds the quadrant facing away from both neighbours.
        if (count == 2) return fig_corner(left ? 1 : 0, up ? 1 : 0);
        // A run's end rounds the half facing away from its one neighbour
        // (variant: the neighbour's side, 0 up, 1 right, 2 down, 3 left).
        return fig_end(up ? 0 : right ? 1 : down ? 2 : 3);
    case QR_DOT_LEAF:
    case QR_DOT_LEAF_LARGE: {
        const bool large = style == QR_DOT_LEAF_LARGE;
        if (count == 0) return fig_leaf();
        if (behind && ahead) return fig_square();
        if (ahead) return large ? fig_quarter(1, 1) : fig_corner(0, 0);
        return large ? fig_quarter(0, 0) : fig_corner(1, 1);
    }
    case QR_DOT_ROUNDED_LARGE:
        if (count == 0) return fig_circle();
        if (count >= 3 || straight) return fig_square();
        // The quarter disc sits in the corner between the dark neighbours.
        if (count == 2) return fig_quarter(right ? 1 : 0, down ? 1 : 0);
        // One neighbour: the corner where its edge starts, walking the
        // module's corners clockwise from the top-left.
        if (up) return fig_quarter(0, 0);
        if (right) return fig_quarter(1, 0);
        if (down) return fig_quarter(1, 1);
        return fig_quarter(0, 1);
    default:
        return fig_square();
    }
}

using figure_table = std::array<std::array<qr_dot_figure, MASK_COUNT>, DOT_STYLE_COUNT>;

constexpr figure_table build_figures() {
    figure_table table{};
    for (int style = 0; style < DOT_STYLE_COUNT; ++style)
        for (int mask = 0; mask < MASK_COUNT; ++mask) table[style][mask] = figure_for(style, mask);
    return table;
}

// DOT_FIGURES[dot style][mask]; mask bits: 1 left, 2 up, 4 right, 8 down.
constexpr figure_table DOT_FIGURES = build_figures();

}  // namespace

qr_dot_figure *select_dot_figure(qr_dot_figure *fig, int style, int mask) {
    *fig = (style >= 0 && style < DOT_STYLE_COUNT) ? DOT_FIGURES[style][mask & (MASK_COUNT - 1)]
                                                    : fig_square();
    return fig;
}
