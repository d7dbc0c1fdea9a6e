// Our own finder-pattern ("capstone") locator over a grey image, and the
// grey level every decoder stage uses. Reentrant: all state is per call.
//
// Binarise with a local mean, find dark-light-dark-light-dark runs of ratio
// 1:1:3:1:1 along rows, confirm the same along the column through the middle
// run, then take the middle ("stone") and the surrounding ring as separate
// 4-connected dark regions: the ring must enclose the stone. Regions are
// labelled in place, so each dark pixel is flood-filled at most once.
#include "qrcode_decode_locator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <emmintrin.h>
#include <memory>
#include <vector>

// ---------------------------------------------------------------- grey level
int rgba_gray_white(const unsigned char *px) {
    int r = px[0], g = px[1], b = px[2];
    qr_over_white(r, g, b, px[3]);
    return ((77 * r + 150 * g + 29 * b) >> 8) & 0xFF;
}

namespace {

constexpr uint16_t PX_LIGHT = 0;
constexpr uint16_t PX_DARK = 1;  // dark, not yet part of a region
constexpr uint16_t FIRST_LABEL = 2;
// Regions a call may label (the plain form's labels are 16-bit pixels).
constexpr size_t MAX_REGIONS = size_t(UINT16_MAX - FIRST_LABEL);

struct region {
    long long count = 0;
    long long sum_x = 0, sum_y = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, inclusive
    bool tested = false;                 // already judged as a stone
};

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

// What both locators do with a labelled stone and ring: judge the pair and
// keep the pattern. Writes out[] and the counts only.
struct capstone_sink {
    qr_capstone *out;
    int max_out;
    int count_limit;  // the scan stops once this many patterns were seen
    int nout = 0;
    int nseen = 0;  // patterns found, stored or not

