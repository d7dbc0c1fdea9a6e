// The canvas, the blend rule, the background pass and the styled render driver.
//
// The driver owns the geometry (which modules, which pixels, which gradient
// box); the samplers in qrcode_shapes.cpp own the shapes. A sample's coverage
// depends only on the figure and on the pixel's place inside its module or
// finder box, never on where that box sits on the canvas, so the driver asks
// the sampler once per figure and pixel place and replays that coverage for
// every module of the figure. Colours are still worked out per pixel, exactly
// as the sampler would. qr_render_styled_direct is the plain one-call-per-pixel
// drawing, kept as the reference for that equivalence and for huge modules.
#include <algorithm>
#include <climits>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "qrcode_internal.h"

// ---------------------------------------------------------------- canvas

int qr_canvas_init(qr_canvas *canvas, int width, int height) {
    return qr_canvas_init_for(canvas, width, height, nullptr);
}

int qr_canvas_init_for(qr_canvas *canvas, int width, int height, const qr_style *style) {
    if (canvas == nullptr || width <= 0 || height <= 0) return -1;
    canvas->width = width;
    canvas->height = height;
    const size_t n = size_t(int64_t(width) * int64_t(height));
    // An opaque solid background stores every pixel whatever they held, so
    // the block need not be zeroed first.
    const bool covered = style != nullptr && style->background_alpha == 255 &&
                         style->background_fill.kind == QR_FILL_SOLID;
    canvas->pixels = static_cast<unsigned char *>(covered ? std::malloc(n * 4) : std::calloc(n, 4));
    return canvas->pixels != nullptr ? 0 : -1;
}

void qr_canvas_free(qr_canvas *canvas) {
    if (canvas == nullptr) return;
    std::free(canvas->pixels);
    canvas->pixels = nullptr;
    canvas->width = 0;
    canvas->height = 0;
}

namespace {

inline void blend_at(unsigned char *p, unsigned char r, unsigned char g, unsigned char b,
                     unsigned char a) {
    if (a == 0) return;
    if (a == 255) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
        return;
    }
    const float sa = float(a) / 255.0f;
    const float da = float(p[3]) / 255.0f;
    const float inv = 1.0f - sa;
    const float oa = da * inv + sa;
    p[0] = (unsigned char)int((float(p[0]) * da * inv + float(r) * sa) / oa + 0.5f);
    p[1] = (unsigned char)int((float(p[1]) * da * inv + float(g) * sa) / oa + 0.5f);
    p[2] = (unsigned char)int((float(p[2]) * da * inv + float(b) * sa) / oa + 0.5f);
    p[3] = (unsigned char)int(oa * 255.0f + 0.5f);
}

inline unsigned char *pixel_at(qr_canvas *canvas, int x, int y) {
    return canvas->pixels + (size_t(y) * size_t(canvas->width) + size_t(x)) * 4;
}

// The colour of a fill at (x, y) of a w x h box, worked out as the samplers
// and the background pass do, with the linear direction computed once. The
// kind is a template argument so that the pixel loops do not branch on it.
enum colour_kind { SOLID, LINEAR, RADIAL };

struct fill_colour {
    const qr_fill *fill;
    qr_linear_dir dir;
    colour_kind kind;
    unsigned char solid[3];

    fill_colour(const qr_fill *f, qr_rgb color) : fill(f), dir(qr_linear_dir_of(f)) {
        kind = (f == nullptr || f->kind == QR_FILL_SOLID)
                   ? SOLID
                   : (f->kind == QR_FILL_RADIAL ? RADIAL : LINEAR);
        solid[0] = (unsigned char)color.r;
        solid[1] = (unsigned char)color.g;
        solid[2] = (unsigned char)color.b;
    }

    template <colour_kind K>
    void at(int x, int y, int w, int h, unsigned char rgb[3]) const {
        if constexpr (K == SOLID) {
            rgb[0] = solid[0];
            rgb[1] = solid[1];
            rgb[2] = solid[2];
        } else {
            const float t = K == RADIAL ? qr_radial_t_at(x, y, w, h)
                                        : qr_linear_t_dir(dir, x, y, w, h);
            int r = 0, g = 0, b = 0;
            qr_gradient_rgb(fill, &r, &g, &b, t);
            rgb[0] = (unsigned char)r;
            rgb[1] = (unsigned char)g;
            rgb[2] = (unsigned char)b;
        }
    }
};

