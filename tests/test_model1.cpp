// QR Code Model 1: a version-1 symbol built here module by module (data
// segments, Reed-Solomon check bytes, placement, mask, finders, timing and
// the Model 1 format word), read from its cell grid and from an image by the
// whole decoder; and the Reed-Solomon corrector on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qrcode_decode_passes.h"
#include "qrcode_model1.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

// BCH(15,5) of the format data, masked for Model 1.
uint32_t model1_format_word(int data) {
    uint32_t rem = uint32_t(data) << 10;
    for (int i = 14; i >= 10; --i) {
        if (rem & (1u << i)) rem ^= 0x537u << (i - 10);
    }
    return ((uint32_t(data) << 10) | rem) ^ 0x2825u;
}

// A Model 1 symbol of `version` at `level` (0 L, 1 M, 2 Q, 3 H) holding
// `text` in byte mode, with data mask `mask`: one row-major byte per module,
// 1 dark. The codewords are every block's data in turn, then every block's
// check bytes in the same order (Model 1 does not interleave).
std::vector<unsigned char> model1_symbol(const std::string &text, int mask, int version = 1, int level = 1) {
    const int n = 17 + 4 * version;
    const qr_model1_blocks bl = qr_model1_blocks_of(version, level);
    const int data_len = bl.count * bl.data;
    // Bits: the corner's four, byte mode, count, bytes, terminator, padding.
    std::vector<int> bits = {0, 0, 0, 0, 0, 1, 0, 0};
    auto put = [&](int v, int k) {
        for (int i = k - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    };
    put(int(text.size()), version <= 9 ? 8 : 16);
    for (unsigned char c : text) put(c, 8);
    put(0, 4);
    while (bits.size() % 8) bits.push_back(0);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < bits.size(); i += 8) {
        int v = 0;
        for (int k = 0; k < 8; ++k) v = v << 1 | bits[i + k];
        data.push_back(uint8_t(v));
    }
    for (int pad = 0; int(data.size()) < data_len; ++pad) data.push_back(pad % 2 ? 0x11 : 0xEC);
    EXPECT_EQ(int(data.size()), data_len) << "text too long for the fixture";
    std::vector<uint8_t> cw = data;
    for (int b = 0; b < bl.count; ++b) {
        const std::vector<uint8_t> check = qr_rs_check_bytes(data.data() + b * bl.data, bl.data, bl.ec);
        cw.insert(cw.end(), check.begin(), check.end());
    }

    std::vector<unsigned char> m(size_t(n) * n, 0);
    auto set = [&](int x, int y, bool dark) { m[size_t(y) * n + x] = dark ? 1 : 0; };
    for (size_t k = 0; k < cw.size(); ++k) {
        for (int b = 0; b < 8; ++b) {
            int x, y;
            EXPECT_TRUE(qr_model1_module_of(n, int(k), b, &x, &y));
            set(x, y, (((cw[k] >> (7 - b)) & 1) != 0) != qr_mask_bit(mask, x, y));
        }
    }
    for (auto [fx, fy] : {std::pair{3, 3}, {n - 4, 3}, {3, n - 4}}) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = fx + dx, y = fy + dy;
                if (x < 0 || y < 0 || x >= n || y >= n) continue;
                const int d = std::max(std::abs(dx), std::abs(dy));
                set(x, y, d != 2 && d != 4);
            }
        }
    }
    for (int i = 8; i < n - 8; ++i) {
        set(i, 6, i % 2 == 0);
        set(6, i, i % 2 == 0);
    }
    // Format: the level's two bits (L 01, M 00, Q 11, H 10) and the mask,
    // both copies.
    static constexpr int LEVEL_BITS[4] = {1, 0, 3, 2};
    const uint32_t f = model1_format_word(LEVEL_BITS[level] << 3 | mask);
    auto fbit = [&](int i) { return ((f >> (14 - i)) & 1) != 0; };  // i = 0 first read
    int i = 0;
    for (int x = 0; x < 6; ++x) set(x, 8, fbit(i++));
    set(7, 8, fbit(i++));
    set(8, 8, fbit(i++));
    set(8, 7, fbit(i++));
    for (int y = 5; y >= 0; --y) set(8, y, fbit(i++));
    i = 0;
    for (int y = n - 1; y >= n - 7; --y) set(8, y, fbit(i++));
    for (int x = n - 8; x < n; ++x) set(x, 8, fbit(i++));
    return m;
}

std::vector<unsigned char> pack(const std::vector<unsigned char> &m) {
    std::vector<unsigned char> bits((m.size() + 7) / 8, 0);
    for (size_t k = 0; k < m.size(); ++k) {
        if (m[k]) bits[k >> 3] |= uint8_t(1u << (k & 7));
    }
    return bits;
}

}  // namespace

