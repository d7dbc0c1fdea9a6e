// qrcode_verify.cpp: our decoder on our own raster, as drawn and degraded
// (downscale, blur, noise and quantisation, tilt). Deterministic: the noise
// comes from a fixed-seed generator, so a verdict never changes between runs.
// No process-wide state.
#include "qrcode_verify.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qrcode_read.h"

namespace {

// One canvas pixel's grey level over white.
inline unsigned char grey_of(const unsigned char *p) {
    const int l = (p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000;
    return (unsigned char)((l * p[3] + 255 * (255 - p[3]) + 127) / 255);
}

// Canvases are flat fills for the most part: a pixel equal to the one
// before it takes its level without the arithmetic.
struct grey_cache {
    uint32_t last = 0;
    unsigned char level = 255;  // of a transparent black pixel (all bytes 0)
    unsigned char operator()(const unsigned char *p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        if (v != last) {
            last = v;
            level = grey_of(p);
        }
        return level;
    }
};

std::vector<unsigned char> grey_over_white(const qr_canvas &c) {
    std::vector<unsigned char> g(size_t(c.width) * size_t(c.height));
    const unsigned char *p = c.pixels;
    grey_cache grey;
    for (size_t i = 0; i < g.size(); i++, p += 4) g[i] = grey(p);
    return g;
}

// col[x] += levels[x] (apart, so that it vectorises)
void add_levels(uint32_t *__restrict col, const unsigned char *__restrict levels, int n) {
    for (int x = 0; x < n; x++) col[x] += levels[x];
}

// Output pixel i of n across a side of len source pixels covers [lo, hi).
struct span {
    int lo, hi;
};
std::vector<span> spans(int len, int n) {
    std::vector<span> s(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const int lo = int(int64_t(i) * len / n);
        s[size_t(i)] = {lo, std::max(lo + 1, int(int64_t(i + 1) * len / n))};
    }
    return s;
}

// Area means at factor (each output pixel the mean of the source pixels it
// covers, rounded down); level(x, y) gives a source pixel.
template <class Level>
std::vector<unsigned char> area_means(int w, int h, double factor, int *ow, int *oh, Level level) {
    const int nw = std::max(1, int(std::lround(w * factor)));
    const int nh = std::max(1, int(std::lround(h * factor)));
    const std::vector<span> xs = spans(w, nw), ys = spans(h, nh);
    std::vector<unsigned char> out(size_t(nw) * nh);
    std::vector<uint32_t> col(static_cast<size_t>(w));
    std::vector<double> inv(static_cast<size_t>(nw));
    for (int y = 0; y < nh; y++) {
        const span sy = ys[size_t(y)];
        std::fill(col.begin(), col.end(), 0u);
        for (int x = 0; x < nw; x++)
            inv[size_t(x)] = 1.0 / (double(xs[size_t(x)].hi - xs[size_t(x)].lo) * double(sy.hi - sy.lo));
        for (int yy = sy.lo; yy < sy.hi; yy++) level(yy, col.data());
        for (int x = 0; x < nw; x++) {
            const span sx = xs[size_t(x)];
            uint64_t sum = 0;
            for (int xx = sx.lo; xx < sx.hi; xx++) sum += col[size_t(xx)];
            // sum / area by a multiply (half a unit up, so that exact
            // multiples do not fall short), made exact by one step each way
            const uint64_t area = uint64_t(sx.hi - sx.lo) * uint64_t(sy.hi - sy.lo);
            uint64_t q = uint64_t((double(sum) + 0.5) * inv[size_t(x)]);
            if ((q + 1) * area <= sum) q++;
            else if (q * area > sum) q--;
            out[size_t(y) * nw + x] = (unsigned char)q;
        }
    }
    *ow = nw;
    *oh = nh;
    return out;
}

std::vector<unsigned char> downscale(const std::vector<unsigned char> &g, int w, int h,
                                     double factor, int *ow, int *oh) {
    return area_means(w, h, factor, ow, oh, [&](int y, uint32_t *col) {
        const unsigned char *row = g.data() + size_t(y) * w;
        for (int x = 0; x < w; x++) col[x] += row[x];
    });
}

std::vector<unsigned char> blur(const std::vector<unsigned char> &g, int w, int h, double sigma) {
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(size_t(2 * r + 1));
    float total = 0;
    for (int i = -r; i <= r; i++) total += k[size_t(i + r)] = std::exp(float(-i * i / (2 * sigma * sigma)));
    for (float &v : k) v /= total;
    std::vector<float> tmp(g.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float s = 0;
            for (int i = -r; i <= r; i++) s += k[size_t(i + r)] * g[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = s;
        }
    std::vector<unsigned char> out(g.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float s = 0;
            for (int i = -r; i <= r; i++) s += k[size_t(i + r)] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            out[size_t(y) * w + x] = (unsigned char)std::clamp(int(s + 0.5f), 0, 255);
        }
    return out;
}

std::vector<unsigned char> noise(const std::vector<unsigned char> &g) {
    std::vector<unsigned char> out(g.size());
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double((state >> 11) & ((1ull << 53) - 1)) / double(1ull << 53);
    };
    for (size_t i = 0; i < g.size(); i++) {
        // Box-Muller, sigma 24, then 16 levels.
        const double u1 = std::max(uniform(), 1e-12), u2 = uniform();
        const double n = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2) * 24.0;
        const int v = std::clamp(int(std::lround(g[i] + n)), 0, 255);
        out[i] = (unsigned char)((v / 16) * 16 + 8);
    }
    return out;
}

std::vector<unsigned char> tilt(const std::vector<unsigned char> &g, int w, int h, double degrees,
                                int *ow, int *oh) {
    // The sheet turned about its vertical centre line and seen by a pinhole
    // camera at a distance of twice the width: the near edge grows, the far
    // edge shrinks. Each output pixel is traced back onto the sheet. The view
    // is widened (white) to hold the whole sheet at the same scale: the near
    // edge grows by about 9% at 20 degrees, which would crop the finder
    // corners of any code whose quiet zone is under a tenth of its size.
    const double a = degrees * 3.14159265358979 / 180.0, d = 2.0 * w;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    double grow_x = 1.0, grow_y = 1.0;
    for (const double X : {-cx, cx}) {
        const double z = d + X * std::sin(a);  // the edge's depth
        grow_x = std::max(grow_x, std::abs(X * std::cos(a) * d / z) / std::max(cx, 1.0));
        grow_y = std::max(grow_y, d / z);
    }
    *ow = int(std::ceil(w * grow_x));
    *oh = int(std::ceil(h * grow_y));
    const double ocx = (*ow - 1) / 2.0, ocy = (*oh - 1) / 2.0;
    std::vector<unsigned char> out(size_t(*ow) * size_t(*oh), 255);
    for (int y = 0; y < *oh; y++)
        for (int x = 0; x < *ow; x++) {
            const double u = x - ocx, v = y - ocy;
            // Ray (u, v, d) meets the plane X cos a, Z = d + X sin a.
            const double denom = d * std::cos(a) - u * std::sin(a);
            if (denom <= 0) continue;
            const double X = u * d / denom, Y = v * (d + X * std::sin(a)) / d;
            const double sx = X / 1.0 + cx, sy = Y + cy;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            if (x0 < 0 || y0 < 0 || x0 + 1 >= w || y0 + 1 >= h) continue;
            const double fx = sx - x0, fy = sy - y0;
            const double top = g[size_t(y0) * w + x0] * (1 - fx) + g[size_t(y0) * w + x0 + 1] * fx;
            const double bot = g[size_t(y0 + 1) * w + x0] * (1 - fx) + g[size_t(y0 + 1) * w + x0 + 1] * fx;
            out[size_t(y) * *ow + x] = (unsigned char)std::lround(top * (1 - fy) + bot * fy);
        }
    return out;
}

}  // namespace

