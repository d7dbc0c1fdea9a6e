// qrcode_deflate.cpp: rows to a zlib stream, by our own LZ77 step (the row
// above, the pixel to the left, optionally a hash of earlier data)
// and per-block Huffman codes (dynamic, fixed or stored, whichever is least).
// Reentrant: every table lives in the call, and is written before it is read.
#include "qrcode_deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// ---------------------------------------------------------------- tables
constexpr int LEN_SYMS = 29, DIST_SYMS = 30, LIT_SYMS = 286, END_BLOCK = 256;
constexpr int MAX_LEN = 258, MAX_DIST = 32768;

constexpr std::array<uint16_t, LEN_SYMS> LEN_BASE = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
    163, 195, 227, 258};
constexpr std::array<uint8_t, LEN_SYMS> LEN_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, DIST_SYMS> DIST_BASE = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, DIST_SYMS> DIST_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3,
                                                       4, 4, 5, 5, 6, 6, 7, 7, 8, 8,
                                                       9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Length 3..258 to its symbol index 0..28.
constexpr std::array<uint8_t, MAX_LEN + 1> LEN_SYM = [] {
    std::array<uint8_t, MAX_LEN + 1> t{};
    for (int s = 0; s < LEN_SYMS; s++) {
        const int hi = s + 1 < LEN_SYMS ? LEN_BASE[size_t(s) + 1] : MAX_LEN + 1;
        for (int l = LEN_BASE[size_t(s)]; l < hi && l <= MAX_LEN; l++) t[size_t(l)] = uint8_t(s);
    }
    t[MAX_LEN] = LEN_SYMS - 1;  // 258 has a symbol of its own, not 227's extra bits
    return t;
}();

// Distance - 1 to its symbol: below 256 directly, above by (d - 1) >> 7
// (every base above 256 is one more than a multiple of 128).
constexpr std::array<uint8_t, 512> DIST_SYM = [] {
    std::array<uint8_t, 512> t{};
    for (int s = 0; s < DIST_SYMS; s++) {
        const int lo = DIST_BASE[size_t(s)] - 1;
        const int hi = (s + 1 < DIST_SYMS ? DIST_BASE[size_t(s) + 1] : MAX_DIST + 1) - 1;
        for (int d = lo; d < hi; d++) {
            if (d < 256) t[size_t(d)] = uint8_t(s);
            else t[256 + size_t(d >> 7)] = uint8_t(s);
        }
    }
    return t;
}();
inline int dist_sym(uint32_t d) { return d <= 256 ? DIST_SYM[d - 1] : DIST_SYM[256 + ((d - 1) >> 7)]; }

// Code-length alphabet order of the dynamic block header.
constexpr std::array<uint8_t, 19> CL_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

// ---------------------------------------------------------------- adler32
constexpr uint32_t ADLER_MOD = 65521;
constexpr size_t ADLER_NMAX = 5552;  // bytes before the 32-bit sums could overflow

// Sums a[s1], b[s2] over n bytes, reduced modulo 65521.
void adler_sums(uint32_t &s1, uint32_t &s2, const unsigned char *p, size_t n) {
    while (n > 0) {
        size_t k = std::min(n, ADLER_NMAX);
        n -= k;
#ifdef __SSE2__
        // 16 bytes a step: s2 gains 16 * s1 plus the bytes weighted 16..1.
        if (k >= 16) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i w_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
            const __m128i w_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
            __m128i v_s1 = zero, v_s2 = zero, v_ps = zero;
            const size_t steps = k / 16;
            for (size_t i = 0; i < steps; i++, p += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                v_ps = _mm_add_epi32(v_ps, v_s1);
                v_s1 = _mm_add_epi32(v_s1, _mm_sad_epu8(v, zero));
                const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
                v_s2 = _mm_add_epi32(v_s2, _mm_add_epi32(_mm_madd_epi16(lo, w_lo),
                                                         _mm_madd_epi16(hi, w_hi)));
            }
            alignas(16) uint32_t a[4], b[4], c[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(a), v_s1);
            _mm_store_si128(reinterpret_cast<__m128i *>(b), v_s2);
            _mm_store_si128(reinterpret_cast<__m128i *>(c), v_ps);
            // v_s1 holds its sums in lanes 0 and 2 (one per 8-byte half).
            const uint64_t ps = uint64_t(c[0]) + c[2];
            s2 = uint32_t((uint64_t(s2) + uint64_t(s1) * (16 * steps) + 16 * ps + b[0] + b[1] +
                           b[2] + b[3]) % ADLER_MOD);
            s1 = uint32_t((uint64_t(s1) + a[0] + a[2]) % ADLER_MOD);
            k -= steps * 16;
        }
#endif
        for (; k > 0; k--, p++) {
            s1 += *p;
            s2 += s1;
        }
        s1 %= ADLER_MOD;
        s2 %= ADLER_MOD;
    }
}