    void judge(std::vector<region> &regions, int stone, int ring) {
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
        if (nseen++ >= max_out) return;
        qr_capstone &c = out[nout++];
        // The stone's centroid, rounded to the nearest pixel index.
        c.x = int(std::floor(double(s.sum_x) / double(s.count) + 0.5));
        c.y = int(std::floor(double(s.sum_y) / double(s.count) + 0.5));
        c.inner_pixels = int(std::min<long long>(s.count, INT32_MAX));
        c.fx = float(double(s.sum_x) / double(s.count));
        c.fy = float(double(s.sum_y) / double(s.count));
    }
};

// The window's reach: half its side, about an eighth of the image across.
int window_reach(int w, int h) { return std::max(3, std::max(w, h) / 16); }

// ------------------------------------------------ plain form (the reference)
// One 16-bit cell a pixel, every threshold worked out in 64 bits with the
// window clipped per pixel. Kept as written first: the fast form below must
// give the same patterns, in the same order, to the bit.
struct plain_locator {
    const unsigned char *gray;
    int w, h;
    std::vector<uint16_t> px;  // PX_LIGHT, PX_DARK or a region label
    std::vector<region> regions;
    std::vector<std::pair<int, int>> stack;  // flood-fill seeds
    capstone_sink sink;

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
void plain_locator::binarise() {
    const int r = window_reach(w, h);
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

int plain_locator::label_at(int x, int y) {
    uint16_t v = px[size_t(y) * w + x];
    if (v >= FIRST_LABEL) return v - FIRST_LABEL;
    if (v != PX_DARK) return -1;
    if (regions.size() >= MAX_REGIONS) return -1;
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

// Five runs along a column through row y, dark(yy) telling each pixel:
// stone, then gap and ring each way. A run longer than the row suggests
// cannot belong to it.
template <class Dark>
bool column_runs_confirm(Dark dark, int y, int h, float module) {
    const int limit = int(module * 8.0f) + 2;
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

bool plain_locator::column_confirms(int x, int y, float module) const {
    return column_runs_confirm([&](int yy) { return px[size_t(yy) * w + x] != PX_LIGHT; }, y, h, module);
}

void plain_locator::test_candidate(int y, const int *run_start, const int *run_len) {
    float module = 0;
    if (!finder_ratio(run_len, &module)) return;
    const int cx = run_start[2] + run_len[2] / 2;
    if (!column_confirms(cx, y, module)) return;
    const int stone = label_at(cx, y);
    if (stone < 0 || regions[size_t(stone)].tested) return;
    const int ring = label_at(run_start[0], y);
    if (ring < 0) return;
    sink.judge(regions, stone, ring);
}

void plain_locator::scan_rows() {
    for (int y = 0; y < h && sink.nseen < sink.count_limit; ++y) {
        const uint16_t *row = px.data() + size_t(y) * w;
        // The last five runs, oldest first; a window closes at the end of a
        // dark run whose oldest run is dark too.
        int start[5] = {0, 0, 0, 0, 0}, len[5] = {0, 0, 0, 0, 0};
        int nruns = 0;
        int x = 0;
        while (x < w && sink.nseen < sink.count_limit) {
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

// ------------------------------------------------------------- fast form
// The same decisions over packed bits: one bit a pixel, runs found by bit
// scans, regions filled a run at a time, and the threshold rule worked out
// in 32-bit SSE2 lanes, sixteen pixels at a time (dark16).

// Bits [l, r] of a row of words (bit x % 64 of word x / 64).
void clear_bits(uint64_t *row, int l, int r) {
    const int a = l >> 6, b = r >> 6;
    const uint64_t ml = ~0ull << (l & 63), mr = ~0ull >> (63 - (r & 63));
    if (a == b) {
        row[a] &= ~(ml & mr);
        return;
    }
    row[a] &= ~ml;
    for (int i = a + 1; i < b; ++i) row[i] = 0;
    row[b] &= ~mr;
}

// The first pixel of the run of set bits holding bit x.
int run_left(const uint64_t *row, int x) {
    int wi = x >> 6;
    uint64_t z = ~row[wi] & ((1ull << (x & 63)) - 1);
    while (z == 0) {
        if (wi == 0) return 0;
        z = ~row[--wi];
    }
    return wi * 64 + 64 - __builtin_clzll(z);
}

// The last pixel of that run (a row always ends in a clear bit).
int run_right(const uint64_t *row, int x) {
    int wi = x >> 6;
    uint64_t z = ~row[wi] & (~0ull << (x & 63));
    while (z == 0) z = ~row[++wi];
    return wi * 64 + __builtin_ctzll(z) - 1;
}

// The smallest and largest grey level.
void grey_range(const unsigned char *g, size_t n, int &lo, int &hi) {
    __m128i mn = _mm_set1_epi8(char(0xFF)), mx = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + i));
        mn = _mm_min_epu8(mn, v);
        mx = _mm_max_epu8(mx, v);
    }
    alignas(16) unsigned char a[16], b[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(a), mn);
    _mm_store_si128(reinterpret_cast<__m128i *>(b), mx);
    lo = 255, hi = 0;
    for (int k = 0; k < 16; ++k) {
        lo = std::min(lo, int(a[k]));
        hi = std::max(hi, int(b[k]));
    }
    for (; i < n; ++i) {
        lo = std::min(lo, int(g[i]));
        hi = std::max(hi, int(g[i]));
    }
}

// col[x] += add[x] - drop[x], then pre[x + 1] = col[0] + ... + col[x], all
// modulo 2^32: a column sum stays below it, and only differences of two
// prefixes a window apart are read, which are window sums and fit too.
void slide_columns(uint32_t *col, uint32_t *pre, const unsigned char *add, const unsigned char *drop, int w) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(add + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(drop + x));
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(d, zero));
        const __m128i slo = _mm_srai_epi16(lo, 15), shi = _mm_srai_epi16(hi, 15);
        const __m128i step[4] = {_mm_unpacklo_epi16(lo, slo), _mm_unpackhi_epi16(lo, slo),
                                 _mm_unpacklo_epi16(hi, shi), _mm_unpackhi_epi16(hi, shi)};
        for (int k = 0; k < 4; ++k) {
            __m128i *cp = reinterpret_cast<__m128i *>(col + x + 4 * k);
            __m128i c = _mm_add_epi32(_mm_loadu_si128(cp), step[k]);
            _mm_storeu_si128(cp, c);
            c = _mm_add_epi32(c, _mm_slli_si128(c, 4));
            c = _mm_add_epi32(c, _mm_slli_si128(c, 8));
            c = _mm_add_epi32(c, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pre + x + 1 + 4 * k), c);
            carry = _mm_shuffle_epi32(c, 0xFF);
        }
    }
    uint32_t run = uint32_t(_mm_cvtsi128_si32(carry));
    for (; x < w; ++x) {
        col[x] += uint32_t(add[x]) - uint32_t(drop[x]);
        run += col[x];
        pre[x + 1] = run;
    }
}

// Whether the fast form's arithmetic holds for every window: sums (at most
// 255 a pixel) in 32 bits, and the pixel count n below 15 million, so that
// 20 n / 19 stays below 2^24 (see dark16). True of every image the
// decoder accepts (up to 8192 x 8192 pixels, so at most about 8.4 million
// pixels a window); beyond it the plain form runs.
bool window_sums_fit(int w, int h) {
    const uint64_t side = uint64_t(2 * window_reach(w, h) + 1);
    const uint64_t most = std::min<uint64_t>(side, uint64_t(w)) * std::min<uint64_t>(side, uint64_t(h));
    return most <= 15000000;
}

// plain_locator::binarise's rule for windows of n pixels (one n along a
// row's unclipped middle, one per column near its edges): grey g is dark when
//   v * 100 < sum * 95, v = g n   <=>  sum > floor(20 g n / 19)
//   v <= sum and g < mid_grey     <=>  not g n > sum, and g < mid_grey.
// With 20 n = 19 q + rho, floor(20 g n / 19) = g q + floor(g rho / 19);
// g rho <= 255 * 18 fits 16 bits, where floor(x / 19) = (x * 3450) >> 16
// (exact up to x = 4690). g q and g n are put together from 16-bit halves:
// q, n < 2^24, so g times a high half fits 16 bits, and both products stay
// below 2^32. The 32-bit compares are unsigned, as signed ones of values
// biased by 2^31.
constexpr bool div19_exact() {
    for (unsigned x = 0; x <= 255 * 18; ++x)
        if ((x * 3450) >> 16 != x / 19) return false;
    return true;
}
static_assert(div19_exact(), "floor(x / 19) as (x * 3450) >> 16 over every g rho");

// n split as the rule takes it, in each of 8 lanes.
struct count_parts {
    __m128i ql, qh, rho, nl, nh;
};

void split_count(uint64_t n, uint16_t *part) {
    const uint64_t q = 20 * n / 19;
    part[0] = uint16_t(q & 0xFFFF);
    part[1] = uint16_t(q >> 16);
    part[2] = uint16_t(20 * n - 19 * q);
    part[3] = uint16_t(n & 0xFFFF);
    part[4] = uint16_t(n >> 16);
}

count_parts parts_of(uint64_t n) {
    uint16_t p[5];
    split_count(n, p);
    return {_mm_set1_epi16(short(p[0])), _mm_set1_epi16(short(p[1])), _mm_set1_epi16(short(p[2])),
            _mm_set1_epi16(short(p[3])), _mm_set1_epi16(short(p[4]))};
}

// One count per column (the clipped edges): five arrays of parts.
struct column_counts {
    std::vector<uint16_t> part[5];

