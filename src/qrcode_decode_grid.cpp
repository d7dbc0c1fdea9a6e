// The fallback's grid stage: from three finder centres, an affine grid of
// cells sampled from the grey image, its function patterns redrawn, read by
// zxing-cpp as a pure image. Reentrant: state lives in the caller's budget
// and lists.
#include "qrcode_decode_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "qrcode_decode_zxing.h"
#include "qrcode_grid_perspective.h"

// ---------------------------------------------------------------- clean grid
namespace {

// Alignment pattern centres of a version, as the symbol standard lays them out.
int alignment_positions(int version, int *pos) {
    if (version == 1) return 0;
    const int n = version / 7 + 2;
    const int size = version * 4 + 17;
    const int step = (version == 32) ? 26 : (version * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    pos[0] = 6;
    for (int i = n - 1, p = size - 7; i >= 1; --i, p -= step) pos[i] = p;
    return n;
}

struct grid {
    unsigned char *cells;  // one byte per cell, 1 dark
    int n;
    void set(int x, int y, bool dark) {
        if (x >= 0 && y >= 0 && x < n && y < n) cells[y * n + x] = dark ? 1 : 0;
    }
};

// Redraws every function pattern of a version-k grid: finders with their
// separators, timing lines, alignment patterns, the fixed dark module and
// the version blocks. None of them carries data, and a decoder reads none of
// them but the format and data cells; drawing them clean lets the pure-image
// reader lock on to a grid that was sampled from a styled symbol.
void draw_function_patterns(grid &g, int version) {
    const int n = g.n;
    for (int i = 8; i < n - 8; ++i) {
        g.set(6, i, i % 2 == 0);
        g.set(i, 6, i % 2 == 0);
    }
    for (auto [fx, fy] : {std::pair{3, 3}, {n - 4, 3}, {3, n - 4}}) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                const int d = std::max(std::abs(dx), std::abs(dy));
                g.set(fx + dx, fy + dy, d != 2 && d != 4);
            }
        }
    }
    int pos[7];
    const int np = alignment_positions(version, pos);
    for (int i = 0; i < np; ++i) {
        for (int j = 0; j < np; ++j) {
            if ((i == 0 && j == 0) || (i == 0 && j == np - 1) || (i == np - 1 && j == 0)) continue;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx)
                    g.set(pos[i] + dx, pos[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
            }
        }
    }
    g.set(8, n - 8, true);
    if (version >= 7) {
        int rem = version;
        for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        const int bits = version << 12 | rem;
        for (int i = 0; i < 18; ++i) {
            const bool bit = (bits >> i) & 1;
            const int a = n - 11 + i % 3, b = i / 3;
            g.set(a, b, bit);
            g.set(b, a, bit);
        }
    }
}

}  // namespace

