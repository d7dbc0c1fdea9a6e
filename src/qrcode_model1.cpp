// QR Code Model 1 from a cell grid: format word, codeword placement, block
// table, Reed-Solomon correction and the data segments.
//
// Placement: the symbol is read in column groups from the right. The two
// rightmost groups are two modules wide and hold upright 2 x 4 blocks
// from the bottom (the outer one leaves room for the extension patterns);
// the middle groups are four modules wide and hold flat 4 x 2 blocks from
// the bottom to the top edge (jumping the timing row); the four leftmost
// groups, between the left finders, hold 2 x 4 blocks again (jumping the
// timing column). Bit 0 of a block, its most significant, is the block's
// bottom-right module; the first codeword's high half sits in the corner
// and carries nothing.
#include "qrcode_model1.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "qrcode_decode_zxing.h"

namespace {

constexpr uint32_t MODEL1_FORMAT_MASK = 0x2825;

// The block table, levels L, M, Q, H per version: check bytes per block,
// blocks, data bytes per block. Every version's blocks are of one size; a
// few fall short of the symbol's codewords by one to four.
constexpr qr_model1_blocks BLOCKS[14][4] = {
    {{7, 1, 19}, {10, 1, 16}, {13, 1, 13}, {17, 1, 9}},
    {{10, 1, 36}, {16, 1, 30}, {22, 1, 24}, {30, 1, 16}},
    {{15, 1, 57}, {28, 1, 44}, {36, 1, 36}, {48, 1, 24}},
    {{20, 1, 80}, {40, 1, 60}, {50, 1, 50}, {66, 1, 34}},
    {{26, 1, 108}, {52, 1, 82}, {66, 1, 68}, {44, 2, 23}},
    {{34, 1, 136}, {32, 2, 53}, {42, 2, 43}, {56, 2, 29}},
    {{42, 1, 170}, {40, 2, 66}, {52, 2, 54}, {46, 3, 24}},
    {{24, 2, 104}, {48, 2, 80}, {64, 2, 64}, {56, 3, 29}},
    {{30, 2, 123}, {60, 2, 93}, {50, 3, 52}, {68, 3, 34}},
    {{34, 2, 145}, {68, 2, 111}, {58, 3, 61}, {58, 4, 31}},
    {{40, 2, 168}, {40, 4, 64}, {52, 4, 52}, {54, 5, 29}},
    {{46, 2, 192}, {46, 4, 73}, {58, 4, 61}, {62, 5, 33}},
    {{36, 3, 144}, {52, 4, 83}, {66, 4, 69}, {58, 6, 32}},
    {{40, 3, 163}, {60, 4, 92}, {60, 5, 62}, {66, 6, 35}},
};

// ---------------------------------------------------------------- GF(256)
struct gf256 {
    uint8_t exp[512];
    uint8_t log[256];
    gf256() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = uint8_t(x);
            log[x] = uint8_t(i);
            x <<= 1;
            if (x & 0x100) x ^= 0x11d;
        }
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
        log[0] = 0;
    }
    uint8_t mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
    uint8_t div(uint8_t a, uint8_t b) const { return a ? exp[(log[a] + 255 - log[b]) % 255] : 0; }
    uint8_t pow_a(int e) const { return exp[((e % 255) + 255) % 255]; }
};

const gf256 &gf() {
    static const gf256 table;  // constant after construction
    return table;
}

// Every module's (x, y) in placement order, 8 per codeword.
std::vector<std::pair<int, int>> layout(int n) {
    std::vector<std::pair<int, int>> at;
    const int groups = n / 4 + 3;
    auto block = [&](int xr, int yb, int width) {
        for (int b = 0; b < 8; ++b) at.emplace_back(xr - b % width, yb - b / width);
    };
    for (int j = 0; j < groups; ++j) {
        if (j <= 1) {
            const int rows = (n - 8) / 4;
            for (int i = 0; i < rows; ++i) {
                // The outer group leaves the extension patterns' places free.
                if (j == 0 && i % 2 == 0 && i > 0 && i < rows - 1) continue;
                block(n - 1 - 2 * j, n - 1 - 4 * i, 2);
            }
        } else if (groups - j <= 4) {
            const int rows = (n - 16) / 4;
            const int left = groups - j;  // 4 .. 1
            for (int i = 0; i < rows; ++i) block((left - 1) * 2 + 1 + (left == 4 ? 1 : 0), n - 9 - 4 * i, 2);
        } else {
            const int rows = n / 2;
            for (int i = 0; i < rows; ++i) {
                if (j == 2 && i >= rows - 4) continue;  // the top-right finder
                if (i == 0 && j % 2 == 1 && j + 1 != groups - 4) continue;  // an extension pattern
                block(n - 5 - (j - 2) * 4, n - 1 - 2 * i - (i >= rows - 3 ? 1 : 0), 4);
            }
        }
    }
    return at;
}