    explicit column_counts(size_t n) {
        for (auto &v : part) v.assign(n, 0);
    }
    void set(size_t i, uint64_t n) {
        uint16_t p[5];
        split_count(n, p);
        for (int k = 0; k < 5; ++k) part[k][i] = p[k];
    }
    count_parts at(int o) const {
        auto lane = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(part[k].data() + o)); };
        return {lane(0), lane(1), lane(2), lane(3), lane(4)};
    }
};

// 0xFF or 0 for each of the 16 pixels at i: sums hi[i] - lo[i], greys g[i],
// window counts parts(o) for the 8 pixels at o.
template <class Parts>
__m128i dark16(const uint32_t *lo, const uint32_t *hi, const unsigned char *g, int i, const Parts &parts,
               __m128i mid) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(int(0x80000000u));
    const __m128i div19 = _mm_set1_epi16(3450);
    const __m128i gb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + i));
    __m128i d16[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i gv = half ? _mm_unpackhi_epi8(gb, zero) : _mm_unpacklo_epi8(gb, zero);
        const int o = i + 8 * half;
        const count_parts c = parts(o);
        auto sum = [&](int k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi + o + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo + o + k));
            return _mm_xor_si128(_mm_sub_epi32(a, b), bias);
        };
        const __m128i s0 = sum(0), s1 = sum(4);
        const __m128i pl = _mm_mullo_epi16(gv, c.ql);
        const __m128i ph = _mm_add_epi16(_mm_mulhi_epu16(gv, c.ql), _mm_mullo_epi16(gv, c.qh));
        const __m128i fr = _mm_mulhi_epu16(_mm_mullo_epi16(gv, c.rho), div19);
        const __m128i a0 = _mm_xor_si128(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpacklo_epi16(fr, zero)), bias);
        const __m128i a1 = _mm_xor_si128(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), _mm_unpackhi_epi16(fr, zero)), bias);
        const __m128i by_mean = _mm_packs_epi32(_mm_cmpgt_epi32(s0, a0), _mm_cmpgt_epi32(s1, a1));
        const __m128i bl = _mm_mullo_epi16(gv, c.nl);
        const __m128i bh = _mm_add_epi16(_mm_mulhi_epu16(gv, c.nl), _mm_mullo_epi16(gv, c.nh));
        const __m128i v0 = _mm_xor_si128(_mm_unpacklo_epi16(bl, bh), bias);
        const __m128i v1 = _mm_xor_si128(_mm_unpackhi_epi16(bl, bh), bias);
        const __m128i above = _mm_packs_epi32(_mm_cmpgt_epi32(v0, s0), _mm_cmpgt_epi32(v1, s1));
        d16[half] = _mm_or_si128(by_mean, _mm_andnot_si128(above, _mm_cmplt_epi16(gv, mid)));
    }
    return _mm_packs_epi16(d16[0], d16[1]);
}