// ---------------------------------------------------------------- bits
// LSB-first bit writer appending to a vector; room is made per block.
class bit_writer {
  public:
    explicit bit_writer(std::vector<unsigned char> &v) : v_(v), pos_(v.size()) {}
    void reserve(size_t bytes) {
        if (pos_ + bytes + 16 > v_.size()) v_.resize(std::max(v_.size() * 2, pos_ + bytes + 16));
    }
    // n <= 32 bits.
    void put(uint32_t bits, int n) {
        buf_ |= uint64_t(bits) << fill_;
        fill_ += n;
        if (fill_ >= 32) {
            const uint32_t w = uint32_t(buf_);
            unsigned char *d = v_.data() + pos_;
            d[0] = (unsigned char)w;
            d[1] = (unsigned char)(w >> 8);
            d[2] = (unsigned char)(w >> 16);
            d[3] = (unsigned char)(w >> 24);
            pos_ += 4;
            buf_ >>= 32;
            fill_ -= 32;
        }
    }
    // Pads to a byte boundary and flushes.
    void align() {
        while (fill_ > 0) {
            v_[pos_++] = (unsigned char)buf_;
            buf_ >>= 8;
            fill_ = fill_ > 8 ? fill_ - 8 : 0;
        }
        buf_ = 0;
    }
    void bytes(const unsigned char *p, size_t n) {  // after align()
        std::memcpy(v_.data() + pos_, p, n);
        pos_ += n;
    }
    void finish() {
        align();
        v_.resize(pos_);
    }

  private:
    std::vector<unsigned char> &v_;
    size_t pos_;
    uint64_t buf_ = 0;
    int fill_ = 0;
};

// ---------------------------------------------------------------- huffman
inline uint32_t reverse_bits(uint32_t c, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; i++, c >>= 1) r = (r << 1) | (c & 1u);
    return r;
}

