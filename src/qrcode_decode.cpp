// Decoding: image intake, the detector passes, our own finder-pattern locator
// and the three-centre fallback.
//
// zxing-cpp finds and decodes the symbols. After each of its passes the
// locator below looks for finder patterns ("capstones") in the same grey
// buffer, and try_decode_centers samples an affine grid through three of
// them straight from the RGBA image. That reads symbols whose finder
// patterns the detector sees but will not accept (styled rings and centres,
// damaged timing lines).
//
// Nothing here lets a C++ exception out: zxing-cpp and the containers can
// throw, so every call into them is wrapped and a failure reads as "found
// nothing" or as the setup message.
// Raw payload bytes only; the UTF-8 switch just keeps its header quiet.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <stb/stb_image.h>  // implementation compiled in qrcode_png.cpp

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "qrcode_fileio.h"
#include "qrcode_internal.h"

char g_result[QR_RESULT_MAX + 1];

namespace {

const char *const MSG_INVALID = "qr_decode: invalid image (need RGBA, >= 21x21)";
const char *const MSG_NEW_FAILED = "qr_decode: quirc_new failed";
const char *const MSG_TOO_LARGE = "qr_decode: image too large for quirc";
const char *const MSG_NOT_FOUND = "qr_decode: no QR code found in image";
const char *const MSG_NOT_IMAGE = "qr_decode_from_memory: stbi_load_from failed (not a valid image?)";

// Copy rule of every success: at most QR_RESULT_MAX bytes, then a NUL.
void store_result(const uint8_t *bytes, size_t len) {
    const size_t n = std::min(len, size_t(QR_RESULT_MAX));
    if (n) std::memcpy(g_result, bytes, n);
    g_result[n] = '\0';
}

// The first valid result with a non-empty payload, in zxing's order, wins.
// Raw payload bytes only: no character-set conversion, no ECI processing.
bool take_first(const ZXing::Results &results) {
    for (const ZXing::Result &r : results) {
        if (r.isValid() && !r.bytes().empty()) {
            store_result(r.bytes().data(), r.bytes().size());
            return true;
        }
    }
    return false;
}

bool zxing_read(const unsigned char *gray, int width, int height, const ZXing::DecodeHints &hints) {
    try {
        ZXing::ImageView view(gray, width, height, ZXing::ImageFormat::Lum);
        return take_first(ZXing::ReadBarcodes(view, hints));
    } catch (...) {
        return false;  // a detector failure is a pass that found nothing
    }
}

// Everything one call of qr_decode_run_rgba works with besides the pixels.
struct decode_ctx {
    ZXing::DecodeHints scan;
    // The capstones of the normal and the inverted pass.
    qr_capstone caps[2][QR_MAX_CAPSTONES];
    int ncaps[2] = {0, 0};
};

}  // namespace

// ---------------------------------------------------------------- grey level
int rgba_gray_white(const unsigned char *px) {
    int r = px[0], g = px[1], b = px[2];
    const int a = px[3];
    if (a != 255) {
        // Over white, dividing by 256: a fully transparent pixel gives 254.
        const int k = 255 * (255 - a);
        r = (r * a + k) >> 8;
        g = (g * a + k) >> 8;
        b = (b * a + k) >> 8;
    }
    return ((77 * r + 150 * g + 29 * b) >> 8) & 0xFF;
}

// ---------------------------------------------------------------- locator
//
// Binarise with a local mean, find dark-light-dark-light-dark runs of ratio
// 1:1:3:1:1 along rows, confirm the same along the column through the middle
// run, then take the middle ("stone") and the surrounding ring as separate
// 4-connected dark regions: the ring must enclose the stone. Regions are
// labelled in place, so each dark pixel is flood-filled at most once.
namespace {

constexpr uint16_t PX_LIGHT = 0;
constexpr uint16_t PX_DARK = 1;  // dark, not yet part of a region
constexpr uint16_t FIRST_LABEL = 2;

struct region {
    long long count = 0;
    long long sum_x = 0, sum_y = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, inclusive
    bool tested = false;                 // already judged as a stone
};

struct locator {
    const unsigned char *gray;
    int w, h;
    std::vector<uint16_t> px;  // PX_LIGHT, PX_DARK or a region label
    std::vector<region> regions;
    std::vector<std::pair<int, int>> stack;  // flood-fill seeds
    qr_capstone *out;
    int max_out;
    int nout = 0;