struct fast_locator {
    const unsigned char *gray;
    int w, h;
    size_t stride;              // words a row, with room for a clear bit after the last pixel
    std::vector<uint64_t> dark;  // the binarised image, bit x % 64 of word x / 64
    std::vector<uint64_t> open;  // dark pixels not yet in a region
    // A region's index at the first pixel of each of its runs, written as
    // the run joins it and read only there, so most of it is never touched
    // (nor zeroed). A row's whole dark run joins a region at once (it is
    // 4-connected), so a labelled pixel finds its label at its run's start.
    std::unique_ptr<uint16_t[]> label;
    std::vector<region> regions;
    std::vector<std::pair<int, int>> stack;  // flood-fill seeds
    capstone_sink sink;

    void binarise();
    int label_at(int x, int y);  // region index, or -1 when out of labels
    void scan_rows();
    void test_candidate(int y, const int *run_start, const int *run_len);
    bool column_confirms(int x, int y, float module) const;
};

// plain_locator::binarise's rule: the unclipped middle of each row by
// middle_rule, the clipped columns near the edges (an eighth of a row) and
// the middle's last few in the 64-bit form.
void fast_locator::binarise() {
    const int r = window_reach(w, h);
    int lo_grey = 0, hi_grey = 0;
    grey_range(gray, size_t(w) * size_t(h), lo_grey, hi_grey);
    const int mid_grey = (lo_grey + hi_grey) / 2;
    std::vector<uint32_t> col(size_t(w), 0);
    std::vector<uint32_t> pre(size_t(w) + 1, 0);
    const std::vector<unsigned char> none(size_t(w), 0);  // a row outside the image
    std::vector<unsigned char> flag(stride * 64, 0);      // 0xFF where dark; padding stays clear
    for (int y = 0; y < std::min(r, h); ++y) slide_columns(col.data(), pre.data(), gray + size_t(y) * w, none.data(), w);
    // The middle: x - r >= 0 and x + r + 1 <= w; the edges hold the rest.
    const int left_end = std::min(r, w), right_start = std::max(w - r, left_end);
    const uint64_t side = uint64_t(2 * r + 1);
    const __m128i mid = _mm_set1_epi16(short(mid_grey));
    count_parts middle = parts_of(0);
    // The edges' own counts: column x < r at x, column w - r + j at r + j.
    // Their sums: pre[x + r + 1] - 0 on the left, pre[w] - pre[x - r] on
    // the right, read from a row of zeros and a row of pre[w].
    column_counts edge(size_t(2 * r) + 16);
    std::vector<uint32_t> zeros(size_t(r) + 16, 0), wall(size_t(r) + 16, 0);
    uint64_t counts_rows = 0;
    for (int y = 0; y < h; ++y) {
        const int add = y + r, drop = y - r - 1;
        slide_columns(col.data(), pre.data(), add < h ? gray + size_t(add) * w : none.data(),
                      drop >= 0 ? gray + size_t(drop) * w : none.data(), w);
        const uint64_t rows = uint64_t(std::min(h - 1, y + r) - std::max(0, y - r) + 1);
        const unsigned char *row = gray + size_t(y) * w;
        auto clipped = [&](int x0, int x1) {
            for (int x = x0; x < x1; ++x) {
                const int lo = std::max(0, x - r), hi = std::min(w, x + r + 1);
                const uint64_t sum = pre[size_t(hi)] - pre[size_t(lo)];
                const uint64_t n = rows * uint64_t(hi - lo);
                const uint64_t v = uint64_t(row[x]) * n;
                // (no branch: the outcome is noise on photos)
                const unsigned d = unsigned(v * 100 < sum * 95) | (unsigned(v <= sum) & unsigned(row[x] < mid_grey));
                flag[size_t(x)] = uint8_t(-d);
            }
        };
        if (left_end == right_start) {
            clipped(0, w);  // no unclipped middle: a narrow image
        } else {
            if (rows != counts_rows) {
                counts_rows = rows;
                middle = parts_of(rows * side);
                for (int j = 0; j < r; ++j) {
                    edge.set(size_t(j), rows * uint64_t(j + r + 1));
                    edge.set(size_t(r + j), rows * uint64_t(2 * r - j));
                }
            }
            // The left edge (left_end is r), sixteen at a time, then the
            // middle, where column r + i has the window [i, i + 2r], and
            // the right edge from w - r; each one's last few in 64 bits.
            auto run = [&](int x0, int x1, const uint32_t *lo, const uint32_t *hi, const auto &parts) {
                int x = x0;
                for (; x + 16 <= x1; x += 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(flag.data() + x), dark16(lo, hi, row + x0, x - x0, parts, mid));
                clipped(x, x1);
            };
            run(0, r, zeros.data(), pre.data() + r + 1, [&](int o) { return edge.at(o); });
            run(r, right_start, pre.data(), pre.data() + side, [&](int) { return middle; });
            std::fill(wall.begin(), wall.begin() + r, pre[size_t(w)]);
            run(right_start, w, pre.data() + (right_start - r), wall.data(), [&](int o) { return edge.at(r + o); });
        }
        uint64_t *dst = dark.data() + size_t(y) * stride;
        for (size_t wi = 0; wi < stride; ++wi) {
            uint64_t bits = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(flag.data() + wi * 64 + 16 * k));
                bits |= uint64_t(uint32_t(_mm_movemask_epi8(v))) << (16 * k);
            }
            dst[wi] = bits;
        }
    }
    open = dark;
}