// Code lengths (at most max_bits) for n symbols from their counts. Always a
// complete code: a lone symbol gets a partner of length 1 too.
void huffman_lengths(const uint32_t *freq, int n, int max_bits, uint8_t *len) {
    std::fill(len, len + n, uint8_t(0));
    std::array<int, LIT_SYMS> sym;
    int m = 0;
    for (int i = 0; i < n; i++)
        if (freq[i]) sym[size_t(m++)] = i;
    if (m == 0) {
        len[0] = len[1] = 1;
        return;
    }
    if (m == 1) {
        len[sym[0]] = 1;
        len[sym[0] == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(sym.begin(), sym.begin() + m, [&](int a, int b) {
        return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
    });
    // Two queues: the sorted leaves, and internal nodes, made in order of
    // weight; a parent's index is above its children's.
    std::array<uint32_t, 2 * LIT_SYMS> w;
    std::array<int, 2 * LIT_SYMS> parent;
    for (int i = 0; i < m; i++) w[size_t(i)] = freq[sym[size_t(i)]];
    int leaf = 0, inner = m, made = m;
    auto take = [&]() {
        if (leaf < m && (inner >= made || w[size_t(leaf)] <= w[size_t(inner)])) return leaf++;
        return inner++;
    };
    for (; made < 2 * m - 1; made++) {
        const int a = take(), b = take();
        w[size_t(made)] = w[size_t(a)] + w[size_t(b)];
        parent[size_t(a)] = parent[size_t(b)] = made;
    }
    std::array<int, 2 * LIT_SYMS> depth;
    depth[size_t(2 * m - 2)] = 0;
    std::array<int, LIT_SYMS + 1> count{};
    for (int i = 2 * m - 3; i >= 0; i--) {
        depth[size_t(i)] = depth[size_t(parent[size_t(i)])] + 1;
        if (i < m) count[size_t(std::min(depth[size_t(i)], LIT_SYMS))]++;
    }
    // Too deep: fold into max_bits, then lengthen the shortest codes that
    // can give room until the Kraft sum is exactly one again.
    for (int l = max_bits + 1; l <= LIT_SYMS; l++) {
        count[size_t(max_bits)] += count[size_t(l)];
        count[size_t(l)] = 0;
    }
    uint64_t kraft = 0;
    for (int l = 1; l <= max_bits; l++) kraft += uint64_t(count[size_t(l)]) << (max_bits - l);
    while (kraft > (uint64_t(1) << max_bits)) {
        count[size_t(max_bits)]--;
        for (int l = max_bits - 1; l > 0; l--)
            if (count[size_t(l)]) {
                count[size_t(l)]--;
                count[size_t(l) + 1] += 2;
                break;
            }
        kraft--;
    }
    // The rarest symbols take the longest codes.
    int k = 0;
    for (int l = max_bits; l >= 1; l--)
        for (int c = 0; c < count[size_t(l)]; c++) len[sym[size_t(k++)]] = uint8_t(l);
}

// Canonical codes, bit-reversed for the LSB-first writer.
void huffman_codes(const uint8_t *len, int n, uint16_t *code) {
    std::array<int, 16> count{};
    for (int i = 0; i < n; i++) count[len[i]]++;
    count[0] = 0;
    std::array<uint32_t, 16> next{};
    uint32_t c = 0;
    for (int b = 1; b < 16; b++) {
        c = (c + uint32_t(count[size_t(b) - 1])) << 1;
        next[size_t(b)] = c;
    }
    for (int i = 0; i < n; i++)
        code[i] = len[i] ? uint16_t(reverse_bits(next[len[i]]++, len[i])) : 0;
}

struct code_table {
    std::array<uint8_t, 288> lit_len{};
    std::array<uint16_t, 288> lit_code{};
    std::array<uint8_t, 32> dist_len{};
    std::array<uint16_t, 32> dist_code{};
};

code_table fixed_codes() {
    code_table t;
    for (int i = 0; i < 288; i++) t.lit_len[size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 32; i++) t.dist_len[size_t(i)] = 5;
    huffman_codes(t.lit_len.data(), 288, t.lit_code.data());
    huffman_codes(t.dist_len.data(), 32, t.dist_code.data());
    return t;
}

// ---------------------------------------------------------------- tokens
// A literal is its byte (< 256); a match is dist << 9 | (len - 3), so >= 512.
using token = uint32_t;
constexpr size_t BLOCK_TOKENS = size_t(1) << 15;

struct histogram {
    std::array<uint32_t, LIT_SYMS> lit{};
    std::array<uint32_t, DIST_SYMS> dist{};
};

// The dynamic header of a block: lengths run-length coded.
struct dynamic_header {
    int hlit = 257, hdist = 1, hclen = 4;
    std::array<uint8_t, 19> cl_len{};
    std::array<uint16_t, 19> cl_code{};
    // (symbol, extra value) pairs of the code-length sequence
    std::array<uint8_t, LIT_SYMS + DIST_SYMS> rle_sym{}, rle_extra{};
    int rle_n = 0;
    uint64_t bits = 0;
};

constexpr std::array<uint8_t, 19> CL_EXTRA_BITS = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 2, 3, 7};

void plan_header(const code_table &t, dynamic_header &h) {
    h.hlit = 257;
    for (int i = LIT_SYMS - 1; i >= 257; i--)
        if (t.lit_len[size_t(i)]) {
            h.hlit = i + 1;
            break;
        }
    h.hdist = 1;
    for (int i = DIST_SYMS - 1; i >= 1; i--)
        if (t.dist_len[size_t(i)]) {
            h.hdist = i + 1;
            break;
        }
    std::array<uint8_t, LIT_SYMS + DIST_SYMS> all;
    const int total = h.hlit + h.hdist;
    for (int i = 0; i < h.hlit; i++) all[size_t(i)] = t.lit_len[size_t(i)];
    for (int i = 0; i < h.hdist; i++) all[size_t(h.hlit + i)] = t.dist_len[size_t(i)];
    h.rle_n = 0;
    std::array<uint32_t, 19> freq{};
    auto emit = [&](int s, int extra) {
        h.rle_sym[size_t(h.rle_n)] = uint8_t(s);
        h.rle_extra[size_t(h.rle_n++)] = uint8_t(extra);
        freq[size_t(s)]++;
    };
    for (int i = 0; i < total;) {
        const uint8_t v = all[size_t(i)];
        int run = 1;
        while (i + run < total && all[size_t(i + run)] == v) run++;
        i += run;
        if (v == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                emit(18, r - 11);
                run -= r;
            }
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
        } else {
            emit(v, 0);
            run--;
            while (run >= 3) {
                const int r = std::min(run, 6);
                emit(16, r - 3);
                run -= r;
            }
        }
        for (; run > 0; run--) emit(v, 0);
    }
    huffman_lengths(freq.data(), 19, 7, h.cl_len.data());
    huffman_codes(h.cl_len.data(), 19, h.cl_code.data());
    h.hclen = 4;
    for (int i = 18; i >= 4; i--)
        if (h.cl_len[CL_ORDER[size_t(i)]]) {
            h.hclen = i + 1;
            break;
        }
    uint64_t bits = 5 + 5 + 4 + 3 * uint64_t(h.hclen);
    for (int s = 0; s < 19; s++)
        bits += uint64_t(freq[size_t(s)]) * (h.cl_len[size_t(s)] + CL_EXTRA_BITS[size_t(s)]);
    h.bits = bits;
}

