// qrcode_symbol.cpp: qrcodegen's automatic mask choice on a byte matrix.
// The symbol is built once by qrcodegen with mask 0; here it is unmasked,
// each mask is scored with qrcodegen's penalty rules (N1 runs, N2 blocks,
// N3 finder-like patterns, N4 balance), and the first lowest one applied.
// Lines are bit sets, so runs, blocks and counts take word operations.
// No global state, no heap: the bit matrices live on the stack (about 30 KiB).
#include "qrcode_symbol.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_SIZE = qrcodegen_VERSION_MAX * 4 + 17;  // 177
constexpr int WORDS = 3;                                   // 192 bits hold a line
constexpr long PENALTY_N1 = 3, PENALTY_N2 = 3, PENALTY_N3 = 40, PENALTY_N4 = 10;

// One line of modules (a row, or a column of the transposed symbol) as bits:
// module i is bit i % 64 of word i / 64; bits from n on are 0.
struct line_bits {
    uint64_t w[WORDS];
};

inline bool get(const line_bits &b, int i) { return (b.w[i >> 6] >> (i & 63)) & 1; }
inline void put(line_bits &b, int i, bool v) {
    const uint64_t bit = uint64_t(1) << (i & 63);
    b.w[i >> 6] = v ? b.w[i >> 6] | bit : b.w[i >> 6] & ~bit;
}
// Bit i of the result is bit i - k of b (0 for i < k), 0 < k < 64.
inline line_bits shifted(const line_bits &b, int k) {
    return {{b.w[0] << k, (b.w[1] << k) | (b.w[0] >> (64 - k)),
             (b.w[2] << k) | (b.w[1] >> (64 - k))}};
}
__attribute__((always_inline)) inline int popcount(const line_bits &b) {
    return __builtin_popcountll(b.w[0]) + __builtin_popcountll(b.w[1]) +
           __builtin_popcountll(b.w[2]);
}
// Bits lo..n-1 set.
inline line_bits span(int lo, int n) {
    line_bits b{};
    for (int i = lo; i < n; i++) put(b, i, true);
    return b;
}

constexpr bool mask_bit(int mask, int x, int y) {
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// Every mask repeats with period 12 along both axes (6 along x and 4 along
// y would do for the rows), so one line pattern per residue serves the whole
// symbol: ROW[m][y % 12] holds mask m along row y, COL[m][x % 12] along
// column x. Built at compile time.
struct mask_tables {
    line_bits row[8][12];
    line_bits col[8][12];
};
constexpr mask_tables make_mask_tables() {
    mask_tables t{};
    for (int m = 0; m < 8; m++)
        for (int r = 0; r < 12; r++)
            for (int i = 0; i < WORDS * 64; i++) {
                const uint64_t bit = uint64_t(1) << (i & 63);
                if (mask_bit(m, i, r)) t.row[m][r].w[i >> 6] |= bit;
                if (mask_bit(m, r, i)) t.col[m][r].w[i >> 6] |= bit;
            }
    return t;
}
constexpr mask_tables MASKS = make_mask_tables();

// The 15 format bits for a level (qrcodegen's enum order) and a mask.
int format_bits(int ecl, int mask) {
    static const int LEVEL_BITS[] = {1, 0, 3, 2};  // L M Q H
    const int data = LEVEL_BITS[ecl] << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return (data << 10 | rem) ^ 0x5412;
}

// Where drawFormatBits puts format bit `bit`: both copies, 30 places.
struct format_place {
    uint8_t x, y, bit;
};
int format_places(int n, format_place out[30]) {
    int k = 0;
    auto at = [&](int x, int y, int bit) { out[k++] = {uint8_t(x), uint8_t(y), uint8_t(bit)}; };
    for (int i = 0; i <= 5; i++) at(8, i, i);
    at(8, 7, 6);
    at(8, 8, 7);
    at(7, 8, 8);
    for (int i = 9; i < 15; i++) at(14 - i, 8, i);
    for (int i = 0; i < 8; i++) at(n - 1 - i, 8, i);
    for (int i = 8; i < 15; i++) at(8, n - 15 + i, i);
    return k;
}

// The symbol as rows and as columns, with the function modules
// (initializeFunctionModules) in the same two forms.
struct symbol_bits {
    int n;
    line_bits row[MAX_SIZE], col[MAX_SIZE];
};

void fill_rect(symbol_bits &f, int x, int y, int w, int h) {
    for (int dy = 0; dy < h; dy++)
        for (int dx = 0; dx < w; dx++) {
            put(f.row[y + dy], x + dx, true);
            put(f.col[x + dx], y + dy, true);
        }
}

void function_modules(int version, symbol_bits &f) {
    const int n = f.n;
    std::memset(f.row, 0, sizeof f.row);
    std::memset(f.col, 0, sizeof f.col);
    fill_rect(f, 6, 0, 1, n);
    fill_rect(f, 0, 6, n, 1);
    fill_rect(f, 0, 0, 9, 9);
    fill_rect(f, n - 8, 0, 8, 9);
    fill_rect(f, 0, n - 8, 9, 8);
    if (version > 1) {
        const int count = version / 7 + 2;
        const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
        int pos[7];
        pos[0] = 6;
        for (int i = count - 1, p = version * 4 + 10; i >= 1; i--, p -= step) pos[i] = p;
        for (int i = 0; i < count; i++)
            for (int j = 0; j < count; j++) {
                // The three corners hold finders, not alignment patterns.
                if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0))
                    continue;
                fill_rect(f, pos[i] - 2, pos[j] - 2, 5, 5);
            }
    }
    if (version >= 7) {
        fill_rect(f, 0, n - 11, 6, 3);
        fill_rect(f, n - 11, 0, 3, 6);
    }
}