int fast_locator::label_at(int x, int y) {
    const size_t wi = size_t(y) * stride + size_t(x >> 6);
    const uint64_t bit = 1ull << (x & 63);
    if (!(dark[wi] & bit)) return -1;
    if (!(open[wi] & bit)) return label[size_t(y) * w + size_t(run_left(dark.data() + size_t(y) * stride, x))];
    if (regions.size() >= MAX_REGIONS) return -1;
    const uint16_t id = uint16_t(regions.size());
    region reg;
    reg.x0 = reg.x1 = x;
    reg.y0 = reg.y1 = y;
    // Scanline fill over the open bits: each seed widens to its whole run,
    // and the rows above and below seed one entry per run they touch. The
    // region is the seed's whole 4-connected dark area, so its sums do not
    // depend on the order of the fill.
    stack.clear();
    stack.emplace_back(x, y);
    while (!stack.empty()) {
        auto [sx, sy] = stack.back();
        stack.pop_back();
        uint64_t *row = open.data() + size_t(sy) * stride;
        if (!((row[sx >> 6] >> (sx & 63)) & 1)) continue;
        const int l = run_left(row, sx), r = run_right(row, sx);
        clear_bits(row, l, r);
        label[size_t(sy) * w + size_t(l)] = id;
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
            const uint64_t *nrow = open.data() + size_t(ny) * stride;
            const int a = l >> 6, b = r >> 6;
            for (int k = a; k <= b; ++k) {
                const uint64_t m = nrow[k];
                // a run starts where a set bit follows a clear one, or at l
                uint64_t s = m & ~((m << 1) | (k > 0 ? nrow[k - 1] >> 63 : 0));
                if (k == a) s = (s | (m & (1ull << (l & 63)))) & (~0ull << (l & 63));
                if (k == b) s &= ~0ull >> (63 - (r & 63));
                for (; s; s &= s - 1) stack.emplace_back(k * 64 + __builtin_ctzll(s), ny);
            }
        }
    }
    regions.push_back(reg);
    return id;
}

bool fast_locator::column_confirms(int x, int y, float module) const {
    // plain_locator's test over the column's bits.
    const uint64_t *word = dark.data() + size_t(x >> 6);
    const int shift = x & 63;
    return column_runs_confirm([&](int yy) { return bool((word[size_t(yy) * stride] >> shift) & 1); }, y, h, module);
}

void fast_locator::test_candidate(int y, const int *run_start, const int *run_len) {
    // Most windows fail on the middle run; finder_ratio needs it at least
    // 1.8 / 7 of the total (0.257, to within float rounding), so one below a
    // quarter fails there for sure, and the float tests are skipped.
    const int total = run_len[0] + run_len[1] + run_len[2] + run_len[3] + run_len[4];
    if (4 * run_len[2] < total) return;
    float module = 0;
    if (!finder_ratio(run_len, &module)) return;
    const int cx = run_start[2] + run_len[2] / 2;
    if (!column_confirms(cx, y, module)) return;
    const int stone = label_at(cx, y);
    if (stone < 0 || regions[size_t(stone)].tested) return;
    const int ring = label_at(run_start[0], y);
    if (ring < 0) return;
    sink.judge(regions, stone, ring);
}