int qr_read_cells(const unsigned char *bits, int size, qr_decoded *out) {
    if (bits == nullptr || size < 21 || size > QR_GRID_MAX_CELLS || (size - 17) % 4 != 0) return 0;
    const int version = (size - 17) / 4;
    try {
        std::vector<unsigned char> cells(size_t(size) * size);
        for (int k = 0; k < size * size; ++k) cells[size_t(k)] = (bits[k >> 3] >> (k & 7)) & 1;
        grid g{cells.data(), size};
        draw_function_patterns(g, version);
        // One pixel per cell inside a light quiet zone of four cells.
        const int side = size + 8;
        std::vector<unsigned char> img(size_t(side) * side, 255);
        for (int y = 0; y < size; ++y) {
            const unsigned char *src = cells.data() + size_t(y) * size;
            unsigned char *dst = img.data() + size_t(y + 4) * side + 4;
            for (int x = 0; x < size; ++x) dst[x] = src[x] ? 0 : 255;
        }
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode)
            .setIsPure(true)
            .setBinarizer(ZXing::Binarizer::FixedThreshold)
            .setTryRotate(false)
            .setTryDownscale(false);
        // The first valid result with a non-empty payload, as the detector
        // passes take theirs.
        for (const ZXing::Result &r : qr_zxing_read(img.data(), side, side, hints)) {
            if (r.bytes().empty()) continue;
            qr_decoded d;
            if (!qr_decoded_from_zxing(r, d)) continue;
            d.version = version;
            const float c[4][2] = {{0, 0}, {float(size), 0}, {float(size), float(size)}, {0, float(size)}};
            std::memcpy(d.corners, c, sizeof c);
            if (out) *out = std::move(d);
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

// ---------------------------------------------------------------- fallback
int qr_triple_fits(float ux, float uy, float vx, float vy) {
    const float lu = std::sqrt(ux * ux + uy * uy);
    const float lv = std::sqrt(vx * vx + vy * vy);
    if (lu < 14.0f || lv < 14.0f) return 0;
    // The angle at A within about 75.5 to 104.5 degrees.
    if (std::fabs((ux * vx + uy * vy) / (lv * lu)) > 0.25f) return 0;
    // C clockwise of B as seen from A (y grows downwards): not mirrored.
    if (!(ux * vy - uy * vx > 0.0f)) return 0;
    const float ratio = lu / lv;
    return ratio >= 0.75f && ratio <= 1.33f ? 1 : 0;
}

int qr_version_estimate(int inner_pixels, float lu, float lv) {
    // The middle taken as 3 x 3 square modules, and as a disc three modules
    // across; styled centres fall between, so the two sizes are averaged.
    const float s = float(inner_pixels);
    const float m1 = std::sqrt(s / 9.0f);
    const float m2 = std::sqrt(s / 7.068f);
    const float d = ((lv + lu) * 0.5f) / ((m1 + m2) * 0.5f);
    // Finder centres of a version-k symbol stand 4k + 10 modules apart.
    const float e = std::round((d - 10.0f) * 0.25f);
    if (!std::isfinite(e)) return 1;
    return e > 40.0f ? 40 : (e <= 0.0f ? 1 : int(e));
}

namespace {

// The affine map from cell coordinates (cx, cy) of an N-cell grid to a pixel,
// putting cell centre (3, 3) on A, (N - 4, 3) on B and (3, N - 4) on C.
struct affine_grid {
    float ax, ay, ux, uy, vx, vy, span;
    int width, height;
    // A cell coordinate as a fraction of the finder span.
    float t_of(float c) const { return (c - 3.5f) / span; }
    // false when the point falls outside the image
    bool pixel_at(float tx, float ty, int *px, int *py) const {
        *px = qr_round_to_int(ux * tx + ax + vx * ty);
        *py = qr_round_to_int(ay + tx * uy + ty * vy);
        return *px >= 0 && *px < width && *py >= 0 && *py < height;
    }
    bool pixel(float cx, float cy, int *px, int *py) const { return pixel_at(t_of(cx), t_of(cy), px, py); }
};

// Otsu's threshold over a histogram of grey levels: the level that best
// splits it into two classes.
int otsu_threshold(const uint32_t *hist, uint32_t total) {
    double sum_all = 0;
    for (int i = 0; i < 256; ++i) sum_all += double(i) * hist[i];
    double sum_lo = 0, best = -1;
    uint32_t n_lo = 0;
    int t_best = 127;
    for (int t = 0; t < 256; ++t) {
        n_lo += hist[t];
        sum_lo += double(t) * hist[t];
        if (n_lo == 0 || n_lo == total) continue;
        const double n_hi = double(total - n_lo);
        const double diff = sum_lo / n_lo - (sum_all - sum_lo) / n_hi;
        const double between = double(n_lo) * n_hi * diff * diff;
        if (between > best) {
            best = between;
            t_best = t;
        }
    }
    return t_best;
}

// The share of the alignment patterns' cells (those clear of the finders)
// that read as the pattern wants; 0 for version 1, which has none.
template <class Dark>
double alignment_share(int n, Dark dark) {
    int pos[7];
    const int m = qr_alignment_positions((n - 17) / 4, pos);
    int good = 0, total = 0;
    for (int a = 0; a < m; ++a) {
        for (int b = 0; b < m; ++b) {
            const int r = pos[a], c = pos[b];
            if ((r == 6 && c == 6) || (r == 6 && c == n - 7) || (r == n - 7 && c == 6)) continue;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const bool want_dark = std::max(std::abs(dx), std::abs(dy)) != 1;
                    good += dark((r + dy) * n + c + dx) == want_dark;
                    ++total;
                }
            }
        }
    }
    return total ? double(good) / total : 0.0;
}

// The largest shares of timing and of alignment-pattern cells (the cells
// of qr_timing_share and alignment_share) that any one threshold on their
// levels could put right: a grid whose two are both below the bar fails
// that test whatever threshold its other cells later give.
template <class Level>
void best_fixed_shares(int n, Level level, double *timing, double *alignment) {
    uint32_t hist[2][2][256] = {};  // [alignment][wanted dark][level]
    for (int i = 8; i <= n - 9; ++i) {
        const bool want_dark = i % 2 == 0;
        ++hist[0][want_dark][level(6 * n + i)];
        ++hist[0][want_dark][level(i * n + 6)];
    }
    int pos[7];
    const int m = qr_alignment_positions((n - 17) / 4, pos);
    for (int a = 0; a < m; ++a) {
        for (int b = 0; b < m; ++b) {
            const int r = pos[a], c = pos[b];
            if ((r == 6 && c == 6) || (r == 6 && c == n - 7) || (r == n - 7 && c == 6)) continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    ++hist[1][std::max(std::abs(dx), std::abs(dy)) != 1][level((r + dy) * n + c + dx)];
        }
    }
    double *share[2] = {timing, alignment};
    for (int kind = 0; kind < 2; ++kind) {
        int light = 0, total = 0;
        for (int v = 0; v < 256; ++v) light += int(hist[kind][0][v]), total += int(hist[kind][0][v] + hist[kind][1][v]);
        // Threshold t: dark cells at or below it right, light ones above it.
        int best = 0, dark_below = 0, light_below = 0;
        for (int t = 0; t < 256; ++t) {
            dark_below += int(hist[kind][1][t]);
            light_below += int(hist[kind][0][t]);
            best = std::max(best, dark_below + light - light_below);
        }
        *share[kind] = total ? double(best) / total : 0.0;
    }
}

// Samples one grid and reads it; 1 with the code in *out.
struct grid_sampler {
    const qr_gray_view &img;
    bool invert;
    qr_grid_sampling mode;
    // Cell (x, y) is bit y*N + x, least significant bit first, 1 dark.
    unsigned char bits[(QR_GRID_MAX_CELLS * QR_GRID_MAX_CELLS + 7) / 8];
    unsigned char level[QR_GRID_MAX_CELLS * QR_GRID_MAX_CELLS];
    float t_mid[QR_GRID_MAX_CELLS], t_lo[QR_GRID_MAX_CELLS], t_hi[QR_GRID_MAX_CELLS];

    // The grey level at a pixel, as the symbol's polarity wants it.
    int grey(int px, int py) const {
        const int g = img.px[size_t(py) * img.width + px];
        return invert != img.flipped ? 255 - g : g;
    }

    bool read(const affine_grid &grid, int n, qr_search_budget &budget, qr_decoded *out) {
        std::memset(bits, 0, (size_t(n) * n + 7) / 8);
        // The map's fractions per row and column, once per grid rather than
        // per sample (the same expressions as grid.pixel, so the same pixels).
        for (int k = 0; k < n; ++k) {
            t_mid[k] = grid.t_of(float(k) + 0.5f);
            t_lo[k] = grid.t_of(float(k) + 0.5f + -0.25f);
            t_hi[k] = grid.t_of(float(k) + 0.5f + 0.25f);
        }
        if (mode == QR_SAMPLE_POINT) {
            // The fixed cells' test below first, on those cells alone: a
            // grid it turns away is then never sampled whole.
            const auto sampled_dark = [&](int k) {
                int px, py;
                return grid.pixel_at(t_mid[k % n], t_mid[k / n], &px, &py) && grey(px, py) <= 127;
            };
            if (qr_timing_share(n, sampled_dark) < QR_MIN_TIMING_SHARE &&
                alignment_share(n, sampled_dark) < QR_MIN_TIMING_SHARE)
                return false;
            ++budget.sampled_whole;
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    int px, py;
                    if (!grid.pixel_at(t_mid[x], t_mid[y], &px, &py)) continue;  // light
                    if (grey(px, py) <= 127) {
                        const int k = y * n + x;
                        bits[k >> 3] |= uint8_t(1u << (k & 7));
                    }
                }
            }
        } else {
            // Each cell's level is the mean of four points a quarter cell from
            // its centre, so a module with light (anti-aliased) corners still
            // reads by its body; points outside the image read light.
            const auto cell_level = [&](int x, int y) {
                int sum = 0;
                for (const float ty : {t_lo[y], t_hi[y]}) {
                    for (const float tx : {t_lo[x], t_hi[x]}) {
                        int px, py;
                        sum += grid.pixel_at(tx, ty, &px, &py) ? grey(px, py) : 255;
                    }
                }
                return (sum + 2) >> 2;
            };
            // The fixed cells' test below cannot pass whatever threshold the
            // whole grid gives: the grid is never sampled whole.
            double timing = 0, aligned = 0;
            best_fixed_shares(n, [&](int k) { return cell_level(k % n, k / n); }, &timing, &aligned);
            if (timing < QR_MIN_TIMING_SHARE && aligned < QR_MIN_TIMING_SHARE) return false;
            ++budget.sampled_whole;
            uint32_t hist[256] = {};
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    const int v = cell_level(x, y);
                    level[y * n + x] = uint8_t(v);
                    ++hist[v];
                }
            }
            // Dark and light from the grid's own levels: a gradient of light
            // colours on a dark ground need not straddle mid-grey.
            const int t = otsu_threshold(hist, uint32_t(n * n));
            for (int k = 0; k < n * n; ++k) {
                if (level[k] <= t) bits[k >> 3] |= uint8_t(1u << (k & 7));
            }
        }
        // A grid whose timing lines and alignment patterns both came out
        // random (a wrong version or a bent sheet sampled flat) is not
        // decoded; either one right is enough (a symbol with its timing
        // lines painted over still reads by its alignment pattern).
        const auto dark = [&](int k) { return ((bits[k >> 3] >> (k & 7)) & 1) != 0; };
        if (qr_timing_share(n, dark) < QR_MIN_TIMING_SHARE && alignment_share(n, dark) < QR_MIN_TIMING_SHARE)
            return false;
        ++budget.cells_read;
        return qr_read_cells(bits, n, out) != 0;
    }
};

}  // namespace