// ---------------------------------------------------------------- penalty
// N1 of one line: a run of L >= 5 equal modules scores 3 + (L - 5). With e4
// the modules equal to the four before them, a run of L has L - 4 of those,
// in one stretch: L - 2 = |e4 in the run| + 2.
__attribute__((always_inline)) inline long runs_penalty(const line_bits &b, const line_bits &from1) {
    line_bits eq;
    const line_bits prev = shifted(b, 1);
    for (int k = 0; k < WORDS; k++) eq.w[k] = ~(b.w[k] ^ prev.w[k]) & from1.w[k];
    const line_bits e1 = shifted(eq, 1), e2 = shifted(eq, 2), e3 = shifted(eq, 3);
    line_bits e4;
    for (int k = 0; k < WORDS; k++) e4.w[k] = eq.w[k] & e1.w[k] & e2.w[k] & e3.w[k];
    const line_bits before = shifted(e4, 1);
    line_bits starts;
    for (int k = 0; k < WORDS; k++) starts.w[k] = e4.w[k] & ~before.w[k];
    return popcount(e4) + (PENALTY_N1 - 1) * popcount(starts);
}

// N3 of one line: qrcodegen's finder-like rule over the run lengths (light
// border of n on both ends), visiting only the colour changes.
struct run_history {
    int h[7] = {0, 0, 0, 0, 0, 0, 0};
    int n;
    explicit run_history(int size) : n(size) {}
    void add(int run) {
        if (h[0] == 0) run += n;  // the light border before the line
        h[6] = h[5], h[5] = h[4], h[4] = h[3], h[3] = h[2], h[2] = h[1], h[1] = h[0];
        h[0] = run;
    }
    int count_patterns() const {
        const int k = h[1];
        const bool core = k > 0 && h[2] == k && h[3] == k * 3 && h[4] == k && h[5] == k;
        return (core && h[0] >= k * 4 && h[6] >= k ? 1 : 0) +
               (core && h[6] >= k * 4 && h[0] >= k ? 1 : 0);
    }
};