uint64_t body_bits(const histogram &hist, const code_table &t) {
    uint64_t bits = 0;
    for (int i = 0; i < LIT_SYMS; i++) {
        const uint64_t f = hist.lit[size_t(i)];
        if (!f) continue;
        bits += f * (t.lit_len[size_t(i)] + (i > END_BLOCK ? LEN_EXTRA[size_t(i) - 257] : 0));
    }
    for (int i = 0; i < DIST_SYMS; i++)
        bits += uint64_t(hist.dist[size_t(i)]) * (t.dist_len[size_t(i)] + DIST_EXTRA[size_t(i)]);
    return bits;
}

// ---------------------------------------------------------------- encoder
// The rows as one stream: row y takes [y * L, (y + 1) * L) with L = lead +
// row_len, its lead byte (the PNG filter type) first when there is one.
// Matches never cross a row's end, so every compare stays inside one row.
class encoder {
  public:
    encoder(const qr_deflate_rows &in, std::vector<unsigned char> &out)
        : in_(in), lead_(in.lead != nullptr ? 1 : 0), L_(lead_ + in.row_len),
          total_(L_ * in.rows), bw_(out), fixed_(fixed_codes()) {
        tokens_.reserve(std::min(BLOCK_TOKENS, total_ + 1));
        if (in.effort > 0) {
            int bits = 10;
            while (bits < 15 && (size_t(1) << bits) < total_) bits++;
            hash_bits_ = bits;
            head_.assign(size_t(1) << bits, -1);
            chain_.assign(std::max<size_t>(1, std::min<size_t>(MAX_DIST, total_)), -1);
        }
    }