    void binarise();
    int label_at(int x, int y);  // region index, or -1 when out of labels
    void scan_rows();
    void test_candidate(int y, const int *run_start, const int *run_len);
    bool column_confirms(int x, int y, float module) const;
};

// Dark when the pixel is below 95 % of the mean of a square window about an
// eighth of the image across. Column sums slide down the image, so the mean
// costs O(1) per pixel and one row of memory.
// A window that lies wholly inside one dark area (a finder's middle when the
// symbol fills the image: version 1 with a quiet zone of two modules or less)
// has no contrast, and its pixels equal the mean; those count as dark when
// they are darker than the middle of the image's grey range, else a hole at
// the stone's centre hides the finder.
void locator::binarise() {
    const int r = std::max(3, std::max(w, h) / 16);
    int lo_grey = 255, hi_grey = 0;
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
        lo_grey = std::min(lo_grey, int(gray[i]));
        hi_grey = std::max(hi_grey, int(gray[i]));
    }
    const int mid_grey = (lo_grey + hi_grey) / 2;
    std::vector<uint32_t> col(size_t(w), 0);
    std::vector<uint64_t> pre(size_t(w) + 1, 0);
    // Rows 0..r-1 are in the column sums before row 0 is thresholded.
    for (int y = 0; y < std::min(r, h); ++y) {
        const unsigned char *row = gray + size_t(y) * w;
        for (int x = 0; x < w; ++x) col[x] += row[x];
    }
    for (int y = 0; y < h; ++y) {
        const int add = y + r, drop = y - r - 1;
        if (add < h) {
            const unsigned char *row = gray + size_t(add) * w;
            for (int x = 0; x < w; ++x) col[x] += row[x];
        }
        if (drop >= 0) {
            const unsigned char *row = gray + size_t(drop) * w;
            for (int x = 0; x < w; ++x) col[x] -= row[x];
        }
        const uint64_t rows = uint64_t(std::min(h - 1, y + r) - std::max(0, y - r) + 1);
        for (int x = 0; x < w; ++x) pre[x + 1] = pre[x] + col[x];
        const unsigned char *row = gray + size_t(y) * w;
        uint16_t *dst = px.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const int lo = std::max(0, x - r), hi = std::min(w, x + r + 1);
            const uint64_t sum = pre[hi] - pre[lo];
            const uint64_t n = rows * uint64_t(hi - lo);
            const uint64_t v = uint64_t(row[x]) * n;
            const bool dark = v * 100 < sum * 95 || (v <= sum && row[x] < mid_grey);
            dst[x] = dark ? PX_DARK : PX_LIGHT;
        }
    }
}

int locator::label_at(int x, int y) {
    uint16_t v = px[size_t(y) * w + x];
    if (v >= FIRST_LABEL) return v - FIRST_LABEL;
    if (v != PX_DARK) return -1;
    if (regions.size() >= size_t(UINT16_MAX - FIRST_LABEL)) return -1;
    const uint16_t label = uint16_t(regions.size() + FIRST_LABEL);
    region reg;
    reg.x0 = reg.x1 = x;
    reg.y0 = reg.y1 = y;
    // Scanline fill: each seed is widened to its whole run on its row, and
    // the rows above and below seed one entry per run they touch.
    stack.clear();
    stack.emplace_back(x, y);
    while (!stack.empty()) {
        auto [sx, sy] = stack.back();
        stack.pop_back();
        uint16_t *row = px.data() + size_t(sy) * w;
        if (row[sx] != PX_DARK) continue;
        int l = sx, r = sx;
        while (l > 0 && row[l - 1] == PX_DARK) --l;
        while (r + 1 < w && row[r + 1] == PX_DARK) ++r;
        for (int i = l; i <= r; ++i) row[i] = label;
        const long long n = r - l + 1;
        reg.count += n;
        reg.sum_x += (long long)(l + r) * n / 2;
        reg.sum_y += (long long)sy * n;
        reg.x0 = std::min(reg.x0, l);
        reg.x1 = std::max(reg.x1, r);
        reg.y0 = std::min(reg.y0, sy);
        reg.y1 = std::max(reg.y1, sy);
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= h) continue;
            const uint16_t *nrow = px.data() + size_t(ny) * w;
            for (int i = l; i <= r; ++i) {
                if (nrow[i] == PX_DARK && (i == l || nrow[i - 1] != PX_DARK)) stack.emplace_back(i, ny);
            }
        }
    }
    regions.push_back(reg);
    return label - FIRST_LABEL;
}