// The colours of pixels x0 .. x0 + count - 1 of row y of a w x h box into
// rgb (4 bytes each, the last unused), exactly what fill_colour::at gives one by one: four
// pixels a step with the same single-precision operations in the same
// order (SSE's sqrt and divide are IEEE's, as sqrtf and / are), the row's
// own term worked out once.
template <colour_kind K>
void row_colours(const fill_colour &c, int x0, int y, int count, int w, int h, unsigned char *rgb) {
    int i = 0;
#ifdef __SSE2__
    if constexpr (K != SOLID) {
        const qr_fill *f = c.fill;
        const __m128 cw = _mm_set1_ps(float(w - 1) * 0.5f);
        const float dy = float(y) - float(h - 1) * 0.5f;
        __m128 row_term, scale;
        if constexpr (K == RADIAL) {
            const float rx = float(w) * 0.5f, ry = float(h) * 0.5f;
            row_term = _mm_set1_ps(dy * dy / (ry * ry));
            scale = _mm_set1_ps(rx * rx);
        } else {
            row_term = _mm_set1_ps(dy * c.dir.sin_a);
            scale = _mm_set1_ps(float(w));
        }
        const __m128 cos_a = _mm_set1_ps(c.dir.cos_a), half = _mm_set1_ps(0.5f),
                     one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
        const __m128 start[3] = {_mm_set1_ps(float(f->start.r)), _mm_set1_ps(float(f->start.g)),
                                 _mm_set1_ps(float(f->start.b))};
        const __m128 span[3] = {_mm_set1_ps(float(f->end.r - f->start.r)),
                                _mm_set1_ps(float(f->end.g - f->start.g)),
                                _mm_set1_ps(float(f->end.b - f->start.b))};
        __m128i xs = _mm_setr_epi32(x0, x0 + 1, x0 + 2, x0 + 3);
        const __m128i four = _mm_set1_epi32(4);
        for (; i + 4 <= count; i += 4, xs = _mm_add_epi32(xs, four)) {
            const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(xs), cw);
            __m128 t;
            if constexpr (K == RADIAL) {
                // t > 1 ? 1 : t; never NaN (w, h > 0).
                t = _mm_sqrt_ps(_mm_add_ps(_mm_div_ps(_mm_mul_ps(dx, dx), scale), row_term));
                t = _mm_min_ps(t, one);
            } else {
                t = _mm_add_ps(_mm_div_ps(_mm_add_ps(_mm_mul_ps(dx, cos_a), row_term), scale), half);
                t = _mm_and_ps(_mm_cmpge_ps(t, zero), t);  // !(t >= 0) (NaN too) -> 0
                t = _mm_min_ps(t, one);
            }
            __m128i px = _mm_setzero_si128();
            for (int k = 0; k < 3; k++) {
                const __m128i v = _mm_cvttps_epi32(
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(span[k], t), start[k]), half));
                px = _mm_or_si128(px, _mm_slli_epi32(v, 8 * k));  // 0..255 each
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rgb + 4 * i), px);
        }
    }
#endif
    for (; i < count; i++) c.at<K>(x0 + i, y, w, h, rgb + 4 * i);
}

// Calls f.template operator()<K>() for the colour's kind.
template <class F>
void with_kind(const fill_colour &c, F &&f) {
    switch (c.kind) {
    case SOLID: f.template operator()<SOLID>(); break;
    case LINEAR: f.template operator()<LINEAR>(); break;
    case RADIAL: f.template operator()<RADIAL>(); break;
    }
}

qr_element make_element(int shape, const qr_fill *fill) {
    qr_element e;
    e.shape = shape;
    e.fill = fill;
    e.color = fill->color;
    return e;
}

// What both drivers do first: derive the module size from the canvas.
// Returns it, or -1 with the message.
int begin_render(const qr_canvas *canvas, int size, int quiet_px, qr_err &err) {
    const int m = size > 0 ? (canvas->width - 2 * quiet_px) / size : 0;
    if (m < 1) return err.set("qr_render: module size too small for canvas");
    return m;
}

}  // namespace

void blend_px(qr_canvas *canvas, int x, int y, unsigned char r, unsigned char g, unsigned char b,
              unsigned char a) {
    blend_at(pixel_at(canvas, x, y), r, g, b, a);
}