int popcount(uint32_t v) { return __builtin_popcount(v); }

uint32_t format_code(int data) {
    uint32_t rem = uint32_t(data) << 10;
    for (int i = 14; i >= 10; --i) {
        if (rem & (1u << i)) rem ^= 0x537u << (i - 10);
    }
    return (uint32_t(data) << 10) | rem;
}

// The data segments after the corner's four bits: numeric, alphanumeric,
// bytes and kanji (as Shift_JIS bytes); false on a malformed stream.
bool parse_segments(const std::vector<uint8_t> &data, int version, std::string &out) {
    size_t pos = 4;
    const size_t total = data.size() * 8;
    auto read = [&](int k, int *v) {
        if (pos + size_t(k) > total) return false;
        int r = 0;
        for (int i = 0; i < k; ++i, ++pos) r = (r << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
        *v = r;
        return true;
    };
    const int band = version <= 9 ? 0 : 1;
    static const char ALNUM[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    while (pos + 4 <= total) {
        int mode = 0;
        read(4, &mode);
        if (mode == 0) break;
        int count = 0;
        if (mode == 1) {
            if (!read(band ? 12 : 10, &count)) return false;
            while (count >= 3) {
                int v;
                if (!read(10, &v) || v > 999) return false;
                out += char('0' + v / 100), out += char('0' + v / 10 % 10), out += char('0' + v % 10);
                count -= 3;
            }
            if (count == 2) {
                int v;
                if (!read(7, &v) || v > 99) return false;
                out += char('0' + v / 10), out += char('0' + v % 10);
            } else if (count == 1) {
                int v;
                if (!read(4, &v) || v > 9) return false;
                out += char('0' + v);
            }
        } else if (mode == 2) {
            if (!read(band ? 11 : 9, &count)) return false;
            while (count >= 2) {
                int v;
                if (!read(11, &v) || v >= 45 * 45) return false;
                out += ALNUM[v / 45], out += ALNUM[v % 45];
                count -= 2;
            }
            if (count == 1) {
                int v;
                if (!read(6, &v) || v >= 45) return false;
                out += ALNUM[v];
            }
        } else if (mode == 4) {
            if (!read(band ? 16 : 8, &count)) return false;
            for (int i = 0; i < count; ++i) {
                int v;
                if (!read(8, &v)) return false;
                out += char(v);
            }
        } else if (mode == 8) {
            if (!read(band ? 10 : 8, &count)) return false;
            for (int i = 0; i < count; ++i) {
                int v;
                if (!read(13, &v)) return false;
                int sj = ((v / 0xC0) << 8) | (v % 0xC0);
                sj += sj < 0x1F00 ? 0x8140 : 0xC140;
                out += char(sj >> 8), out += char(sj & 0xFF);
            }
        } else {
            return false;  // no other mode in Model 1
        }
    }
    return true;
}

}  // namespace

bool qr_mask_bit(int mask, int x, int y) {
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (y / 2 + x / 3) % 2 == 0;
    case 5: return (x * y) % 2 + (x * y) % 3 == 0;
    case 6: return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    case 7: return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
    default: return false;
    }
}

int qr_model1_format(uint32_t raw) {
    int best = -1, best_d = 4;
    for (int data = 0; data < 32; ++data) {
        const int d = popcount((format_code(data) ^ MODEL1_FORMAT_MASK) ^ raw);
        if (d < best_d) best_d = d, best = data;
    }
    return best;
}

qr_model1_blocks qr_model1_blocks_of(int version, int level) {
    if (version < 1 || version > 14 || level < 0 || level > 3) return {0, 0, 0};
    return BLOCKS[version - 1][level];
}

bool qr_model1_module_of(int n, int k, int b, int *x, int *y) {
    const auto at = layout(n);
    const size_t i = size_t(k) * 8 + size_t(b);
    if (k < 0 || b < 0 || b > 7 || i >= at.size()) return false;
    *x = at[i].first;
    *y = at[i].second;
    return true;
}

