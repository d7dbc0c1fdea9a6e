// qrcode_shapes.cpp: data-module and finder-pattern samplers, and the dot figure table.
// Takes the module's neighbour mask as an argument; reads and writes nothing global.
// Per pixel: no allocation, no global writes, no I/O.
#include <array>
#include <cmath>

#include "qrcode_internal.h"

// ---------------------------------------------------------------- neighbour lookup

int qr_module_neighbors(const unsigned char *modules, int size, int row, int col) {
    // Outside the matrix counts as light, so edge modules see the quiet zone.
    if (modules == nullptr) return 0;
    int mask = 0;
    if (col > 0 && modules[row * size + col - 1]) mask |= QR_NEIGHBOR_LEFT;
    if (row > 0 && modules[(row - 1) * size + col]) mask |= QR_NEIGHBOR_UP;
    if (col + 1 < size && modules[row * size + col + 1]) mask |= QR_NEIGHBOR_RIGHT;
    if (row + 1 < size && modules[(row + 1) * size + col]) mask |= QR_NEIGHBOR_DOWN;
    return mask;
}

// ---------------------------------------------------------------- figure table

namespace {

constexpr int DOT_STYLE_COUNT = 6;
constexpr int MASK_COUNT = 16;

constexpr qr_dot_figure fig_square() { return {QR_FIGURE_SQUARE, 0.5f, 0, 0, 0}; }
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

// ---------------------------------------------------------------- sampling

namespace {

// Distance from (u, v) to (px, py), in single precision as every sample is.
inline float dist(float u, float v, float px, float py) {
    const float du = u - px;
    const float dv = v - py;
    return std::sqrt(du * du + dv * dv);
}

// Distance outside the straight part of a rounded square about (c, c) with
// half side s and corner radius r; 0 along its straight middle parts, so the
// rounded square is the set where it is at most r.
inline float rounded_square_dist(float u, float v, float c, float s, float r) {
    float qx = std::fabs(u - c) - (s - r);
    float qy = std::fabs(v - c) - (s - r);
    if (qx < 0.0f) qx = 0.0f;
    if (qy < 0.0f) qy = 0.0f;
    return std::sqrt(qx * qx + qy * qy);
}

// Reach in pixels: how far the pixel centre lies inside the figure's edge,
// negative outside.
inline float figure_reach(const qr_dot_figure &fig, float u, float v, float module) {
    // The leaf mark overrides the kind, so it is tested first.
    if (fig.variant == QR_FIGURE_LEAF_MARK) {
        const bool rounded = (u < 0.5f) == (v < 0.5f);  // top-left or bottom-right quadrant
        return rounded ? module * (0.5f - dist(u, v, 0.5f, 0.5f)) : module;
    }
    switch (fig.kind) {
    case QR_FIGURE_CIRCLE:
        return module * (fig.radius - dist(u, v, 0.5f, 0.5f));
    case QR_FIGURE_ROUNDED_CORNER: {
        const bool in_quadrant = ((u >= 0.5f) == (fig.cx != 0)) && ((v >= 0.5f) == (fig.cy != 0));
        return in_quadrant ? module * (fig.radius - dist(u, v, 0.5f, 0.5f)) : module;
    }
    case QR_FIGURE_ROUNDED_END: {
        bool in_half = false;
        switch (fig.variant) {
        case 0: in_half = v > 0.5f; break;
        case 1: in_half = u < 0.5f; break;
        case 2: in_half = v < 0.5f; break;
        case 3: in_half = u > 0.5f; break;
        default: break;
        }
        return in_half ? module * (fig.radius - dist(u, v, 0.5f, 0.5f)) : module;
    }
    case QR_FIGURE_QUARTER_DISC:
        return module * (fig.radius - dist(u, v, static_cast<float>(fig.cx), static_cast<float>(fig.cy)));
    default:
        return module;
    }
}

// Inside the closed square 1 <= u, v <= 6: the hole of the square rings.
inline bool in_square_hole(float u, float v) {
    const float hu = u - 1.0f;
    const float hv = v - 1.0f;
    return hu >= 0.0f && hu <= 5.0f && hv >= 0.0f && hv <= 5.0f;
}

inline float ring_reach(int shape, float u, float v, float module) {
    float outer_r = 0.0f;  // outer corner radius
    float hole_r = 0.0f;   // corner radius of a rounded hole, 0 for the square hole
    switch (shape) {
    case QR_CORNER_SQUARE_CIRCLE: {
        const float d = dist(u, v, 3.5f, 3.5f);
        // Solid up to the inner circle; the inner ramp lies inside the hole.
        return d >= 2.5f ? module * (3.5f - d) : module * (d - 2.5f);
    }
    case QR_CORNER_SQUARE_ROUNDED: outer_r = 1.0f; break;
    case QR_CORNER_SQUARE_ROUNDED_LARGE: outer_r = 2.5f; hole_r = 1.5f; break;
    case QR_CORNER_SQUARE_ROUNDED_SMALL: outer_r = 0.5f; break;
    case QR_CORNER_SQUARE_ROUNDED_SOFT: outer_r = 1.0f; hole_r = 0.5f; break;
    default:
        return in_square_hole(u, v) ? -module : module;
    }
    const float a_out = outer_r - rounded_square_dist(u, v, 3.5f, 3.5f, outer_r);
    if (a_out <= 0.0f) return module * a_out;
    const bool in_hole = hole_r > 0.0f
                             ? rounded_square_dist(u, v, 3.5f, 2.5f, hole_r) <= hole_r
                             : in_square_hole(u, v);
    // Hole edges are hard: a point in the hole is always transparent.
    return in_hole ? -module : module * a_out;
}

inline float centre_reach(int shape, float u, float v, float module) {
    switch (shape) {
    case QR_CORNER_DOT_CIRCLE:
        return module * (1.5f - dist(u, v, 1.5f, 1.5f));
    case QR_CORNER_DOT_ROUNDED:
        return module * (0.75f - rounded_square_dist(u, v, 1.5f, 1.5f, 0.75f));
    default:
        return module;
    }
}

inline float corner_reach(int part, int shape, float u, float v, float module) {
    return part == 0 ? ring_reach(shape, u, v, module) : centre_reach(shape, u, v, module);
}

// Alpha of a positive coverage: the one-pixel ramp clamped to 1, +0.5 and truncated.
inline int coverage_byte(float coverage) {
    if (coverage > 1.0f) coverage = 1.0f;
    return static_cast<int>(coverage * 255.0f + 0.5f);
}

inline int reach_alpha(float reach) {
    const float coverage = reach + 0.5f;
    // Written so that a NaN reach counts as uncovered rather than reaching the int conversion.
    return coverage > 0.0f ? coverage_byte(coverage) : 0;
}

inline void element_rgb(const qr_element *elem, int x, int y, int ox, int oy, int w, int h,
                        unsigned char *rgb) {
    const qr_fill *fill = elem->fill;
    int r = elem->color.r;
    int g = elem->color.g;
    int b = elem->color.b;
    if (fill != nullptr && fill->kind != QR_FILL_SOLID) {
        const float t = fill->kind == QR_FILL_RADIAL ? qr_radial_t(fill, x - ox, y - oy, w, h)
                                                     : qr_linear_t(fill, x - ox, y - oy, w, h);
        qr_gradient_sample(fill, &r, &g, &b, t);
    }
    rgb[0] = static_cast<unsigned char>(r & 0xff);
    rgb[1] = static_cast<unsigned char>(g & 0xff);
    rgb[2] = static_cast<unsigned char>(b & 0xff);
}

inline void finish_sample(float reach, const qr_element *elem, int x, int y, int ox, int oy, int w,
                          int h, unsigned char out[4]) {
    const float coverage = reach + 0.5f;
    if (!(coverage > 0.0f)) {
        // Uncovered: no colour, and no gradient evaluation either.
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    element_rgb(elem, x, y, ox, oy, w, h, out);
    out[3] = static_cast<unsigned char>(coverage_byte(coverage));
}

}  // namespace

int qr_figure_alpha(const qr_dot_figure *fig, float u, float v, float module) {
    return reach_alpha(figure_reach(*fig, u, v, module));
}

int qr_corner_alpha(int part, int shape, float u, float v, float module) {
    return reach_alpha(corner_reach(part, shape, u, v, module));
}

void qr_element_color(const qr_element *elem, int x, int y, int ox, int oy, int w, int h,
                      unsigned char rgb[3]) {
    element_rgb(elem, x, y, ox, oy, w, h, rgb);
}

void qr_shape_sample(const qr_element *elem, int mask, int x, int y, int ox, int oy, float u,
                     float v, float module, int w, int h, unsigned char out[4]) {
    qr_dot_figure fig;
    select_dot_figure(&fig, elem->shape, mask);
    finish_sample(figure_reach(fig, u, v, module), elem, x, y, ox, oy, w, h, out);
}

void qr_corner_sample(int part, const qr_element *elem, int x, int y, int ox, int oy, float u,
                      float v, float module, int w, int h, unsigned char out[4]) {
    finish_sample(corner_reach(part, elem->shape, u, v, module), elem, x, y, ox, oy, w, h, out);
}