    void run() {
        bw_.reserve(2);
        bw_.put(0x78, 8);  // deflate, 32 KiB window
        bw_.put(0x01, 8);  // no dictionary, fastest; (0x7801 % 31 == 0)
        uint32_t s1 = 1, s2 = 0;
        uint32_t row_s1 = 0, row_s2 = 0;  // the last row read, alone
        for (size_t y = 0; y < in_.rows;) {
            // Stream bytes at the start of row y already taken by a match
            // from the row above, which goes on from a run of repeated rows
            // or starts at the row's lead byte.
            size_t covered = 0;
            if (y > 0 && in_.repeat != nullptr && in_.repeat[y] && L_ <= MAX_DIST) {
                size_t k = 1;
                while (y + k < in_.rows && in_.repeat[y + k]) k++;
                const size_t ext = y + k < in_.rows ? prefix_as_above(y + k, MAX_LEN) : 0;
                if (k * L_ + ext >= 3) {
                    emit_repeat(L_, k * L_ + ext);
                    for (size_t r = 0; r < k; r++) combine(s1, s2, row_s1, row_s2, L_);
                    y += k;
                    if (y == in_.rows) break;
                    covered = ext;
                }
            } else if (y > 0 && L_ <= MAX_DIST) {
                const size_t ext = prefix_as_above(y, MAX_LEN);
                if (ext >= 3) {
                    match(uint32_t(ext), uint32_t(L_));
                    covered = ext;
                }
            }
            row_s1 = row_s2 = 0;
            if (lead_) adler_sums(row_s1, row_s2, in_.lead + y, 1);
            adler_sums(row_s1, row_s2, in_.row[y], in_.row_len);
            combine(s1, s2, row_s1, row_s2, L_);
            if (covered < lead_) {
                literal(in_.lead[y]);
                covered = lead_;
            }
            if (in_.effort >= LAZY_EFFORT) encode_row<true>(y, covered - lead_);
            else encode_row<false>(y, covered - lead_);
            y++;
        }
        flush_block(true);
        const uint32_t adler = s2 << 16 | s1;
        bw_.align();
        bw_.reserve(4);
        for (int s = 24; s >= 0; s -= 8) bw_.put((adler >> s) & 0xffu, 8);
        bw_.finish();
    }

  private:
    static constexpr int LAZY_EFFORT = 8;
    static constexpr size_t GOOD_LEN = 16;

    // Appends a row of n bytes whose sums alone are (a, b) to the stream's.
    static void combine(uint32_t &s1, uint32_t &s2, uint32_t a, uint32_t b, size_t n) {
        const uint64_t nm = n % ADLER_MOD;
        s2 = uint32_t((uint64_t(s2) + nm * s1 + b) % ADLER_MOD);
        s1 = uint32_t((uint64_t(s1) + a) % ADLER_MOD);
    }

    void literal(unsigned char b) {
        tokens_.push_back(b);
        hist_.lit[b]++;
        pos_++;
        if (tokens_.size() == BLOCK_TOKENS) flush_block(false);
    }
    void match(uint32_t len, uint32_t dist) {
        tokens_.push_back(dist << 9 | (len - 3));
        hist_.lit[size_t(257 + LEN_SYM[len])]++;
        hist_.dist[size_t(dist_sym(dist))]++;
        pos_ += len;
        if (tokens_.size() == BLOCK_TOKENS) flush_block(false);
    }

    // len bytes that repeat the data dist back (len >= 3), in matches of at
    // most 258 with none shorter than 3.
    void emit_repeat(size_t dist, size_t len) {
        while (len > 0) {
            size_t c = std::min<size_t>(len, MAX_LEN);
            if (len - c > 0 && len - c < 3) c = len - 3;
            match(uint32_t(c), uint32_t(dist));
            len -= c;
        }
    }

