// Our deflate encoder: whatever the rows hold, zlib inflates the stream to
// exactly those rows (checksum included), the same rows give the same bytes
// every time and from many threads at once, and the stream stays close to
// the input's size on data that does not compress.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qrcode_deflate.h"

namespace {

// The stream of rows * row_len bytes at data; with_lead: each row's first
// byte is passed as its lead byte, the rest as the row (read in place).
std::vector<unsigned char> deflate_rows(const std::vector<unsigned char> &data, size_t row_len,
                                        const std::vector<uint8_t> &repeat, size_t bpp,
                                        int effort, bool with_lead = false) {
    const size_t rows = data.size() / row_len;
    std::vector<const unsigned char *> row(rows);
    std::vector<unsigned char> lead(rows);
    for (size_t y = 0; y < rows; y++) {
        lead[y] = data[y * row_len];
        row[y] = data.data() + y * row_len + (with_lead ? 1 : 0);
    }
    qr_deflate_rows in;
    in.row = row.data();
    in.lead = with_lead ? lead.data() : nullptr;
    in.row_len = row_len - (with_lead ? 1 : 0);
    in.rows = rows;
    in.repeat = repeat.empty() ? nullptr : repeat.data();
    in.bpp = bpp;
    in.effort = effort;
    std::vector<unsigned char> out;
    EXPECT_TRUE(qr_deflate_zlib(in, out));
    return out;
}

// zlib's inflate of a whole zlib stream; empty with *why on any error,
// including bytes left over after the stream's end.
std::vector<unsigned char> inflate_all(const std::vector<unsigned char> &z, size_t want,
                                       std::string *why) {
    std::vector<unsigned char> out(want + 64);
    z_stream s = {};
    if (inflateInit(&s) != Z_OK) return {};
    s.next_in = const_cast<unsigned char *>(z.data());
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int rc = inflate(&s, Z_FINISH);
    const size_t got = out.size() - s.avail_out;
    const size_t left = s.avail_in;
    inflateEnd(&s);
    if (rc != Z_STREAM_END) {
        *why = "inflate: " + std::to_string(rc) + (s.msg ? std::string(" ") + s.msg : "");
        return {};
    }
    if (left != 0) {
        *why = std::to_string(left) + " bytes after the stream";
        return {};
    }
    out.resize(got);
    return out;
}

void expect_round_trip(const std::vector<unsigned char> &data, size_t row_len,
                       const std::vector<uint8_t> &repeat, size_t bpp, int effort,
                       const std::string &what) {
    for (bool with_lead : {false, true}) {
        if (with_lead && row_len < 2) continue;
        SCOPED_TRACE(what + " effort " + std::to_string(effort) + " bpp " + std::to_string(bpp) +
                     (with_lead ? " lead" : ""));
        const std::vector<unsigned char> z = deflate_rows(data, row_len, repeat, bpp, effort, with_lead);
        std::string why;
        const std::vector<unsigned char> back = inflate_all(z, data.size(), &why);
        ASSERT_TRUE(why.empty()) << why;
        EXPECT_TRUE(back == data) << "inflated " << back.size() << " of " << data.size() << " bytes";
        EXPECT_EQ(deflate_rows(data, row_len, repeat, bpp, effort, with_lead), z) << "not deterministic";
    }
}

// Rows where each row repeats the one above with probability `p_repeat`,
// built from runs of random lengths drawn from `colours` random values.
struct rows_case {
    std::vector<unsigned char> data;
    std::vector<uint8_t> repeat;
};
rows_case random_rows(std::mt19937 &rng, size_t rows, size_t row_len, int colours, double p_repeat,
                      int max_run) {
    rows_case c;
    c.data.resize(rows * row_len);
    c.repeat.assign(rows, 0);
    std::vector<unsigned char> palette(size_t(std::max(colours, 1)));
    for (auto &b : palette) b = (unsigned char)rng();
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (size_t y = 0; y < rows; y++) {
        unsigned char *row = c.data.data() + y * row_len;
        if (y > 0 && u(rng) < p_repeat) {
            std::memcpy(row, row - row_len, row_len);
            c.repeat[y] = 1;
            continue;
        }
        for (size_t x = 0; x < row_len;) {
            const size_t run = 1 + rng() % unsigned(max_run);
            const unsigned char v = colours > 0 ? palette[rng() % palette.size()] : (unsigned char)rng();
            for (size_t k = 0; k < run && x < row_len; k++, x++)
                row[x] = colours > 0 ? v : (unsigned char)rng();
        }
    }
    return c;
}

// Random data of every shape: noise (stored blocks), few values in runs
// (matches at every distance), repeated rows (long matches across rows),
// rows longer than the 32 KiB window, single bytes and single rows.
TEST(Deflate, RandomRowsInflateToThemselves) {
    std::mt19937 rng(20261224);
    struct shape {
        size_t rows, row_len;
        int colours;
        double p_repeat;
        int max_run;
    };
    const shape shapes[] = {
        {1, 1, 0, 0, 1},        {1, 2, 1, 0, 1},         {3, 1, 2, 0.5, 1},
        {7, 3, 2, 0.7, 2},      {50, 49, 2, 0.9, 20},    {40, 1481, 3, 0.85, 60},
        {30, 1481, 0, 0.3, 1},  {200, 17, 4, 0.6, 5},    {5, 40000, 2, 0.5, 3000},
        {3, 70001, 0, 0.5, 1},  {400, 300, 256, 0.2, 3}, {1, 100000, 3, 0, 400},
        {90, 2961, 2, 0.75, 16}, {2000, 5, 2, 0.95, 3},
    };
    for (int round = 0; round < 3; round++)
        for (const shape &s : shapes) {
            const rows_case c = random_rows(rng, s.rows, s.row_len, s.colours, s.p_repeat, s.max_run);
            const std::string what = std::to_string(s.rows) + "x" + std::to_string(s.row_len) +
                                     " colours " + std::to_string(s.colours) + " round " +
                                     std::to_string(round);
            for (int effort : {0, 4, 64})
                for (size_t bpp : {size_t(1), size_t(3), size_t(4), size_t(8)}) {
                    expect_round_trip(c.data, s.row_len, c.repeat, bpp, effort, what);
                    if (bpp == 4) expect_round_trip(c.data, s.row_len, {}, bpp, effort, what + " no hints");
                }
        }
}

// Noise cannot compress: the stream stays within a few bytes per 64 KiB of
// the input (stored blocks), instead of growing by an eighth (9-bit literals).
TEST(Deflate, NoiseCostsLittleMoreThanItsBytes) {
    std::mt19937 rng(7);
    std::vector<unsigned char> noise(300000);
    for (auto &b : noise) b = (unsigned char)rng();
    const std::vector<unsigned char> z = deflate_rows(noise, 1000, {}, 4, 0);
    EXPECT_LT(z.size(), noise.size() + noise.size() / 1000 + 64);
    std::string why;
    EXPECT_TRUE(inflate_all(z, noise.size(), &why) == noise) << why;
}

// Repeated rows are matches of 258 bytes at the row's distance: a few bits
// each, under 1 % of the rows (not a literal in them).
TEST(Deflate, RepeatedRowsCostAlmostNothing) {
    std::vector<unsigned char> rows(1000 * 1481, 0xff);
    for (size_t i = 0; i < 1481; i += 7) rows[i] = (unsigned char)i;
    for (size_t y = 1; y < 1000; y++) std::memcpy(&rows[y * 1481], &rows[0], 1481);
    std::vector<uint8_t> repeat(1000, 1);
    repeat[0] = 0;
    const std::vector<unsigned char> z = deflate_rows(rows, 1481, repeat, 4, 0);
    EXPECT_LT(z.size(), rows.size() / 100);
    std::string why;
    EXPECT_TRUE(inflate_all(z, rows.size(), &why) == rows) << why;
}

TEST(Deflate, Adler32MatchesZlib) {
    std::mt19937 rng(3);
    std::vector<unsigned char> buf(100000);
    for (auto &b : buf) b = (unsigned char)(rng() | 0x80);  // large bytes stress the sums
    for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(5552),
                     size_t(5553), size_t(65536), buf.size()})
        for (uint32_t start : {1u, 0u, 0xfff0fff0u % 65521u})
            EXPECT_EQ(qr_adler32(start, buf.data(), n), uint32_t(adler32(start, buf.data(), uInt(n))))
                << n;
    std::fill(buf.begin(), buf.end(), 0xff);
    EXPECT_EQ(qr_adler32(1, buf.data(), buf.size()), uint32_t(adler32(1, buf.data(), uInt(buf.size()))));
}