int qr_search_grids(const qr_capstone *caps, int count, const qr_gray_view &img, bool invert,
                    qr_grid_sampling mode, bool first_only, std::vector<char> &used,
                    qr_search_budget &budget, std::vector<qr_decoded> &out) {
    if (caps == nullptr || count < 3 || img.px == nullptr || img.width <= 0 || img.height <= 0)
        return 0;
    if (used.size() < size_t(count)) used.resize(size_t(count), 0);
    const bool subpixel = mode == QR_SAMPLE_AREA;
    std::unique_ptr<grid_sampler> sampler(new grid_sampler{img, invert, mode, {}, {}, {}, {}, {}});
    int found = 0;
    for (int a = 0; a < count; ++a) {
        for (int b = 0; b < count && !used[size_t(a)]; ++b) {
            if (b == a || used[size_t(b)]) continue;
            for (int c = 0; c < count && !used[size_t(b)]; ++c) {
                if (c == a || c == b || used[size_t(c)]) continue;
                ++budget.triples;
                const qr_capstone &A = caps[a], &B = caps[b], &C = caps[c];
                float ax, ay, ux, uy, vx, vy;
                if (subpixel) {
                    ax = A.fx, ay = A.fy;
                    ux = B.fx - A.fx, uy = B.fy - A.fy;
                    vx = C.fx - A.fx, vy = C.fy - A.fy;
                } else {
                    ax = float(A.x), ay = float(A.y);
                    ux = float(B.x - A.x), uy = float(B.y - A.y);
                    vx = float(C.x - A.x), vy = float(C.y - A.y);
                }
                if (!qr_triple_fits(ux, uy, vx, vy)) continue;
                const int est = qr_version_estimate(A.inner_pixels, std::sqrt(ux * ux + uy * uy),
                                                    std::sqrt(vx * vx + vy * vy));
                for (int version = est - 2; version <= est + 2; ++version) {
                    if (version < 1 || version > 40) continue;
                    if (budget.exhausted()) return found;
                    ++budget.grids;
                    const int n = 4 * version + 17;
                    const affine_grid grid{ax, ay, ux, uy, vx, vy, float(n - 7), img.width, img.height};
                    qr_decoded d;
                    if (!sampler->read(grid, n, budget, &d)) continue;
                    // Corners: the grid's cell corners through the same map, in
                    // pixel-edge units (a pixel index's centre is index + 0.5).
                    for (auto &corner : d.corners) {
                        const float tx = (corner[0] - 3.5f) / grid.span, ty = (corner[1] - 3.5f) / grid.span;
                        const float px = ux * tx + ax + vx * ty, py = ay + tx * uy + ty * vy;
                        corner[0] = px + 0.5f;
                        corner[1] = py + 0.5f;
                    }
                    d.inverted = invert;
                    out.push_back(std::move(d));
                    ++found;
                    if (first_only) return found;
                    used[size_t(a)] = used[size_t(b)] = used[size_t(c)] = 1;
                    break;
                }
            }
        }
    }
    return found;
}