const char *qr_degradation_name(int which) {
    switch (which) {
    case QR_DEGRADE_NONE: return "as drawn";
    case QR_DEGRADE_DOWNSCALE: return "downscaled to 2 px per module";
    case QR_DEGRADE_BLUR: return "blurred (0.6 module at half height)";
    case QR_DEGRADE_NOISE: return "with camera noise";
    case QR_DEGRADE_TILT: return "tilted by 20 degrees";
    }
    return "degraded";
}

namespace {

// The grey canvas, and the copy at no more than QR_DEGRADE_MODULE_PX that
// blur, noise and tilt start from: each made once per canvas.
struct grey_sources {
    std::vector<unsigned char> full, small;
    int w = 0, h = 0, sw = 0, sh = 0, spx = 0;
};

grey_sources make_sources(const qr_canvas &canvas, int module_px) {
    grey_sources s;
    s.full = grey_over_white(canvas);
    s.w = canvas.width;
    s.h = canvas.height;
    s.spx = std::max(module_px, 1);
    return s;
}

// A camera sees a few pixels per module, however finely the code was drawn:
// the degradations other than the 2 px downscale work on the canvas
// area-averaged to at most QR_DEGRADE_MODULE_PX, so that their cost (and the
// decoder's on their result) is bounded by the module count, not by the
// canvas size.
const std::vector<unsigned char> &small_grey(grey_sources &s, int *w, int *h) {
    if (s.spx > QR_DEGRADE_MODULE_PX && s.small.empty()) {
        s.small = downscale(s.full, s.w, s.h, double(QR_DEGRADE_MODULE_PX) / s.spx, &s.sw, &s.sh);
        s.spx = QR_DEGRADE_MODULE_PX;
    }
    *w = s.small.empty() ? s.w : s.sw;
    *h = s.small.empty() ? s.h : s.sh;
    return s.small.empty() ? s.full : s.small;
}

std::vector<unsigned char> degrade(grey_sources &s, int module_px, int which, int *w, int *h) {
    *w = s.w;
    *h = s.h;
    if (which == QR_DEGRADE_NONE) return s.full;
    if (which == QR_DEGRADE_DOWNSCALE) {
        if (module_px > 2) return downscale(s.full, s.w, s.h, 2.0 / module_px, w, h);
        return s.full;
    }
    const std::vector<unsigned char> &g = small_grey(s, w, h);
    switch (which) {
    // 0.6 module across at half height: sigma = 0.6 / 2.355 module.
    case QR_DEGRADE_BLUR: return blur(g, *w, *h, 0.6 / 2.3548 * s.spx);
    case QR_DEGRADE_NOISE: return noise(g);
    case QR_DEGRADE_TILT: return tilt(g, *w, *h, 20.0, w, h);
    default: return g;
    }
}

bool reads(const std::vector<unsigned char> &g, int w, int h, std::string_view text, bool first_pass_only = false) {
    // The first pass reads most styles; the others run only when it does not.
    for (const bool fast : {true, false}) {
        if (!fast && first_pass_only) break;
        std::vector<qr_decoded> found;
        qr_err err;
        qr_read_opts opts;
        opts.fast = fast;
        if (qr_decode_pixels_all(g.data(), w, h, w, 1, opts, found, err) < 0) continue;
        for (const auto &r : found)
            if (r.bytes == text || r.text == text) return true;
    }
    return false;
}

// As drawn: first the copy at no more than QR_DEGRADE_MODULE_PX (a sixth
// of the pixels of a default canvas) through the first pass, which reads
// most styles at a fraction of the cost; the canvas itself through every
// pass only when that does not read.
bool reads_as_drawn(grey_sources &s, std::string_view text) {
    if (s.spx > QR_DEGRADE_MODULE_PX || !s.small.empty()) {
        int w = 0, h = 0;
        const std::vector<unsigned char> &g = small_grey(s, &w, &h);
        if (reads(g, w, h, text, true)) return true;
    }
    return reads(s.full, s.w, s.h, text);
}

}  // namespace