__attribute__((always_inline)) inline long finder_penalty(const line_bits &b, int n, const line_bits &valid) {
    // Bit i set where module i differs from module i - 1 (a light one before 0).
    const line_bits prev = shifted(b, 1);
    run_history hist(n);
    long count = 0;
    bool colour = false;
    int last = 0;
    for (int k = 0; k < WORDS; k++) {
        uint64_t change = (b.w[k] ^ prev.w[k]) & valid.w[k];
        while (change) {
            const int p = k * 64 + __builtin_ctzll(change);
            change &= change - 1;
            hist.add(p - last);
            if (!colour) count += hist.count_patterns();
            colour = !colour;
            last = p;
        }
    }
    int run = n - last;
    if (colour) {  // end the dark run, then the light border
        hist.add(run);
        run = 0;
    }
    hist.add(run + n);
    count += hist.count_patterns();
    return count * PENALTY_N3;
}

// qrcodegen's getPenaltyScore on rows and the same modules as columns.
// Mostly population counts: a clone with the POPCNT instruction is picked
// at load time where the processor has it.
// The thread sanitizer's hooks run before its runtime is up inside an ifunc
// resolver, so that build keeps one plain version.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QR_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QR_UNDER_TSAN)
#define QR_POPCNT_CLONES
#else
#define QR_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif
QR_POPCNT_CLONES long penalty_of(const line_bits *rows, const line_bits *cols, int n) {
    const line_bits valid = span(0, n), from1 = span(1, n);
    long result = 0, dark = 0, blocks = 0;
    for (int i = 0; i < n; i++) {
        result += runs_penalty(rows[i], from1) + finder_penalty(rows[i], n, valid);
        result += runs_penalty(cols[i], from1) + finder_penalty(cols[i], n, valid);
        dark += popcount(rows[i]);
    }
    // A 2 x 2 block of one colour at (x - 1, y): module x equals module x - 1
    // in both rows, and the two rows agree at x.
    for (int y = 0; y + 1 < n; y++) {
        const line_bits &a = rows[y], &b = rows[y + 1];
        const line_bits pa = shifted(a, 1), pb = shifted(b, 1);
        line_bits same;
        for (int k = 0; k < WORDS; k++)
            same.w[k] = ~(a.w[k] ^ pa.w[k]) & ~(b.w[k] ^ pb.w[k]) & ~(a.w[k] ^ b.w[k]) & from1.w[k];
        blocks += popcount(same);
    }
    result += blocks * PENALTY_N2;
    const long total = long(n) * n;
    // The smallest k >= 0 with (45 - 5k) % <= dark / total <= (55 + 5k) %.
    const long k = (std::labs(dark * 20L - total * 10L) + total - 1) / total - 1;
    return result + k * PENALTY_N4;
}

// The symbol under mask m: data ^ (mask & ~function), with the format bits
// for (ecl, m); into rows and cols.
void masked(const symbol_bits &data, const symbol_bits &func, const format_place *places,
            int n_places, int ecl, int m, line_bits *rows, line_bits *cols) {
    const int n = data.n;
    const line_bits valid = span(0, n);
    for (int i = 0; i < n; i++) {
        const line_bits &pr = MASKS.row[m][i % 12], &pc = MASKS.col[m][i % 12];
        for (int k = 0; k < WORDS; k++) {
            rows[i].w[k] = data.row[i].w[k] ^ (pr.w[k] & ~func.row[i].w[k] & valid.w[k]);
            cols[i].w[k] = data.col[i].w[k] ^ (pc.w[k] & ~func.col[i].w[k] & valid.w[k]);
        }
    }
    const int bits = format_bits(ecl, m);
    for (int i = 0; i < n_places; i++) {
        const format_place &p = places[i];
        const bool v = (bits >> p.bit) & 1;
        put(rows[p.y], p.x, v);
        put(cols[p.x], p.y, v);
    }
}

}  // namespace

long qr_symbol_penalty(const uint8_t *m, int n) {
    assert(n > 0 && n <= MAX_SIZE);
    line_bits rows[MAX_SIZE] = {}, cols[MAX_SIZE] = {};
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            if (m[size_t(y) * n + x]) {
                put(rows[y], x, true);
                put(cols[x], y, true);
            }
    return penalty_of(rows, cols, n);
}