// 1:1:3:1:1 within generous limits: styled rings and centres (circles,
// rounded squares) and blur shift the edges by a fraction of a module.
bool finder_ratio(const int *len, float *module) {
    const int total = len[0] + len[1] + len[2] + len[3] + len[4];
    if (total < 7) return false;
    const float m = float(total) / 7.0f;
    for (int i : {0, 1, 3, 4}) {
        if (float(len[i]) < 0.4f * m || float(len[i]) > 1.8f * m) return false;
    }
    if (float(len[2]) < 1.8f * m || float(len[2]) > 4.4f * m) return false;
    *module = m;
    return true;
}

bool locator::column_confirms(int x, int y, float module) const {
    // Five runs along the column through (x, y): stone, then gap and ring
    // each way. A run longer than the row suggests cannot belong to it.
    const int limit = int(module * 8.0f) + 2;
    auto dark = [&](int yy) { return px[size_t(yy) * w + x] != PX_LIGHT; };
    int len[5] = {0, 0, 0, 0, 0};
    int yy = y;
    while (yy >= 0 && dark(yy) && len[2] < limit) { ++len[2]; --yy; }
    for (int i : {1, 0}) {
        const bool want_dark = i == 0;
        while (yy >= 0 && dark(yy) == want_dark && len[i] < limit) { ++len[i]; --yy; }
    }
    yy = y + 1;
    while (yy < h && dark(yy) && len[2] < 2 * limit) { ++len[2]; ++yy; }
    for (int i : {3, 4}) {
        const bool want_dark = i == 4;
        while (yy < h && dark(yy) == want_dark && len[i] < limit) { ++len[i]; ++yy; }
    }
    for (int l : len) {
        if (l == 0) return false;
    }
    float m = 0;
    return finder_ratio(len, &m) && m < module * 2.0f && m * 2.0f > module;
}

void locator::test_candidate(int y, const int *run_start, const int *run_len) {
    float module = 0;
    if (!finder_ratio(run_len, &module)) return;
    const int cx = run_start[2] + run_len[2] / 2;
    if (!column_confirms(cx, y, module)) return;
    const int stone = label_at(cx, y);
    if (stone < 0 || regions[size_t(stone)].tested) return;
    const int ring = label_at(run_start[0], y);
    if (ring < 0) return;
    regions[size_t(stone)].tested = true;
    if (ring == stone) return;
    const region &s = regions[size_t(stone)];
    const region &g = regions[size_t(ring)];
    // The ring encloses the stone on every side, and their areas stand near
    // 24:9 (square) or 18.8:7.1 (round); mixed styles fall between.
    if (!(g.x0 < s.x0 && g.x1 > s.x1 && g.y0 < s.y0 && g.y1 > s.y1)) return;
    if (g.count < s.count || g.count > s.count * 8) return;
    const int sw = s.x1 - s.x0 + 1, gw = g.x1 - g.x0 + 1;
    const int sh = s.y1 - s.y0 + 1, gh = g.y1 - g.y0 + 1;
    if (gw * 10 < sw * 15 || gw > sw * 5 || gh * 10 < sh * 15 || gh > sh * 5) return;
    if (nout >= max_out) return;
    qr_capstone &c = out[nout++];
    // The stone's centroid, rounded to the nearest pixel index.
    c.x = int(std::floor(double(s.sum_x) / double(s.count) + 0.5));
    c.y = int(std::floor(double(s.sum_y) / double(s.count) + 0.5));
    c.inner_pixels = int(std::min<long long>(s.count, INT32_MAX));
    c.fx = float(double(s.sum_x) / double(s.count));
    c.fy = float(double(s.sum_y) / double(s.count));
}