// ---------------------------------------------------------------- background

void qr_render_background(qr_canvas *canvas, const qr_style &style) {
    const int w = canvas->width, h = canvas->height;
    const int alpha = style.background_alpha;
    if (alpha == 0 || canvas->pixels == nullptr) return;
    const unsigned char a = (unsigned char)alpha;
    const qr_fill *fill = &style.background_fill;
    const fill_colour colour(fill, fill->color);
    if (colour.kind == SOLID && a == 255) {
        // Opaque solid: every pixel becomes the same four bytes whatever it held.
        const unsigned char px[4] = {colour.solid[0], colour.solid[1], colour.solid[2], 255};
        unsigned char *row0 = canvas->pixels;
        for (int x = 0; x < w; x++) std::memcpy(row0 + size_t(x) * 4, px, 4);
        for (int y = 1; y < h; y++) std::memcpy(pixel_at(canvas, 0, y), row0, size_t(w) * 4);
        return;
    }
    with_kind(colour, [&]<colour_kind K>() {
        constexpr int CHUNK = 256;
        unsigned char rgb[4 * CHUNK];
        for (int y = 0; y < h; y++) {
            for (int at = 0; at < w; at += CHUNK) {
                const int count = std::min(CHUNK, w - at);
                row_colours<K>(colour, at, y, count, w, h, rgb);
                unsigned char *p = pixel_at(canvas, at, y);
                for (int x = 0; x < count; x++, p += 4)
                    blend_at(p, rgb[4 * x], rgb[4 * x + 1], rgb[4 * x + 2], a);
            }
        }
    });
}

// ---------------------------------------------------------------- render driver

namespace {

// Module sizes up to this get coverage tables (16 module tables, the ring's
// 49 and the centre's 9 module areas: 74 x m x m bytes, 8.4 MB at the limit);
// larger modules are drawn directly, where the image encoding dwarfs sampling.
constexpr int CACHE_MAX_MODULE = 336;

// Replays one coverage table of side `side` at canvas (x0, y0); the colour of
// every covered pixel comes from `colour` over the box (ox, oy, bw, bh).
// What a coverage table row holds: replay stores a whole covered row as
// one fill and passes over an empty one.
enum : unsigned char { ROW_MIXED = 0, ROW_FULL = 1, ROW_EMPTY = 2 };

// Marks each of the side rows of a side x side table.
void mark_rows(const unsigned char *cov, int side, unsigned char *kind) {
    for (int py = 0; py < side; py++) {
        const unsigned char *c = cov + size_t(py) * side;
        bool full = true, empty = true;
        for (int px = 0; px < side; px++) {
            full &= c[px] == 255;
            empty &= c[px] == 0;
        }
        kind[py] = full ? ROW_FULL : empty ? ROW_EMPTY : ROW_MIXED;
    }
}

template <colour_kind K>
void replay(qr_canvas *canvas, const unsigned char *cov, const unsigned char *kind, int side,
            int x0, int y0, const fill_colour &colour, int ox, int oy, int bw, int bh) {
    if constexpr (K == SOLID) {
        unsigned char rgb[3];
        colour.at<SOLID>(0, 0, 0, 0, rgb);
        // An opaque sample is a plain store (blend_at's a == 255 path).
        const unsigned char px4[4] = {rgb[0], rgb[1], rgb[2], 255};
        for (int py = 0; py < side; py++) {
            if (kind[py] == ROW_EMPTY) continue;
            unsigned char *p = pixel_at(canvas, x0, y0 + py);
            if (kind[py] == ROW_FULL) {
                for (int px = 0; px < side; px++) std::memcpy(p + 4 * size_t(px), px4, 4);
                continue;
            }
            const unsigned char *c = cov + size_t(py) * side;
            for (int px = 0; px < side; px++, p += 4)
                if (c[px] != 0) blend_at(p, rgb[0], rgb[1], rgb[2], c[px]);
        }
    } else {
        // The colours of a stretch of the row first (a loop without
        // branches), then the blend where the figure covers.
        constexpr int CHUNK = 256;
        unsigned char rgb[4 * CHUNK];
        for (int py = 0; py < side; py++) {
            if (kind[py] == ROW_EMPTY) continue;
            const unsigned char *c = cov + size_t(py) * side;
            const int y = y0 + py;
            for (int at = 0; at < side; at += CHUNK) {
                const int count = std::min(CHUNK, side - at);
                row_colours<K>(colour, x0 + at - ox, y - oy, count, bw, bh, rgb);
                unsigned char *p = pixel_at(canvas, x0 + at, y);
                for (int px = 0; px < count; px++, p += 4)
                    if (c[at + px] != 0)
                        blend_at(p, rgb[4 * px], rgb[4 * px + 1], rgb[4 * px + 2], c[at + px]);
            }
        }
    }
}

void replay(qr_canvas *canvas, const unsigned char *cov, const unsigned char *kind, int side,
            int x0, int y0, const fill_colour &colour, int ox, int oy, int bw, int bh) {
    with_kind(colour, [&]<colour_kind K>() {
        replay<K>(canvas, cov, kind, side, x0, y0, colour, ox, oy, bw, bh);
    });
}

}  // namespace