    static size_t match_len(const unsigned char *a, const unsigned char *b, size_t limit) {
        size_t k = 0;
        while (k + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y) return k + size_t(__builtin_ctzll(x ^ y) >> 3);
            k += 8;
        }
        while (k < limit && a[k] == b[k]) k++;
        return k;
    }

    // cand / L_ without a divide in the hash walk: a double's estimate,
    // then put right (the estimate is off by one at most).
    size_t row_of(size_t cand) const {
        size_t y = size_t(double(cand) * inv_L_);
        if (y * L_ > cand) y--;
        else if ((y + 1) * L_ <= cand) y++;
        return y;
    }

    uint32_t hash_of(const unsigned char *p) const {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return (v * 0x9E3779B1u) >> (32 - hash_bits_);
    }
    // Hashes the 4 bytes at column x of row y (stream position v), when
    // they are all in the row.
    void insert(size_t y, size_t x, size_t v) {
        if (x + 4 > in_.row_len) return;
        const uint32_t h = hash_of(in_.row[y] + x);
        chain_[v % chain_.size()] = head_[h];
        head_[h] = int32_t(v);
    }

    struct found {
        size_t len = 0, dist = 0;
    };
    // The longest match for column x of row y (stream position v), at most
    // limit (>= 3) bytes; len 0 when none is worth it.
    inline found best_at(size_t y, size_t x, size_t v, size_t limit) const {
        found f;
        const unsigned char *p = in_.row[y] + x;
        // Most places match nowhere: the first three bytes, and the byte that
        // would lengthen the best so far, are looked at first (as one word
        // where four bytes are there to load on both sides).
        const bool word = limit >= 4;
        uint32_t p4 = 0;
        if (word) std::memcpy(&p4, p, 4);
        auto consider = [&](const unsigned char *q, size_t dist, size_t lim) {
            if (word && lim >= 4) {
                uint32_t q4;
                std::memcpy(&q4, q, 4);
                if ((p4 ^ q4) & 0xffffffu) return;
            } else if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) {
                return;
            }
            if (f.len > 0 && (f.len >= lim || p[f.len] != q[f.len])) return;
            const size_t l = 3 + match_len(p + 3, q + 3, lim - 3);
            if (l > f.len) {
                f.len = l;
                f.dist = dist;
            }
        };
        if (y > 0 && L_ <= MAX_DIST) consider(in_.row[y - 1] + x, L_, limit);
        // No look at the byte to the left: a run of one value is found at
        // the pixel's distance as well.
        if (x >= in_.bpp) consider(p - in_.bpp, in_.bpp, limit);
        // The hash walk (slow: it reads rows far back) only where the near
        // candidates found little; the thorough efforts always walk.
        const size_t good = in_.effort >= LAZY_EFFORT ? limit : std::min<size_t>(limit, GOOD_LEN);
        if (in_.effort > 0 && f.len < good && x + 4 <= in_.row_len) {
            int32_t c = head_[(p4 * 0x9E3779B1u) >> (32 - hash_bits_)];
            for (int walked = 0; c >= 0 && walked < in_.effort; walked++) {
                const size_t cand = size_t(c);
                if (v - cand > MAX_DIST) break;
                const size_t cy = row_of(cand), cx = cand - cy * L_ - lead_;
                const size_t lim = std::min(limit, in_.row_len - cx);
                if (lim >= 3) consider(in_.row[cy] + cx, v - cand, lim);
                if (f.len >= limit) break;
                c = chain_[cand % chain_.size()];
            }
        }
        // A short match far back costs about what its literals do.
        if (f.len < 3 || (f.len == 3 && f.dist > 4096)) return found{};
        return f;
    }

    // How many stream bytes from the start of row y (y >= 1), its lead byte
    // included, equal those of the row above, up to limit.
    size_t prefix_as_above(size_t y, size_t limit) const {
        if (lead_ && in_.lead[y] != in_.lead[y - 1]) return 0;
        return lead_ + match_len(in_.row[y], in_.row[y - 1], std::min(in_.row_len, limit - lead_));
    }

    // The samples of row y from column x0 on, after its lead byte.
    template <bool LAZY>
    void encode_row(size_t y, size_t x0) {
        const bool hashing = in_.effort > 0;
        const size_t n = in_.row_len, base = y * L_ + lead_;
        const unsigned char *row = in_.row[y];
        found cur;
        bool have = false;  // cur already holds best_at(x)
        for (size_t x = x0; x < n;) {
            const size_t limit = std::min<size_t>(MAX_LEN, n - x);
            if (!have) cur = limit >= 3 ? best_at(y, x, base + x, limit) : found{};
            have = false;
            if (cur.len == 0) {
                // No match at a pixel's first byte: its other bytes go as
                // literals unsearched (matches mostly start with a pixel),
                // which takes the search off most bytes of a gradient.
                const size_t lits = std::min(in_.bpp - x % in_.bpp, n - x);
                if (hashing) insert(y, x, base + x);
                for (size_t k = 0; k < lits; k++) literal(row[x + k]);
                x += lits;
                continue;
            }
            if constexpr (LAZY) {
                if (cur.len < 32 && x + 1 < n) {
                    if (hashing) insert(y, x, base + x);
                    const size_t lim1 = std::min<size_t>(MAX_LEN, n - x - 1);
                    const found next = lim1 >= 3 ? best_at(y, x + 1, base + x + 1, lim1) : found{};
                    if (next.len > cur.len) {
                        literal(row[x]);
                        x++;
                        cur = next;
                        have = true;
                        continue;
                    }
                    match(uint32_t(cur.len), uint32_t(cur.dist));
                    if (hashing)
                        for (size_t k = 1; k < cur.len; k++) insert(y, x + k, base + x + k);
                    x += cur.len;
                    continue;
                }
            }
            match(uint32_t(cur.len), uint32_t(cur.dist));
            if (hashing) {
                insert(y, x, base + x);
                if (cur.len <= 16)
                    for (size_t k = 1; k < cur.len; k++) insert(y, x + k, base + x + k);
            }
            x += cur.len;
        }
    }

    // Copies stream bytes [from, from + n) out, row piece by row piece.
    void copy_stream(size_t from, size_t n) {
        while (n > 0) {
            const size_t y = from / L_, x = from % L_;
            size_t take;
            if (x < lead_) {
                bw_.bytes(in_.lead + y, 1);
                take = 1;
            } else {
                take = std::min(n, L_ - x);
                bw_.bytes(in_.row[y] + (x - lead_), take);
            }
            from += take;
            n -= take;
        }
    }

    // ---------------------------------------------------------------- blocks
    void flush_block(bool last) {
        hist_.lit[END_BLOCK] = 1;
        code_table dyn;
        huffman_lengths(hist_.lit.data(), LIT_SYMS, 15, dyn.lit_len.data());
        huffman_lengths(hist_.dist.data(), DIST_SYMS, 15, dyn.dist_len.data());
        huffman_codes(dyn.lit_len.data(), 288, dyn.lit_code.data());
        huffman_codes(dyn.dist_len.data(), 32, dyn.dist_code.data());
        dynamic_header h;
        plan_header(dyn, h);
        const uint64_t dyn_bits = 3 + h.bits + body_bits(hist_, dyn);
        const uint64_t fixed_bits = 3 + body_bits(hist_, fixed_);
        const size_t span = pos_ - block_start_;
        const size_t pieces = std::max<size_t>(1, (span + 65534) / 65535);
        const uint64_t stored_bits = pieces * (3 + 7 + 32) + 8 * uint64_t(span);

        if (stored_bits < dyn_bits && stored_bits < fixed_bits) {
            bw_.reserve(size_t(stored_bits / 8) + 8);
            size_t at = block_start_;
            for (size_t p = 0; p < pieces; p++) {
                const size_t len = std::min<size_t>(65535, pos_ - at);
                bw_.put((last && p + 1 == pieces) ? 1u : 0u, 3);
                bw_.align();
                const unsigned char lens[4] = {(unsigned char)len, (unsigned char)(len >> 8),
                                               (unsigned char)~len, (unsigned char)(~len >> 8)};
                bw_.bytes(lens, 4);
                copy_stream(at, len);
                at += len;
            }
        } else if (fixed_bits <= dyn_bits) {
            bw_.reserve(size_t(fixed_bits / 8) + 8);
            bw_.put((last ? 1u : 0u) | 2u, 3);
            write_tokens(fixed_);
        } else {
            bw_.reserve(size_t(dyn_bits / 8) + 8);
            bw_.put((last ? 1u : 0u) | 4u, 3);
            bw_.put(uint32_t(h.hlit - 257), 5);
            bw_.put(uint32_t(h.hdist - 1), 5);
            bw_.put(uint32_t(h.hclen - 4), 4);
            for (int i = 0; i < h.hclen; i++) bw_.put(h.cl_len[CL_ORDER[size_t(i)]], 3);
            for (int i = 0; i < h.rle_n; i++) {
                const int s = h.rle_sym[size_t(i)];
                bw_.put(h.cl_code[size_t(s)], h.cl_len[size_t(s)]);
                if (CL_EXTRA_BITS[size_t(s)]) bw_.put(h.rle_extra[size_t(i)], CL_EXTRA_BITS[size_t(s)]);
            }
            write_tokens(dyn);
        }
        tokens_.clear();
        hist_ = histogram{};
        block_start_ = pos_;
    }

    void write_tokens(const code_table &t) {
        for (const token k : tokens_) {
            if (k < 256) {
                bw_.put(t.lit_code[k], t.lit_len[k]);
                continue;
            }
            const uint32_t len = (k & 511u) + 3, dist = k >> 9;
            const int ls = LEN_SYM[len];
            bw_.put(t.lit_code[size_t(257 + ls)] |
                        (uint32_t(len - LEN_BASE[size_t(ls)]) << t.lit_len[size_t(257 + ls)]),
                    t.lit_len[size_t(257 + ls)] + LEN_EXTRA[size_t(ls)]);
            const int ds = dist_sym(dist);
            bw_.put(t.dist_code[size_t(ds)] |
                        (uint32_t(dist - DIST_BASE[size_t(ds)]) << t.dist_len[size_t(ds)]),
                    t.dist_len[size_t(ds)] + DIST_EXTRA[size_t(ds)]);
        }
        bw_.put(t.lit_code[END_BLOCK], t.lit_len[END_BLOCK]);
    }

    const qr_deflate_rows &in_;
    const size_t lead_, L_, total_;
    const double inv_L_ = 1.0 / double(L_);
    size_t pos_ = 0, block_start_ = 0;
    bit_writer bw_;
    const code_table fixed_;
    std::vector<token> tokens_;
    histogram hist_;
    int hash_bits_ = 0;
    std::vector<int32_t> head_, chain_;
};

}  // namespace

uint32_t qr_adler32(uint32_t adler, const unsigned char *p, size_t n) {
    uint32_t s1 = adler & 0xffffu, s2 = adler >> 16;
    adler_sums(s1, s2, p, n);
    return s2 << 16 | s1;
}

bool qr_deflate_zlib(const qr_deflate_rows &in, std::vector<unsigned char> &out) {
    if (in.row_len == 0 || in.bpp < 1 || in.bpp > 8 || (in.rows > 0 && in.row == nullptr))
        return false;
    for (size_t y = 0; y < in.rows; y++)
        if (in.row[y] == nullptr) return false;
    try {
        encoder e(in, out);
        e.run();
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