std::vector<unsigned char> qr_degraded_grey(const qr_canvas &canvas, int module_px, int which,
                                            int *w, int *h) {
    grey_sources s = make_sources(canvas, module_px);
    return degrade(s, module_px, which, w, h);
}

std::vector<unsigned char> qr_verify_small_grey(const qr_canvas &canvas, int module_px, int *w, int *h) {
    const double factor = double(QR_VERIFY_READ_PX) / std::max(module_px, 1);
    if (factor >= 1) {
        *w = canvas.width;
        *h = canvas.height;
        return grey_over_white(canvas);
    }
    // Rows come in order, and most repeat the one above (a module's rows
    // are alike): such a row's levels are the last row's, found by one
    // memcmp instead of a look at each pixel.
    grey_cache grey;
    std::vector<unsigned char> levels(static_cast<size_t>(canvas.width));
    const size_t stride = size_t(canvas.width) * 4;
    const unsigned char *last = nullptr;
    return area_means(canvas.width, canvas.height, factor, w, h, [&](int y, uint32_t *col) {
        const unsigned char *row = canvas.pixels + size_t(y) * stride;
        if (last == nullptr || std::memcmp(row, last, stride) != 0) {
            const unsigned char *p = row;
            for (int x = 0; x < canvas.width; x++, p += 4) levels[size_t(x)] = grey(p);
        }
        last = row;
        add_levels(col, levels.data(), canvas.width);
    });
}