int qr_render_styled_direct(qr_canvas *canvas, const qr_style &style,
                            const unsigned char *modules, int size, int quiet_px, qr_err &err) {
    const int m = begin_render(canvas, size, quiet_px, err);
    if (m < 0) return -1;
    unsigned char out[4];
    const float mf = float(m);
    const int sym = size * m;
    const qr_element dot = make_element(style.dot_style, &style.dot_fill);
    for (int row = 0; row < size; row++) {
        for (int col = 0; col < size; col++) {
            if (!modules[row * size + col] || qr_in_finder_area(row, col, size)) continue;
            const int mask = qr_module_neighbors(modules, size, row, col);
            for (int py = 0; py < m; py++) {
                for (int px = 0; px < m; px++) {
                    const int x = quiet_px + col * m + px, y = quiet_px + row * m + py;
                    const float u = (float(px) + 0.5f) / mf, v = (float(py) + 0.5f) / mf;
                    qr_shape_sample(&dot, mask, x, y, quiet_px, quiet_px, u, v, mf, sym,
                                    sym, out);
                    if (out[3]) blend_px(canvas, x, y, out[0], out[1], out[2], out[3]);
                }
            }
        }
    }
    const qr_element ring = make_element(style.corner_square_style, &style.corner_square_fill);
    const qr_element centre = make_element(style.corner_dot_style, &style.corner_dot_fill);
    const int origins[3][2] = {{0, 0}, {size - 7, 0}, {0, size - 7}};
    for (int k = 0; k < qr_finder_count(size); k++) {
        const int *o = origins[k];
        const int fx = quiet_px + o[0] * m, fy = quiet_px + o[1] * m;
        const int R = 7 * m, D = 3 * m;
        for (int py = 0; py < R; py++) {
            for (int px = 0; px < R; px++) {
                const float u = ((float(px) + 0.5f) / float(R)) * 7.0f;
                const float v = ((float(py) + 0.5f) / float(R)) * 7.0f;
                qr_corner_sample(0, &ring, fx + px, fy + py, fx, fy, u, v, mf, R, R, out);
                if (out[3]) blend_px(canvas, fx + px, fy + py, out[0], out[1], out[2], out[3]);
            }
        }
        const int cx = fx + 2 * m, cy = fy + 2 * m;
        for (int py = 0; py < D; py++) {
            for (int px = 0; px < D; px++) {
                const float u = ((float(px) + 0.5f) / float(D)) * 3.0f;
                const float v = ((float(py) + 0.5f) / float(D)) * 3.0f;
                qr_corner_sample(1, &centre, cx + px, cy + py, cx, cy, u, v, mf, D, D, out);
                if (out[3]) blend_px(canvas, cx + px, cy + py, out[0], out[1], out[2], out[3]);
            }
        }
    }
    return 0;
}