void locator::scan_rows() {
    for (int y = 0; y < h && nout < max_out; ++y) {
        const uint16_t *row = px.data() + size_t(y) * w;
        // The last five runs, oldest first; a window closes at the end of a
        // dark run whose oldest run is dark too.
        int start[5] = {0, 0, 0, 0, 0}, len[5] = {0, 0, 0, 0, 0};
        int nruns = 0;
        int x = 0;
        while (x < w && nout < max_out) {
            const bool d = row[x] != PX_LIGHT;
            int e = x + 1;
            while (e < w && (row[e] != PX_LIGHT) == d) ++e;
            for (int i = 0; i < 4; ++i) {
                start[i] = start[i + 1];
                len[i] = len[i + 1];
            }
            start[4] = x;
            len[4] = e - x;
            ++nruns;
            // Five runs alternate by construction; the window starts dark
            // when the newest run is dark.
            if (d && nruns >= 5) test_candidate(y, start, len);
            x = e;
        }
    }
}

}  // namespace

int qr_locate_capstones(const unsigned char *gray, int width, int height, qr_capstone *out,
                        int max_out) {
    if (gray == nullptr || out == nullptr || width <= 0 || height <= 0 || max_out <= 0) return 0;
    try {
        locator loc{gray, width, height, {}, {}, {}, out, std::min(max_out, QR_MAX_CAPSTONES)};
        loc.px.resize(size_t(width) * size_t(height));
        loc.binarise();
        loc.scan_rows();
        return loc.nout;
    } catch (...) {
        return 0;  // out of memory: no capstones, the fallback just does not run
    }
}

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

int qr_decode_cells(const unsigned char *bits, int size) {
    if (bits == nullptr || size < 21 || size > QR_MAX_SIZE || (size - 17) % 4 != 0) return 0;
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
        return zxing_read(img.data(), side, side, hints) ? 1 : 0;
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

// The exhaustive search over ordered triples (a outer, b, c inner). For each
// triple that fits, try_grid(A, u, v, version) is called for the versions
// about the estimate, nearest first in increasing order; the first grid it
// reads ends the search. subpixel picks the unrounded centres.
template <class TryGrid>
int search_triples(const qr_capstone *caps, int count, bool subpixel, TryGrid &&try_grid) {
    if (caps == nullptr || count < 3) return 0;
    count = std::min(count, QR_MAX_CAPSTONES);
    for (int a = 0; a < count; ++a) {
        for (int b = 0; b < count; ++b) {
            if (b == a) continue;
            for (int c = 0; c < count; ++c) {
                if (c == a || c == b) continue;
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
                    if (try_grid(ax, ay, ux, uy, vx, vy, version)) return 1;
                }
            }
        }
    }
    return 0;
}

// The affine map from cell coordinates (cx, cy) of an N-cell grid to a pixel,
// putting cell centre (3, 3) on A, (N - 4, 3) on B and (3, N - 4) on C.
struct affine_grid {
    float ax, ay, ux, uy, vx, vy, span;
    int width, height;
    // false when the point falls outside the image
    bool pixel(float cx, float cy, int *px, int *py) const {
        const float tx = (cx - 3.5f) / span, ty = (cy - 3.5f) / span;
        *px = int(std::round(ux * tx + ax + vx * ty));
        *py = int(std::round(ay + tx * uy + ty * vy));
        return *px >= 0 && *px < width && *py >= 0 && *py < height;
    }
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

}  // namespace