TEST(Model1, PlacementCoversEveryDataModuleOnce) {
    // Version 1: 26 codewords; every module that is not a finder, separator,
    // format or timing module holds exactly one bit, apart from (8, 13).
    const int n = 21;
    std::vector<int> hits(size_t(n) * n, 0);
    int k = 0, x, y;
    for (; qr_model1_module_of(n, k, 0, &x, &y); ++k) {
        for (int b = 0; b < 8; ++b) {
            ASSERT_TRUE(qr_model1_module_of(n, k, b, &x, &y));
            ++hits[size_t(y) * n + x];
        }
    }
    EXPECT_EQ(k, 26);
    int used = 0;
    for (int yy = 0; yy < n; ++yy) {
        for (int xx = 0; xx < n; ++xx) {
            const bool function = (xx < 9 && yy < 9) || (xx >= n - 8 && yy < 9) || (xx < 9 && yy >= n - 8) ||
                                  xx == 6 || yy == 6;
            const int h = hits[size_t(yy) * n + xx];
            EXPECT_LE(h, 1) << xx << "," << yy;
            if (function) EXPECT_EQ(h, 0) << xx << "," << yy;
            used += h;
        }
    }
    EXPECT_EQ(used, 26 * 8);
}

TEST(Model1, ReedSolomonCorrectsUpToHalfItsCheckBytes) {
    std::vector<uint8_t> data(19);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 5);
    const auto check = qr_rs_check_bytes(data.data(), 19, 10);
    std::vector<uint8_t> block = data;
    block.insert(block.end(), check.begin(), check.end());
    for (int errors : {0, 1, 3, 5}) {
        std::vector<uint8_t> hurt = block;
        for (int e = 0; e < errors; ++e) hurt[size_t(e * 6)] ^= uint8_t(0x5A + e);
        EXPECT_TRUE(qr_rs_correct(hurt.data(), int(hurt.size()), 10)) << errors;
        EXPECT_EQ(hurt, block) << errors;
    }
    std::vector<uint8_t> hurt = block;
    for (int e = 0; e < 7; ++e) hurt[size_t(e * 4)] ^= 0xFF;
    EXPECT_FALSE(qr_rs_correct(hurt.data(), int(hurt.size()), 10) && hurt == block);
}

TEST(Model1, CellGridReads) {
    for (int mask : {0, 3, 6}) {
        const auto m = model1_symbol("MODEL 1", mask);
        qr_decoded d;
        ASSERT_EQ(qr_read_model1_cells(pack(m).data(), 21, d), 1) << mask;
        EXPECT_EQ(d.bytes, "MODEL 1");
        EXPECT_EQ(d.symbology, "qr-model1");
        EXPECT_EQ(d.version, 1);
        EXPECT_EQ(d.ecc, 'M');
        // A few modules flipped are corrected; the Model 2 reader refuses it.
        auto hurt = m;
        for (int k : {200, 260, 300}) hurt[size_t(k)] ^= 1;
        EXPECT_EQ(qr_read_model1_cells(pack(hurt).data(), 21, d), 1) << mask;
        EXPECT_EQ(d.bytes, "MODEL 1");
        EXPECT_EQ(qr_read_cells(pack(m).data(), 21, nullptr), 0) << mask;
    }
}

TEST(Model1, DecoderReadsAModel1Image) {
    const auto m = model1_symbol("MODEL 1", 3);
    const Image img = render_matrix(m.data(), 21, 4, 4);
    auto grey = grey_of(img);
    std::vector<qr_decoded> out;
    qr_decode_trace trace;
    qr_err err;
    ASSERT_EQ(qr_decode_gray_all(grey.data(), img.width, img.height, qr_decode_opts{}, out, trace, err), 1);
    EXPECT_EQ(out[0].bytes, "MODEL 1");
    EXPECT_EQ(out[0].symbology, "qr-model1");
    EXPECT_NEAR(out[0].corners[0][0], 16.0f, 2.0f);
    EXPECT_NEAR(out[0].corners[2][1], 100.0f, 2.0f);
    // The process-wide call returns its text too.
    EXPECT_EQ(decode(img), "MODEL 1");
}