int qr_symbol_remask_auto(uint8_t qrcode[]) {
    const int n = qrcodegen_getSize(qrcode);
    const int version = (n - 17) / 4;
    assert(qrcodegen_VERSION_MIN <= version && version <= qrcodegen_VERSION_MAX);
    symbol_bits func, data;
    func.n = data.n = n;
    function_modules(version, func);
    // Unpack the modules (row-major bits, least significant first) and take
    // mask 0 off the data modules.
    std::memset(data.row, 0, sizeof data.row);
    std::memset(data.col, 0, sizeof data.col);
    for (int y = 0, i = 0; y < n; y++)
        for (int x = 0; x < n; x++, i++) {
            bool bit = (qrcode[(i >> 3) + 1] >> (i & 7)) & 1;
            if (!get(func.row[y], x)) bit ^= mask_bit(0, x, y);
            if (bit) {
                put(data.row[y], x, true);
                put(data.col[x], y, true);
            }
        }
    format_place places[30];
    const int n_places = format_places(n, places);
    // The level that qrcodegen settled on (after any boost) is in the format
    // bits it drew for mask 0.
    int drawn = 0;
    for (int i = 0; i < 15; i++) drawn |= int(get(data.row[places[i].y], places[i].x)) << places[i].bit;
    int ecl = -1;
    for (int e = 0; e < 4; e++)
        if (format_bits(e, 0) == drawn) ecl = e;
    assert(ecl >= 0);

    static_assert(sizeof(line_bits) == 24);
    line_bits rows[MAX_SIZE], cols[MAX_SIZE];
    long best_penalty = LONG_MAX;
    int best = 0;
    for (int m = 0; m < 8; m++) {
        masked(data, func, places, n_places, ecl, m, rows, cols);
        const long p = penalty_of(rows, cols, n);
        if (p < best_penalty) {  // the first of equal scores, as qrcodegen
            best_penalty = p;
            best = m;
        }
    }
    if (best != 0) {
        masked(data, func, places, n_places, ecl, best, rows, cols);
        // Repack; the bits past the last module stay as qrcodegen left them.
        for (int y = 0, i = 0; y < n; y++)
            for (int x = 0; x < n; x++, i++) {
                uint8_t &byte = qrcode[(i >> 3) + 1];
                byte = uint8_t((byte & ~(1u << (i & 7))) | (unsigned(get(rows[y], x)) << (i & 7)));
            }
    }
    return best;
}

bool qr_encode_segments_fast(const qrcodegen_Segment segs[], size_t len, qrcodegen_Ecc ecl,
                             int min_version, int max_version, int mask, bool boost_ecl,
                             uint8_t temp[], uint8_t qrcode[]) {
    if (mask != qrcodegen_Mask_AUTO)
        return qrcodegen_encodeSegmentsAdvanced(segs, len, ecl, min_version, max_version,
                                                qrcodegen_Mask(mask), boost_ecl, temp, qrcode);
    if (!qrcodegen_encodeSegmentsAdvanced(segs, len, ecl, min_version, max_version,
                                          qrcodegen_Mask_0, boost_ecl, temp, qrcode))
        return false;
    qr_symbol_remask_auto(qrcode);
    return true;
}

bool qr_encode_text_fast(const char *text, uint8_t temp[], uint8_t qrcode[], qrcodegen_Ecc ecl,
                         int min_version, int max_version, int mask, bool boost_ecl) {
    if (mask != qrcodegen_Mask_AUTO)
        return qrcodegen_encodeText(text, temp, qrcode, ecl, min_version, max_version,
                                    qrcodegen_Mask(mask), boost_ecl);
    // encodeText picks the segment mode and keeps the segment in temp; the
    // fixed-mask build consumes it before temp is reused.
    if (!qrcodegen_encodeText(text, temp, qrcode, ecl, min_version, max_version, qrcodegen_Mask_0,
                              boost_ecl))
        return false;
    qr_symbol_remask_auto(qrcode);
    return true;
}