int try_decode_centers(const qr_capstone *caps, int count, const unsigned char *rgba, int width,
                       int height, int invert) {
    if (rgba == nullptr || width <= 0 || height <= 0) return 0;
    // Cell (x, y) is bit y*N + x, least significant bit first, 1 dark.
    unsigned char bits[(QR_MAX_SIZE * QR_MAX_SIZE + 7) / 8];
    return search_triples(caps, count, false, [&](float ax, float ay, float ux, float uy, float vx,
                                                  float vy, int version) {
        const int n = 4 * version + 17;
        const affine_grid grid{ax, ay, ux, uy, vx, vy, float(n - 7), width, height};
        std::memset(bits, 0, sizeof bits);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                int px, py;
                if (!grid.pixel(float(x) + 0.5f, float(y) + 0.5f, &px, &py)) continue;  // light
                int g = rgba_gray_white(rgba + (size_t(py) * width + px) * 4);
                if (invert) g = 255 - g;
                if (g <= 127) {
                    const int k = y * n + x;
                    bits[k >> 3] |= uint8_t(1u << (k & 7));
                }
            }
        }
        return qr_decode_cells(bits, n) != 0;
    });
}

int qr_decode_centers_area(const qr_capstone *caps, int count, const unsigned char *rgba,
                           int width, int height, int invert) {
    if (rgba == nullptr || width <= 0 || height <= 0) return 0;
    unsigned char bits[(QR_MAX_SIZE * QR_MAX_SIZE + 7) / 8];
    unsigned char level[QR_MAX_SIZE * QR_MAX_SIZE];
    return search_triples(caps, count, true, [&](float ax, float ay, float ux, float uy, float vx,
                                                 float vy, int version) {
        const int n = 4 * version + 17;
        const affine_grid grid{ax, ay, ux, uy, vx, vy, float(n - 7), width, height};
        // Each cell's level is the mean of four points a quarter cell from
        // its centre, so a module with light (anti-aliased) corners still
        // reads by its body; points outside the image read light.
        uint32_t hist[256] = {};
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                int sum = 0;
                for (float dy : {-0.25f, 0.25f}) {
                    for (float dx : {-0.25f, 0.25f}) {
                        int px, py;
                        int g = 255;
                        if (grid.pixel(float(x) + 0.5f + dx, float(y) + 0.5f + dy, &px, &py)) {
                            g = rgba_gray_white(rgba + (size_t(py) * width + px) * 4);
                            if (invert) g = 255 - g;
                        }
                        sum += g;
                    }
                }
                const int v = (sum + 2) >> 2;
                level[y * n + x] = uint8_t(v);
                ++hist[v];
            }
        }
        // Dark and light from the grid's own levels: a gradient of light
        // colours on a dark ground need not straddle mid-grey.
        const int t = otsu_threshold(hist, uint32_t(n * n));
        std::memset(bits, 0, sizeof bits);
        for (int k = 0; k < n * n; ++k) {
            if (level[k] <= t) bits[k >> 3] |= uint8_t(1u << (k & 7));
        }
        return qr_decode_cells(bits, n) != 0;
    });
}

// ---------------------------------------------------------------- passes
namespace {

int g_last_pass = QR_PASS_NONE;

int read_by(int pass) {
    g_last_pass = pass;
    return 1;
}

}  // namespace

int qr_decode_last_pass() { return g_last_pass; }