// Several blocks: their data follow one another, then their check bytes.
// Built here for versions and levels with 2 to 6 blocks, and a few modules
// flipped in each block's check bytes, which its own block must correct.
TEST(Model1, MultiBlockGridsRead) {
    struct row {
        int version, level, mask;
    };
    for (const row r : {row{5, 3, 7}, row{6, 1, 2}, row{7, 3, 5}, row{10, 2, 0}, row{14, 3, 4}}) {
        const qr_model1_blocks bl = qr_model1_blocks_of(r.version, r.level);
        ASSERT_GE(bl.count, 2);
        const int n = 17 + 4 * r.version;
        const std::string text = "MULTI-BLOCK MODEL 1, v" + std::to_string(r.version);
        auto m = model1_symbol(text, r.mask, r.version, r.level);
        qr_decoded d;
        ASSERT_EQ(qr_read_model1_cells(pack(m).data(), n, d), 1) << r.version;
        EXPECT_EQ(d.bytes, text);
        EXPECT_EQ(d.version, r.version);
        EXPECT_EQ(d.ecc, "LMQH"[r.level]);
        // Three codewords hurt in every block's check bytes.
        for (int b = 0; b < bl.count; ++b) {
            for (int e = 0; e < 3; ++e) {
                int x, y;
                const int k = bl.count * bl.data + b * bl.ec + e * 5;
                ASSERT_TRUE(qr_model1_module_of(n, k, e, &x, &y));
                m[size_t(y) * n + x] ^= 1;
            }
        }
        ASSERT_EQ(qr_read_model1_cells(pack(m).data(), n, d), 1) << r.version;
        EXPECT_EQ(d.bytes, text);
    }
}

// A real version-5 symbol at level H (two blocks of 23 data and 44 check
// bytes), printed by another encoder, with four codewords wrong in its grid.
TEST(Model1, RealVersion5GridReads) {
    static const char *const GRID[37] = {
        "#######..##.#.##..#.###...##..#######",
        "#.....#...#.#..#.###.##...#...#.....#",
        "#.###.#.###..#..##.#######..#.#.###.#",
        "#.###.#.#.###...##..#.#.#..#..#.###.#",
        "#.###.#...#..#..#.#.#.#..####.#.###.#",
        "#.....#..####...###...####..#.#.....#",
        "#######.#.#.#.#.#.#.#.#.#.#.#.#######",
        ".........#.#.#.#.......#.#.##........",
        "###.#.#..#..#.###.##.###.#..#....##..",
        "..##....#..#...#.####..#.#..##.#.##.#",
        "..#.#.#####..#.##.###.#..#.##..###...",
        ".#.##..##........##..##...##....#####",
        "..#..#####.....#.##....#.##.###......",
        "#....#..#...###..##.#.#......#.#.###.",
        "...#.##...#.........##....##..#...###",
        "###.##.###..##.##...#####..#.#...#..#",
        "....####.#..#.###...#..#..#...###....",
        "..#..#...##..#....#..#.####.#...#...#",
        "...#..##..####.#.....#..#..#.....#..#",
        "..#.##..#.#.#.##..#.#...#..##....#..#",
        ".##.#.######.#####.#.......#..#...#.#",
        "#..#.#..#.####...#...#...#..#.####.#.",
        "..######.#.#....##....##.##.#.##..#.#",
        ".##.....#.######..##...#.####..###...",
        "..#.#.#.###..##..##.###.##.#.#.....#.",
        "...###..#.##.###...##...##.#..#####.#",
        "..##..#.###.##.##..##....#####.##...#",
        "#.#..#.##.##..###..#...#.#...#.#....#",
        "..#.#####..###...##..#.#.#..#.####..#",
        "........##.#...#.#.####....##.##.#...",
        "#######...##....##..######.#...#.##.#",
        "#.....#..###.#..#.###.##...##...###..",
        "#.###.#.#...##.###.######.##....#..##",
        "#.###.#..##..#.##....#..##.#.#.##..##",
        "#.###.#.#.#.###..##...#..##.#.##.##.#",
        "#.....#.#.#.##..#............#.#..#..",
        "#######.#...#...#######.######....#.#",
    };
    std::vector<unsigned char> m(37 * 37);
    for (int y = 0; y < 37; ++y) {
        for (int x = 0; x < 37; ++x) m[size_t(y) * 37 + x] = GRID[y][x] == '#';
    }
    qr_decoded d;
    ASSERT_EQ(qr_read_model1_cells(pack(m).data(), 37, d), 1);
    EXPECT_EQ(d.bytes, "N023X-3431800-V034PG03X-3436010-A1125032918310706");
    EXPECT_EQ(d.version, 5);
    EXPECT_EQ(d.ecc, 'H');
    // The same grid at 4 pixels per module through the whole decoder.
    const Image img = render_matrix(m.data(), 37, 4, 4);
    EXPECT_EQ(decode(img), "N023X-3431800-V034PG03X-3436010-A1125032918310706");
}