// plain_locator::scan_rows over the run boundaries: a set bit of t where a
// pixel differs from the one before it.
void fast_locator::scan_rows() {
    const int nw = (w + 63) >> 6;
    for (int y = 0; y < h; ++y) {
        const uint64_t *row = dark.data() + size_t(y) * stride;
        int start[5] = {0, 0, 0, 0, 0}, len[5] = {0, 0, 0, 0, 0};
        int index = 0, x = 0;
        bool c = row[0] & 1;
        // false once the scan has seen enough patterns
        auto run_ends_at = [&](int e) {
            for (int i = 0; i < 4; ++i) {
                start[i] = start[i + 1];
                len[i] = len[i + 1];
            }
            start[4] = x;
            len[4] = e - x;
            if (c && index >= 4) {
                test_candidate(y, start, len);
                if (sink.nseen >= sink.count_limit) return false;
            }
            ++index;
            c = !c;
            x = e;
            return true;
        };
        uint64_t carry = 0;
        for (int wi = 0; wi < nw; ++wi) {
            const uint64_t d = row[wi];
            uint64_t t = d ^ ((d << 1) | carry);
            carry = d >> 63;
            if (wi == 0) t &= ~1ull;  // pixel 0 starts the first run
            if (wi == nw - 1 && (w & 63)) t &= (1ull << (w & 63)) - 1;
            for (; t; t &= t - 1) {
                if (!run_ends_at(wi * 64 + __builtin_ctzll(t))) return;
            }
        }
        if (!run_ends_at(w)) return;
    }
}

}  // namespace

int qr_locate_capstones_plain(const unsigned char *gray, int width, int height, qr_capstone *out,
                              int max_out, int count_limit, int *counted) {
    if (counted) *counted = 0;
    if (gray == nullptr || out == nullptr || width <= 0 || height <= 0 || max_out <= 0) return 0;
    try {
        plain_locator loc{gray, width, height, {}, {}, {}, {out, max_out, std::max(max_out, count_limit)}};
        loc.px.resize(size_t(width) * size_t(height));
        loc.binarise();
        loc.scan_rows();
        if (counted) *counted = loc.sink.nseen;
        return loc.sink.nout;
    } catch (...) {
        return 0;  // out of memory: no capstones, the fallback just does not run
    }
}

int qr_locate_capstones_counted(const unsigned char *gray, int width, int height, qr_capstone *out,
                                int max_out, int count_limit, int *counted) {
    if (counted) *counted = 0;
    if (gray == nullptr || out == nullptr || width <= 0 || height <= 0 || max_out <= 0) return 0;
    if (!window_sums_fit(width, height))
        return qr_locate_capstones_plain(gray, width, height, out, max_out, count_limit, counted);
    try {
        const size_t stride = size_t(width) / 64 + 1;
        fast_locator loc{gray, width, height, stride, {}, {}, {}, {}, {}, {out, max_out, std::max(max_out, count_limit)}};
        loc.dark.resize(stride * size_t(height));
        loc.label.reset(new uint16_t[size_t(width) * size_t(height)]);
        loc.binarise();
        loc.scan_rows();
        if (counted) *counted = loc.sink.nseen;
        return loc.sink.nout;
    } catch (...) {
        return 0;  // out of memory: no capstones, the fallback just does not run
    }
}

void qr_locator_dark_mask(const unsigned char *gray, int width, int height, bool plain, unsigned char *out) {
    if (gray == nullptr || out == nullptr || width <= 0 || height <= 0) return;
    const size_t n = size_t(width) * size_t(height);
    if (plain || !window_sums_fit(width, height)) {
        plain_locator loc{gray, width, height, {}, {}, {}, {nullptr, 0, 0}};
        loc.px.resize(n);
        loc.binarise();
        for (size_t i = 0; i < n; ++i) out[i] = loc.px[i] != PX_LIGHT;
        return;
    }
    const size_t stride = size_t(width) / 64 + 1;
    fast_locator loc{gray, width, height, stride, {}, {}, {}, {}, {}, {nullptr, 0, 0}};
    loc.dark.resize(stride * size_t(height));
    loc.binarise();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[size_t(y) * width + x] = (loc.dark[size_t(y) * stride + size_t(x >> 6)] >> (x & 63)) & 1;
}

int qr_locate_capstones(const unsigned char *gray, int width, int height, qr_capstone *out,
                        int max_out) {
    return qr_locate_capstones_counted(gray, width, height, out, std::min(max_out, QR_MAX_CAPSTONES),
                                       0, nullptr);
}