namespace {

// Largest image that the doubling pass makes (pixels after doubling).
constexpr size_t MAX_DOUBLED_PIXELS = size_t(2048) * 2048;

// The detector with other views of the grey image: a fixed threshold (for
// flat images whose local average drowns thin modules), a box-filtered half
// size with a global threshold (screen photos with moire and noise), and
// doubled pixels (small codes whose modules are only a pixel or two wide).
bool extra_passes(const unsigned char *g, int w, int h, ZXing::DecodeHints *hints) {
    hints->setBinarizer(ZXing::Binarizer::FixedThreshold);
    if (zxing_read(g, w, h, *hints)) return read_by(QR_PASS_FIXED) != 0;
    try {
        const int hw = w / 2, hh = h / 2;
        if (hw >= 21 && hh >= 21) {
            std::vector<unsigned char> half(size_t(hw) * size_t(hh));
            for (int y = 0; y < hh; ++y) {
                const unsigned char *r0 = g + size_t(2 * y) * w, *r1 = r0 + w;
                unsigned char *dst = half.data() + size_t(y) * hw;
                for (int x = 0; x < hw; ++x)
                    dst[x] = uint8_t((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
            }
            hints->setBinarizer(ZXing::Binarizer::GlobalHistogram);
            if (zxing_read(half.data(), hw, hh, *hints)) return read_by(QR_PASS_HALF) != 0;
        }
        if (size_t(w) * size_t(h) * 4 <= MAX_DOUBLED_PIXELS) {
            const int dw = 2 * w;
            std::vector<unsigned char> twice(size_t(dw) * size_t(2 * h));
            for (int y = 0; y < h; ++y) {
                const unsigned char *src = g + size_t(y) * w;
                unsigned char *d0 = twice.data() + size_t(2 * y) * dw;
                for (int x = 0; x < w; ++x) d0[2 * x] = d0[2 * x + 1] = src[x];
                std::memcpy(d0 + dw, d0, size_t(dw));
            }
            hints->setBinarizer(ZXing::Binarizer::LocalAverage);
            if (zxing_read(twice.data(), dw, 2 * h, *hints)) return read_by(QR_PASS_DOUBLE) != 0;
        }
    } catch (...) {
        // out of memory for a scaled copy: those passes found nothing
    }
    return false;
}

}  // namespace

int qr_decode_run_rgba(const unsigned char *rgba, int width, int height) {
    g_result[0] = '\0';
    g_last_pass = QR_PASS_NONE;
    if (rgba == nullptr || width < 21 || height < 21) {
        qr_set_error(MSG_INVALID);
        return -1;
    }
    if ((long long)width * (long long)height > QR_MAX_INPUT_PIXELS) {
        qr_set_error(MSG_TOO_LARGE);
        return -1;
    }
    std::unique_ptr<decode_ctx> ctx(new (std::nothrow) decode_ctx);
    if (!ctx) {
        qr_set_error(MSG_NEW_FAILED);
        return -1;
    }
    const size_t npx = size_t(width) * size_t(height);
    qr_malloc_ptr<unsigned char> gray(static_cast<unsigned char *>(std::malloc(npx)));
    if (!gray) {
        qr_set_error(MSG_TOO_LARGE);
        return -1;
    }
    ctx->scan.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);

    unsigned char *g = gray.get();
    for (size_t i = 0; i < npx; ++i) g[i] = uint8_t(rgba_gray_white(rgba + i * 4));
    for (int invert = 0; invert <= 1; ++invert) {
        if (invert) {
            for (size_t i = 0; i < npx; ++i) g[i] = uint8_t(255 - g[i]);
        }
        if (zxing_read(g, width, height, ctx->scan)) return read_by(invert ? QR_PASS_INVERTED : QR_PASS_NORMAL);
        ctx->ncaps[invert] = qr_locate_capstones(g, width, height, ctx->caps[invert], QR_MAX_CAPSTONES);
        if (try_decode_centers(ctx->caps[invert], ctx->ncaps[invert], rgba, width, height, invert))
            return read_by(invert ? QR_PASS_FALLBACK_INVERTED : QR_PASS_FALLBACK);
    }
    // Further passes, only for images the four above could not read.
    for (int invert = 0; invert <= 1; ++invert) {
        if (qr_decode_centers_area(ctx->caps[invert], ctx->ncaps[invert], rgba, width, height, invert))
            return read_by(invert ? QR_PASS_AREA_INVERTED : QR_PASS_AREA);
    }
    for (size_t i = 0; i < npx; ++i) g[i] = uint8_t(255 - g[i]);  // back to dark on light
    if (extra_passes(g, width, height, &ctx->scan)) return 1;
    qr_set_error(MSG_NOT_FOUND);
    return -1;
}

const char *qr_decode_result() { return g_result; }

// ---------------------------------------------------------------- entry points
namespace {

bool over_limit(int w, int h) { return (long long)w * (long long)h > QR_MAX_INPUT_PIXELS; }

// stb_image keeps its last failure reason and has no call to clear it; a
// probe of one byte that no format accepts overwrites it.
void clear_stbi_reason() {
    static const stbi_uc nothing[1] = {0};
    int w, h, ch;
    (void)stbi_info_from_memory(nothing, 1, &w, &h, &ch);
}

// After a failed load: stb_image refuses, before allocating, a header that
// declares more than 2^30 bytes of pixels. Its info call cannot tell that
// apart from a corrupt header (it tries every format and reports the last),
// but the load stops in the one format that matched, with its own reason.
bool refused_as_too_large() {
    const char *why = stbi_failure_reason();
    return why != nullptr && std::strcmp(why, "too large") == 0;
}

// Loaded pixels go to the passes under the same size rule as a direct call.
void run_loaded(const unsigned char *px, int w, int h) {
    if (w < 21 || h < 21) {
        qr_set_error(MSG_INVALID);
        return;
    }
    qr_decode_run_rgba(px, w, h);
}

// Whether an image's declared size is over the limit (the message is then
// set). Bytes that cannot be read are left to the reader, which reports them
// in its own words.
bool bytes_too_large(const unsigned char *data, size_t len) {
    // Bytes stb_image mishandles never reach it; the reader refuses them.
    if (!qr_image_bytes_safe(data, len)) return false;
    int w = 0, h = 0, ch = 0;
    bool too_large;
    if (stbi_info_from_memory(data, int(len), &w, &h, &ch)) {
        too_large = over_limit(w, h);
    } else {
        // No readable header: the load fails at the header too, without
        // allocating, and says whether the size was the reason.
        clear_stbi_reason();
        qr_malloc_ptr<unsigned char> px(stbi_load_from_memory(data, int(len), &w, &h, &ch, 4));
        too_large = px ? over_limit(w, h) : refused_as_too_large();
    }
    if (too_large) qr_set_error(MSG_TOO_LARGE);
    return too_large;
}

}  // namespace

extern "C" QR_API const char *qr_decode_from_file(const char *path) {
    g_result[0] = '\0';
    if (path == nullptr) {
        qr_set_error("qr_decode_from_file: NULL path");
        return g_result;
    }
    try {
        // One read of the file: the size check and the pixels use the same bytes.
        std::string file;
        qr_err err;
        if (qr_read_file_limited(path, QR_IMAGE_FILE_LIMIT, file, err) != 0) {
            qr_set_error(QR_READ_FAILED);
            return g_result;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
        if (bytes_too_large(bytes, file.size())) return g_result;
        unsigned char *raw = nullptr;
        int w = 0, h = 0;
        if (qr_png_read_mem(bytes, file.size(), &raw, &w, &h) != 0) return g_result;
        std::string().swap(file);
        qr_malloc_ptr<unsigned char> px(raw);
        run_loaded(px.get(), w, h);
    } catch (...) {
        g_result[0] = '\0';
        qr_set_error(MSG_NOT_FOUND);
    }
    return g_result;
}

extern "C" QR_API const char *qr_decode_from_memory(const unsigned char *data, int len) {
    g_result[0] = '\0';
    if (data == nullptr || len < 8) {
        qr_set_error("qr_decode_from_memory: data too small");
        return g_result;
    }
    try {
        if (!qr_image_bytes_safe(data, size_t(len))) {
            qr_set_error(MSG_NOT_IMAGE);
            return g_result;
        }
        int w = 0, h = 0, ch = 0;
        if (stbi_info_from_memory(data, len, &w, &h, &ch) && over_limit(w, h)) {
            qr_set_error(MSG_TOO_LARGE);
            return g_result;
        }
        clear_stbi_reason();
        qr_malloc_ptr<unsigned char> px(stbi_load_from_memory(data, len, &w, &h, &ch, 4));
        if (!px) {
            qr_set_error(refused_as_too_large() ? MSG_TOO_LARGE : MSG_NOT_IMAGE);
            return g_result;
        }
        if (over_limit(w, h)) {  // a header the info call could not read
            qr_set_error(MSG_TOO_LARGE);
            return g_result;
        }
        run_loaded(px.get(), w, h);
    } catch (...) {
        g_result[0] = '\0';
        qr_set_error(MSG_NOT_FOUND);
    }
    return g_result;
}