std::vector<uint8_t> qr_model1_codewords(const unsigned char *cells, int n, int mask) {
    std::vector<uint8_t> cw;
    if (n < 21 || n > 73 || (n - 17) % 4 != 0) return cw;
    const auto at = layout(n);
    cw.assign(at.size() / 8, 0);
    for (size_t i = 0; i < at.size(); ++i) {
        const auto [x, y] = at[i];
        const bool bit = (cells[size_t(y) * n + x] != 0) != qr_mask_bit(mask, x, y);
        if (bit) cw[i / 8] |= uint8_t(0x80u >> (i % 8));
    }
    return cw;
}

std::vector<uint8_t> qr_rs_check_bytes(const uint8_t *data, int len, int ec_len) {
    const gf256 &g = gf();
    // Generator: product of (x - alpha^i), i = 0 .. ec_len-1, highest first.
    std::vector<uint8_t> gen(1, 1);
    for (int i = 0; i < ec_len; ++i) {
        std::vector<uint8_t> next(gen.size() + 1, 0);
        for (size_t j = 0; j < gen.size(); ++j) {
            next[j] ^= gen[j];
            next[j + 1] ^= g.mul(gen[j], g.pow_a(i));
        }
        gen = next;
    }
    std::vector<uint8_t> rem(size_t(ec_len), 0);
    for (int i = 0; i < len; ++i) {
        const uint8_t f = data[i] ^ rem[0];
        std::rotate(rem.begin(), rem.begin() + 1, rem.end());
        rem.back() = 0;
        for (int j = 0; j < ec_len; ++j) rem[size_t(j)] ^= g.mul(gen[size_t(j) + 1], f);
    }
    return rem;
}

bool qr_rs_correct(uint8_t *block, int len, int ec_len) {
    const gf256 &g = gf();
    // Syndromes S_i = r(alpha^i), block[0] the highest power.
    std::vector<uint8_t> s(size_t(ec_len), 0);
    bool clean = true;
    for (int i = 0; i < ec_len; ++i) {
        uint8_t v = 0;
        for (int k = 0; k < len; ++k) v = uint8_t(g.mul(v, g.pow_a(i)) ^ block[k]);
        s[size_t(i)] = v;
        clean &= v == 0;
    }
    if (clean) return true;
    // Berlekamp-Massey: the error locator lambda (lowest power first).
    std::vector<uint8_t> lambda(1, 1), prev(1, 1);
    int l = 0, m = 1;
    uint8_t b = 1;
    for (int k = 0; k < ec_len; ++k) {
        uint8_t d = s[size_t(k)];
        for (int i = 1; i <= l && i < int(lambda.size()); ++i) d ^= g.mul(lambda[size_t(i)], s[size_t(k - i)]);
        if (d == 0) {
            ++m;
            continue;
        }
        std::vector<uint8_t> t = lambda;
        const uint8_t coef = g.div(d, b);
        if (lambda.size() < prev.size() + size_t(m)) lambda.resize(prev.size() + size_t(m), 0);
        for (size_t i = 0; i < prev.size(); ++i) lambda[i + size_t(m)] ^= g.mul(coef, prev[i]);
        if (2 * l <= k) {
            l = k + 1 - l;
            prev = t;
            b = d;
            m = 1;
        } else {
            ++m;
        }
    }
    if (2 * l > ec_len) return false;
    // Chien search: lambda(X^-1) = 0 at error positions X = alpha^(len-1-k).
    std::vector<int> where;
    for (int k = 0; k < len; ++k) {
        const int e = len - 1 - k;
        uint8_t v = 0;
        for (size_t i = 0; i < lambda.size(); ++i) v ^= g.mul(lambda[i], g.pow_a(-e * int(i)));
        if (v == 0) where.push_back(k);
    }
    if (int(where.size()) != l) return false;
    // Forney: omega = S * lambda mod x^ec_len; e = X * omega(X^-1) / lambda'(X^-1).
    std::vector<uint8_t> omega(size_t(ec_len), 0);
    for (int i = 0; i < ec_len; ++i) {
        for (size_t j = 0; j < lambda.size() && j <= size_t(i); ++j) omega[size_t(i)] ^= g.mul(s[size_t(i) - j], lambda[j]);
    }
    for (int k : where) {
        const int e = len - 1 - k;
        const uint8_t xinv = g.pow_a(-e);
        uint8_t num = 0, den = 0;
        for (int i = 0; i < ec_len; ++i) num ^= g.mul(omega[size_t(i)], g.pow_a(-e * i));
        for (size_t i = 1; i < lambda.size(); i += 2) den ^= g.mul(lambda[i], g.pow_a(-e * int(i - 1)));
        if (den == 0) return false;
        (void)xinv;
        block[k] ^= g.mul(g.pow_a(e), g.div(num, den));
    }
    // Check: the corrected block has no syndrome left.
    for (int i = 0; i < ec_len; ++i) {
        uint8_t v = 0;
        for (int k = 0; k < len; ++k) v = uint8_t(g.mul(v, g.pow_a(i)) ^ block[k]);
        if (v) return false;
    }
    return true;
}