// ---------------------------------------------------------------- screen
namespace {

// The 1:1:3:1:1 windows along one row of dark bits (bit x of word x / 64)
// that start dark, each adding one over its module size.
float row_estimate(const uint64_t *dark, int width) {
    int len[5] = {0, 0, 0, 0, 0};
    int nruns = 0;
    float estimate = 0;
    int x = 0;
    while (x < width) {
        const bool c = (dark[x >> 6] >> (x & 63)) & 1;
        // The next pixel of the other colour: the first set bit at or after
        // x of the words, inverted when the run is dark.
        int e = x;
        size_t wi = size_t(x >> 6);
        uint64_t word = (c ? ~dark[wi] : dark[wi]) & (~0ull << (x & 63));
        const size_t nw = size_t((width + 63) >> 6);
        while (word == 0 && ++wi < nw) word = c ? ~dark[wi] : dark[wi];
        e = wi < nw ? std::min(width, int(wi * 64) + __builtin_ctzll(word)) : width;
        for (int i = 0; i < 4; ++i) len[i] = len[i + 1];
        len[4] = e - x;
        float module = 0;
        // (A finder's middle run is at least as long as each of the others.)
        if (c && ++nruns >= 5 && len[2] >= std::max(std::max(len[0], len[1]), std::max(len[3], len[4])) &&
            finder_ratio(len, &module))
            estimate += 1.0f / module;
        else if (!c)
            ++nruns;
        x = e;
    }
    return estimate;
}

}  // namespace

bool qr_grey_uniform(const unsigned char *gray, int width, int height) {
    if (gray == nullptr || width <= 0 || height <= 0) return true;
    // Ends at the first pixel that differs from the first: at once on any
    // picture, the whole image only when it is blank.
    const size_t n = size_t(width) * size_t(height);
    const unsigned char first = gray[0];
    return std::all_of(gray, gray + n, [first](unsigned char v) { return v == first; });
}

namespace {

// row_estimate over the run boundaries only: a set bit of t where a pixel
// differs from the one before it, walked with one bit scan a run.
float row_estimate_fast(const uint64_t *dark, int width) {
    int len[5] = {0, 0, 0, 0, 0};
    float estimate = 0;
    const int nw = (width + 63) >> 6;
    bool c = dark[0] & 1;
    int x = 0, index = 0;
    uint64_t carry = 0;
    auto run_ends_at = [&](int e) {
        len[0] = len[1], len[1] = len[2], len[2] = len[3], len[3] = len[4];
        len[4] = e - x;
        float module = 0;
        if (c && index >= 4 && len[2] >= std::max(std::max(len[0], len[1]), std::max(len[3], len[4])) &&
            finder_ratio(len, &module))
            estimate += 1.0f / module;
        ++index;
        c = !c;
        x = e;
    };
    for (int wi = 0; wi < nw; ++wi) {
        const uint64_t d = dark[wi];
        uint64_t t = d ^ ((d << 1) | carry);
        carry = d >> 63;
        if (wi == 0) t &= ~1ull;  // pixel 0 starts the first run
        if (wi == nw - 1 && (width & 63)) t &= (1ull << (width & 63)) - 1;
        while (t) {
            run_ends_at(wi * 64 + __builtin_ctzll(t));
            t &= t - 1;
        }
    }
    run_ends_at(width);
    return estimate;
}

}  // namespace

float qr_screen_finders(const unsigned char *gray, int width, int height, float stop_above) {
    if (gray == nullptr || width <= 0 || height <= 0) return 0;
    // As qr_screen_finders_plain, with what does not change from row to row
    // (each block's reach and the reciprocal of its pixel count) worked out
    // once, and the runs walked by their boundaries.
    constexpr int B = 16;
    const int r = std::max(3, std::max(width, height) / 16);
    const int nb = (width + B - 1) / B, full = width / B, reach = (r + B - 1) / B;
    std::vector<uint32_t> pre(static_cast<size_t>(nb) + 1, 0);
    std::vector<unsigned char> thr(static_cast<size_t>(nb));
    std::vector<int> lo(static_cast<size_t>(nb)), hi(static_cast<size_t>(nb));
    std::vector<float> inv(static_cast<size_t>(nb));
    for (int b = 0; b < nb; ++b) {
        lo[size_t(b)] = std::max(0, b - reach);
        hi[size_t(b)] = std::min(nb, b + reach + 1);
        const float n = float(std::min(width, hi[size_t(b)] * B) - lo[size_t(b)] * B);
        inv[size_t(b)] = 1.0f / n;
    }
    std::vector<uint64_t> dark(static_cast<size_t>(width + 63) / 64 + 1);
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi8(char(0x80));
    float estimate = 0;
    for (int y = 2; y < height && estimate <= stop_above; y += 3) {
        const unsigned char *row = gray + size_t(y) * width;
        uint32_t run_sum = 0;
        for (int b = 0; b < full; ++b) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b * B));
            const __m128i sad = _mm_sad_epu8(v, zero);
            run_sum += uint32_t(_mm_cvtsi128_si32(sad)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
            pre[size_t(b) + 1] = run_sum;
        }
        if (full < nb) {
            for (int x = full * B; x < width; ++x) run_sum += row[x];
            pre[size_t(nb)] = run_sum;
        }
        for (int b = 0; b < nb; ++b) {
            const float sum = float(pre[size_t(hi[size_t(b)])] - pre[size_t(lo[size_t(b)])]);
            // ceil of a value in [0, 256) without a library call
            const float v = sum * 0.95f * inv[size_t(b)];
            int t = int(v);
            t += float(t) < v;
            thr[size_t(b)] = uint8_t(std::min(255, t));
        }
        std::fill(dark.begin(), dark.end(), 0ull);
        for (int b = 0; b < full; ++b) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b * B)), bias);
            const __m128i t = _mm_xor_si128(_mm_set1_epi8(char(thr[size_t(b)])), bias);
            const uint64_t bits = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(v, t))));
            dark[size_t(b) >> 2] |= bits << ((b & 3) * 16);
        }
        for (int x = full * B; x < width; ++x)
            if (row[x] < thr[size_t(x / B)]) dark[size_t(x) >> 6] |= 1ull << (x & 63);
        estimate += row_estimate_fast(dark.data(), width);
    }
    return estimate;
}