bool qr_reads_back(const qr_canvas &canvas, int module_px, int which, std::string_view text) {
    if (which == QR_DEGRADE_NONE) {
        // The small copy straight from the canvas; the full grey image only
        // when that does not read.
        if (module_px > QR_VERIFY_READ_PX) {
            int w = 0, h = 0;
            const std::vector<unsigned char> g = qr_verify_small_grey(canvas, module_px, &w, &h);
            if (reads(g, w, h, text, true)) return true;
        }
        grey_sources s = make_sources(canvas, module_px);
        return reads(s.full, s.w, s.h, text);
    }
    int w = 0, h = 0;
    const std::vector<unsigned char> g = qr_degraded_grey(canvas, module_px, which, &w, &h);
    return reads(g, w, h, text);
}

int qr_reads_back_each(const qr_canvas &canvas, int module_px, std::string_view text,
                       bool first_failure_only, bool out[QR_DEGRADE_COUNT]) {
    grey_sources s = make_sources(canvas, module_px);
    for (int d = 0; d < QR_DEGRADE_COUNT; d++) out[d] = false;
    int first_failed = -1;
    for (int d = 0; d < QR_DEGRADE_COUNT; d++) {
        if (d == QR_DEGRADE_NONE) {
            out[d] = reads_as_drawn(s, text);
        } else {
            int w = 0, h = 0;
            const std::vector<unsigned char> g = degrade(s, module_px, d, &w, &h);
            out[d] = reads(g, w, h, text);
        }
        if (out[d]) continue;
        if (first_failure_only || d == QR_DEGRADE_NONE) return d;
        if (first_failed < 0) first_failed = d;
    }
    return first_failed;
}

int qr_verify_canvas(const qr_canvas &canvas, int module_px, std::string_view text, bool robust,
                     qr_err &err) {
    if (!robust) {
        if (!qr_reads_back(canvas, module_px, QR_DEGRADE_NONE, text))
            return err.set("verify: the code does not read back");
        return 1;
    }
    bool ok[QR_DEGRADE_COUNT];
    const int failed = qr_reads_back_each(canvas, module_px, text, true, ok);
    if (failed == QR_DEGRADE_NONE) return err.set("verify: the code does not read back");
    if (failed > 0) return err.setf("verify: the code does not read back %s", qr_degradation_name(failed));
    return 1;
}