int qr_read_model1_cells(const unsigned char *bits, int n, qr_decoded &out) {
    if (bits == nullptr || n < 21 || n > 73 || (n - 17) % 4 != 0) return 0;
    const int version = (n - 17) / 4;
    try {
        std::vector<unsigned char> cells(size_t(n) * n);
        for (int k = 0; k < n * n; ++k) cells[size_t(k)] = (bits[k >> 3] >> (k & 7)) & 1;
        auto at = [&](int x, int y) { return uint32_t(cells[size_t(y) * n + x]); };
        // The two copies of the format word, most significant bit first.
        uint32_t f1 = 0, f2 = 0;
        for (int x = 0; x < 6; ++x) f1 = f1 << 1 | at(x, 8);
        f1 = f1 << 1 | at(7, 8), f1 = f1 << 1 | at(8, 8), f1 = f1 << 1 | at(8, 7);
        for (int y = 5; y >= 0; --y) f1 = f1 << 1 | at(8, y);
        for (int y = n - 1; y >= n - 7; --y) f2 = f2 << 1 | at(8, y);
        for (int x = n - 8; x < n; ++x) f2 = f2 << 1 | at(x, 8);
        for (uint32_t raw : {f1, f2}) {
            const int fmt = qr_model1_format(raw);
            if (fmt < 0) continue;
            static constexpr int LEVEL_OF_BITS[4] = {1, 0, 3, 2};  // bits 00 M, 01 L, 10 H, 11 Q
            const int level = LEVEL_OF_BITS[fmt >> 3], mask = fmt & 7;
            const qr_model1_blocks bl = BLOCKS[version - 1][level];
            std::vector<uint8_t> cw = qr_model1_codewords(cells.data(), n, mask);
            // Where the blocks do not fill the symbol, its last slots are unused.
            if (int(cw.size()) < bl.count * (bl.data + bl.ec)) continue;
            cw[0] &= 0x0F;  // the corner's half carries nothing
            // Model 1 does not interleave: every block's data in turn, then
            // every block's check bytes in the same order.
            std::vector<uint8_t> data;
            bool ok = true;
            for (int b = 0; b < bl.count && ok; ++b) {
                std::vector<uint8_t> block;
                for (int i = 0; i < bl.data; ++i) block.push_back(cw[size_t(b * bl.data + i)]);
                for (int i = 0; i < bl.ec; ++i) block.push_back(cw[size_t(bl.count * bl.data + b * bl.ec + i)]);
                ok = qr_rs_correct(block.data(), int(block.size()), bl.ec);
                data.insert(data.end(), block.begin(), block.begin() + bl.data);
            }
            if (!ok) continue;
            std::string payload;
            if (!parse_segments(data, version, payload) || payload.empty()) continue;
            qr_decoded d;
            d.bytes = payload;
            d.utf8 = qr_valid_utf8(reinterpret_cast<const unsigned char *>(payload.data()), payload.size());
            d.text = d.utf8 ? payload : std::string();
            if (!d.utf8) {
                // Bytes of an unknown character set: shown as Latin-1.
                for (unsigned char c : payload) {
                    if (c < 0x80) d.text += char(c);
                    else d.text += char(0xC0 | (c >> 6)), d.text += char(0x80 | (c & 0x3F));
                }
            }
            d.version = version;
            d.ecc = "LMQH"[level];
            d.symbology = "qr-model1";
            const float c[4][2] = {{0, 0}, {float(n), 0}, {float(n), float(n)}, {0, float(n)}};
            std::memcpy(d.corners, c, sizeof c);
            out = std::move(d);
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}