float qr_screen_finders_fixed(const unsigned char *gray, int width, int height, int threshold, float stop_above) {
    if (gray == nullptr || width <= 0 || height <= 0) return 0;
    // Dark at or below the threshold, as zxing-cpp's fixed binarizer has it.
    constexpr int B = 16;
    const int full = width / B;
    std::vector<uint64_t> dark(static_cast<size_t>(width + 63) / 64 + 1);
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const __m128i t = _mm_xor_si128(_mm_set1_epi8(char(std::clamp(threshold, 0, 254) + 1)), bias);
    float estimate = 0;
    for (int y = 2; y < height && estimate <= stop_above; y += 3) {
        const unsigned char *row = gray + size_t(y) * width;
        std::fill(dark.begin(), dark.end(), 0ull);
        for (int b = 0; b < full; ++b) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b * B)), bias);
            const uint64_t bits = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(v, t))));
            dark[size_t(b) >> 2] |= bits << ((b & 3) * 16);
        }
        for (int x = full * B; x < width; ++x)
            if (row[x] <= threshold) dark[size_t(x) >> 6] |= 1ull << (x & 63);
        estimate += row_estimate_fast(dark.data(), width);
    }
    return estimate;
}

float qr_screen_finders_plain(const unsigned char *gray, int width, int height, float stop_above) {
    if (gray == nullptr || width <= 0 || height <= 0) return 0;
    // The locator's rule (dark below 95 % of the local mean) along the row,
    // over about the same reach, with the mean taken per block of 16 pixels:
    // one threshold byte a block, and 16 pixels to a compare.
    constexpr int B = 16;
    const int r = std::max(3, std::max(width, height) / 16);
    const int nb = (width + B - 1) / B, full = width / B, reach = (r + B - 1) / B;
    std::vector<uint32_t> pre(static_cast<size_t>(nb) + 1, 0);
    std::vector<unsigned char> thr(static_cast<size_t>(nb));
    std::vector<uint64_t> dark(static_cast<size_t>(width + 63) / 64 + 1);
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi8(char(0x80));
    float estimate = 0;
    for (int y = 2; y < height && estimate <= stop_above; y += 3) {
        const unsigned char *row = gray + size_t(y) * width;
        uint32_t run_sum = 0;
        for (int b = 0; b < full; ++b) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b * B));
            const __m128i sad = _mm_sad_epu8(v, zero);
            run_sum += uint32_t(_mm_cvtsi128_si32(sad)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
            pre[size_t(b) + 1] = run_sum;
        }
        if (full < nb) {
            for (int x = full * B; x < width; ++x) run_sum += row[x];
            pre[size_t(nb)] = run_sum;
        }
        for (int b = 0; b < nb; ++b) {
            const int a = std::max(0, b - reach), e = std::min(nb, b + reach + 1);
            const float n = float(std::min(width, e * B) - a * B);
            const float sum = float(pre[size_t(e)] - pre[size_t(a)]);
            // v < 0.95 mean, as a byte to compare with
            thr[size_t(b)] = uint8_t(std::min(255.0f, std::ceil(sum * 0.95f * (1.0f / n))));
        }
        std::fill(dark.begin(), dark.end(), 0ull);
        for (int b = 0; b < full; ++b) {
            // unsigned v < t as signed compares of both biased by 0x80
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b * B)), bias);
            const __m128i t = _mm_xor_si128(_mm_set1_epi8(char(thr[size_t(b)])), bias);
            const uint64_t bits = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(v, t))));
            dark[size_t(b) >> 2] |= bits << ((b & 3) * 16);
        }
        for (int x = full * B; x < width; ++x)
            if (row[x] < thr[size_t(x / B)]) dark[size_t(x) >> 6] |= 1ull << (x & 63);
        estimate += row_estimate(dark.data(), width);
    }
    return estimate;
}