TEST(Deflate, MalformedInputIsRefused) {
    const unsigned char b[4] = {1, 2, 3, 4};
    const unsigned char *rows[2] = {b, nullptr};
    std::vector<unsigned char> out;
    qr_deflate_rows in;
    in.row = rows;
    in.rows = 1;
    in.row_len = 0;
    EXPECT_FALSE(qr_deflate_zlib(in, out));
    in.row_len = 4;
    in.bpp = 9;
    EXPECT_FALSE(qr_deflate_zlib(in, out));
    in.bpp = 0;
    EXPECT_FALSE(qr_deflate_zlib(in, out));
    in.bpp = 4;
    in.row = nullptr;
    EXPECT_FALSE(qr_deflate_zlib(in, out));
    in.row = rows;
    in.rows = 2;  // a NULL row
    EXPECT_FALSE(qr_deflate_zlib(in, out));
    in.rows = 1;
    EXPECT_TRUE(qr_deflate_zlib(in, out));
}

// Sixteen threads encoding the same rows at once all get the bytes of one
// call alone.
TEST(Deflate, ThreadsGiveTheBytesOfOneCall) {
    std::mt19937 rng(11);
    const rows_case c = random_rows(rng, 120, 1481, 3, 0.8, 40);
    const std::vector<unsigned char> alone = deflate_rows(c.data, 1481, c.repeat, 4, 16);
    std::vector<int> bad(16, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < 16; t++)
        pool.emplace_back([&, t] {
            std::vector<const unsigned char *> row(120);
            for (size_t y = 0; y < 120; y++) row[y] = c.data.data() + y * 1481;
            for (int i = 0; i < 30; i++) {
                qr_deflate_rows in;
                in.row = row.data();
                in.row_len = 1481;
                in.rows = 120;
                in.repeat = c.repeat.data();
                in.bpp = 4;
                in.effort = 16;
                std::vector<unsigned char> out;
                if (!qr_deflate_zlib(in, out) || out != alone) bad[size_t(t)]++;
            }
        });
    for (auto &th : pool) th.join();
    for (int t = 0; t < 16; t++) EXPECT_EQ(bad[size_t(t)], 0) << "thread " << t;
}

}  // namespace