int qr_render_styled(qr_canvas *canvas, const qr_style &style, const unsigned char *modules,
                     int size, int quiet_px, qr_err &err) {
    const int m = begin_render(canvas, size, quiet_px, err);
    if (m < 0) return -1;
    if (m > CACHE_MAX_MODULE)
        return qr_render_styled_direct(canvas, style, modules, size, quiet_px, err);
    const size_t mm = size_t(m) * size_t(m);
    const int R = 7 * m, D = 3 * m;
    // 16 module tables (one per neighbour mask), then the ring's and the
    // centre's; after them the row kinds of each.
    const size_t tab_bytes = 16 * mm + size_t(R) * R + size_t(D) * D;
    qr_malloc_ptr<unsigned char> cache(static_cast<unsigned char *>(
        std::malloc(tab_bytes + 16 * size_t(m) + size_t(R) + size_t(D))));
    if (!cache) return qr_render_styled_direct(canvas, style, modules, size, quiet_px, err);
    unsigned char *const mod_tab = cache.get();
    unsigned char *const ring_tab = mod_tab + 16 * mm;
    unsigned char *const centre_tab = ring_tab + size_t(R) * R;
    unsigned char *const mod_kind = cache.get() + tab_bytes;
    unsigned char *const ring_kind = mod_kind + 16 * size_t(m);
    unsigned char *const centre_kind = ring_kind + R;
    bool built[16] = {};

    const float mf = float(m);
    const int sym = size * m;

    // Data pass. Tables hold the samplers' alpha alone (qr_figure_alpha and
    // qr_corner_alpha are exactly their out[3]): coverage does not depend on
    // the colour, and no gradient needs evaluating for them.
    const qr_element dot = make_element(style.dot_style, &style.dot_fill);
    const fill_colour dot_colour(dot.fill, dot.color);
    for (int row = 0; row < size; row++) {
        for (int col = 0; col < size; col++) {
            if (!modules[row * size + col] || qr_in_finder_area(row, col, size)) continue;
            const int mask = qr_module_neighbors(modules, size, row, col);
            unsigned char *tab = mod_tab + size_t(mask) * mm;
            unsigned char *kind = mod_kind + size_t(mask) * size_t(m);
            if (!built[mask]) {
                qr_dot_figure fig;
                select_dot_figure(&fig, dot.shape, mask);
                for (int py = 0; py < m; py++) {
                    for (int px = 0; px < m; px++) {
                        const float u = (float(px) + 0.5f) / mf, v = (float(py) + 0.5f) / mf;
                        tab[size_t(py) * m + px] = (unsigned char)qr_figure_alpha(&fig, u, v, mf);
                    }
                }
                mark_rows(tab, m, kind);
                built[mask] = true;
            }
            replay(canvas, tab, kind, m, quiet_px + col * m, quiet_px + row * m, dot_colour,
                   quiet_px, quiet_px, sym, sym);
        }
    }

    // Finder pass: one ring and one centre table serve all three patterns.
    const qr_element ring = make_element(style.corner_square_style, &style.corner_square_fill);
    const qr_element centre = make_element(style.corner_dot_style, &style.corner_dot_fill);
    for (int py = 0; py < R; py++) {
        for (int px = 0; px < R; px++) {
            const float u = ((float(px) + 0.5f) / float(R)) * 7.0f;
            const float v = ((float(py) + 0.5f) / float(R)) * 7.0f;
            ring_tab[size_t(py) * R + px] = (unsigned char)qr_corner_alpha(0, ring.shape, u, v, mf);
        }
    }
    for (int py = 0; py < D; py++) {
        for (int px = 0; px < D; px++) {
            const float u = ((float(px) + 0.5f) / float(D)) * 3.0f;
            const float v = ((float(py) + 0.5f) / float(D)) * 3.0f;
            centre_tab[size_t(py) * D + px] = (unsigned char)qr_corner_alpha(1, centre.shape, u, v, mf);
        }
    }
    mark_rows(ring_tab, R, ring_kind);
    mark_rows(centre_tab, D, centre_kind);
    const fill_colour ring_colour(ring.fill, ring.color);
    const fill_colour centre_colour(centre.fill, centre.color);
    const int origins[3][2] = {{0, 0}, {size - 7, 0}, {0, size - 7}};
    for (int k = 0; k < qr_finder_count(size); k++) {
        const int *o = origins[k];
        const int fx = quiet_px + o[0] * m, fy = quiet_px + o[1] * m;
        replay(canvas, ring_tab, ring_kind, R, fx, fy, ring_colour, fx, fy, R, R);
        const int cx = fx + 2 * m, cy = fy + 2 * m;
        replay(canvas, centre_tab, centre_kind, D, cx, cy, centre_colour, cx, cy, D, D);
    }
    return 0;
}
