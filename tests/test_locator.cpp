// The finder-pattern locator's fast form against its plain form: the same
// patterns (count, order, every field) and the same count seen, on scenes
// that reach each of its paths: noise, lattices, rendered and styled codes,
// widths at the 16- and 64-pixel boundaries of its words, uniform dark
// areas (the mid-grey rule), window sums past 32 bits once multiplied, and
// more regions than it has labels.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qrcode_decode_locator.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

struct scene {
    std::string name;
    std::vector<unsigned char> g;
    int w, h;
};

struct call {
    int count;
    int counted;
    std::vector<qr_capstone> caps;
};

// Both forms with the same poisoned output, so that an unwritten slot
// compares too.
std::pair<call, call> both(const scene &s, int max_out, int count_limit) {
    call fast{0, -1, std::vector<qr_capstone>(size_t(max_out))};
    call plain{0, -1, std::vector<qr_capstone>(size_t(max_out))};
    std::memset(fast.caps.data(), 0xA5, fast.caps.size() * sizeof(qr_capstone));
    std::memset(plain.caps.data(), 0xA5, plain.caps.size() * sizeof(qr_capstone));
    fast.count = qr_locate_capstones_counted(s.g.data(), s.w, s.h, fast.caps.data(), max_out, count_limit,
                                             &fast.counted);
    plain.count = qr_locate_capstones_plain(s.g.data(), s.w, s.h, plain.caps.data(), max_out, count_limit,
                                            &plain.counted);
    return {fast, plain};
}

// The binarisations, pixel for pixel: ties of the threshold rules change
// pixels long before they change a pattern.
void expect_same_mask(const scene &s) {
    std::vector<unsigned char> fast(s.g.size(), 2), plain(s.g.size(), 3);
    qr_locator_dark_mask(s.g.data(), s.w, s.h, false, fast.data());
    qr_locator_dark_mask(s.g.data(), s.w, s.h, true, plain.data());
    size_t first = 0;
    while (first < fast.size() && fast[first] == plain[first]) ++first;
    EXPECT_EQ(first, fast.size()) << s.name << ": pixel " << first % size_t(s.w) << "," << first / size_t(s.w);
}

void expect_same(const scene &s, int max_out, int count_limit) {
    SCOPED_TRACE(s.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " max_out " +
                 std::to_string(max_out) + " limit " + std::to_string(count_limit));
    const auto [fast, plain] = both(s, max_out, count_limit);
    EXPECT_EQ(fast.count, plain.count);
    EXPECT_EQ(fast.counted, plain.counted);
    for (size_t i = 0; i < fast.caps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&fast.caps[i], &plain.caps[i], sizeof(qr_capstone)), 0)
            << fast.caps[i].x << "," << fast.caps[i].y << " against " << plain.caps[i].x << "," << plain.caps[i].y;
    }
}

scene noise(const std::string &name, int w, int h, int block, int levels, unsigned seed) {
    std::mt19937 rng(seed);
    scene s{name, std::vector<unsigned char>(size_t(w) * h), w, h};
    std::vector<unsigned char> cell(size_t((w + block - 1) / block) * ((h + block - 1) / block));
    for (auto &v : cell) v = levels == 2 ? (rng() & 1 ? 230 : 20) : uint8_t(rng());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.g[size_t(y) * w + x] = cell[size_t(y / block) * ((w + block - 1) / block) + x / block];
    return s;
}

scene lattice(const std::string &name, int cols, int rows, int module, int step, int margin) {
    scene s{name, {}, 0, 0};
    s.g = finder_lattice(cols, rows, module, step, margin, &s.w, &s.h);
    return s;
}

// The scene's pixels at a new width: cut, or padded with light.
scene at_width(const scene &from, int w) {
    scene s{from.name + " at width " + std::to_string(w), std::vector<unsigned char>(size_t(w) * from.h, 255), w,
            from.h};
    for (int y = 0; y < from.h; ++y)
        std::memcpy(&s.g[size_t(y) * w], &from.g[size_t(y) * from.w], size_t(std::min(w, from.w)));
    return s;
}

scene code(const std::string &name, const std::string &text, int module, int quiet) {
    int size = 0;
    const auto m = matrix_of(text, 1, &size);
    const Image img = render_matrix(m.data(), size, module, quiet, 30, 220);
    return {name, grey_of(img), img.width, img.height};
}

scene styled(const char *preset, int module) {
    const Image img = styled_opaque(preset, "https://example.com/locator", module);
    return {std::string("styled ") + preset, grey_of(img), img.width, img.height};
}

std::vector<scene> scenes() {
    std::vector<scene> out;
    out.push_back(noise("grey noise", 257, 231, 1, 256, 1));
    out.push_back(noise("two-level noise", 301, 263, 1, 2, 2));
    out.push_back(noise("two-level noise in 3 px cells", 333, 290, 3, 2, 3));
    for (int module : {1, 2, 3}) out.push_back(lattice("lattice module " + std::to_string(module), 9, 7, module, 9, 3));
    out.push_back(code("version 1, quiet zone 4", "LOCATOR", 6, 4));
    // A version 1 symbol filling the image: windows lie wholly inside the
    // stones, where only the mid-grey rule keeps them dark.
    for (int quiet : {0, 1, 2}) out.push_back(code("version 1, quiet zone " + std::to_string(quiet), "LOCATOR", 20, quiet));
    // Stones of 132 pixels: runs across whole 64-bit words.
    out.push_back(code("version 1 at module 44", "LOCATOR", 44, 1));
    out.push_back(code("version 10", std::string(200, 'x'), 3, 4));
    out.push_back(styled("neon", 5));
    out.push_back(styled("modern", 4));
    out.push_back(styled("elegant", 6));
    {
        // A dark block larger than the window, a finder inside it and one beside it.
        scene s = code("dark block", "LOCATOR", 5, 4);
        for (int y = 0; y < s.h / 2; ++y)
            for (int x = 0; x < s.w / 2; ++x) s.g[size_t(y) * s.w + x] = std::min<unsigned char>(s.g[size_t(y) * s.w + x], 40);
        out.push_back(s);
    }
    {
        // Rows at a uniform level each (the window's grey range is one level).
        scene s{"uniform bands", std::vector<unsigned char>(size_t(200) * 180), 200, 180};
        for (int y = 0; y < s.h; ++y) std::memset(&s.g[size_t(y) * s.w], y < 90 ? 60 : 61, size_t(s.w));
        out.push_back(s);
    }
    {
        // Ties of the 95 % rule: 11 x 11 windows (88 pixels across) holding
        // eleven pixels of 190 among 201 have a mean of exactly 200, and
        // 190 is 95 % of it; one black pixel keeps 190 above the mid grey.
        scene s{"95 % ties", std::vector<unsigned char>(size_t(88) * 88), 88, 88};
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) s.g[size_t(y) * s.w + x] = (x + 3 * y) % 11 ? 201 : 190;
        s.g[0] = 0;
        out.push_back(s);
    }
    out.push_back({"uniform", std::vector<unsigned char>(size_t(64) * 64, 128), 64, 64});
    out.push_back({"one pixel", {0}, 1, 1});
    out.push_back(noise("seven by three", 7, 3, 1, 2, 4));
    // Widths about the 16-pixel blocks and 64-pixel words, and below the
    // window (no unclipped middle at all).
    const scene wide = lattice("lattice", 24, 3, 1, 8, 1);
    for (int w : {5, 15, 16, 17, 31, 63, 64, 65, 127, 128, 129, 191, 192, 193}) out.push_back(at_width(wide, w));
    const scene wide2 = lattice("lattice module 2", 12, 3, 2, 8, 1);
    for (int w : {47, 48, 49, 63, 64, 65, 80, 95, 96, 97}) out.push_back(at_width(wide2, w));
    return out;
}

TEST(Locator, FastFormMatchesThePlainForm) {
    int with_patterns = 0;
    for (scene s : scenes()) {
        for (int view = 0; view < 2; ++view) {
            if (view == 1) {
                for (auto &v : s.g) v = uint8_t(255 - v);
                s.name += " inverted";
            }
            // As the decoder calls it (keep 32 or 64, count past the
            // detector's limit), stopping at once, and scanning the whole image.
            for (auto [max_out, limit] : {std::pair{64, 41}, {32, 0}, {1, 1}, {3, 5}, {64, INT_MAX}}) expect_same(s, max_out, limit);
            expect_same_mask(s);
            qr_capstone caps[QR_MAX_CAPSTONES];
            with_patterns += qr_locate_capstones(s.g.data(), s.w, s.h, caps, QR_MAX_CAPSTONES) >= 3;
        }
    }
    // (The scenes do hold patterns: lattices and codes.)
    EXPECT_GE(with_patterns, 20);
}

TEST(Locator, FindsTheThreePatternsOfACode) {
    const scene s = code("version 1", "LOCATOR", 6, 4);
    qr_capstone caps[QR_MAX_CAPSTONES];
    ASSERT_EQ(qr_locate_capstones(s.g.data(), s.w, s.h, caps, QR_MAX_CAPSTONES), 3);
    // Stones at modules 3 of each corner, 24 + 3.5 * 6 pixels in, in row order.
    const float near = 24 + 3 * 6 + 2.5f, far = float(s.w) - 1 - near;
    const float want[3][2] = {{near, near}, {far, near}, {near, far}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(caps[i].fx, want[i][0], 0.01f) << i;
        EXPECT_NEAR(caps[i].fy, want[i][1], 0.01f) << i;
        EXPECT_EQ(caps[i].inner_pixels, 18 * 18) << i;
    }
}

// The largest half the decoder locates on (4096 across, from an 8192 x 8192
// image) has windows of 513 x 513 pixels: 95 times a bright window's sum is
// past 2^32. A strip of that width has the same windows in its middle rows.
TEST(Locator, WindowSumsPastThirtyTwoBitsOnceMultiplied) {
    const int w = 4096, h = 600;
    const uint64_t side = 2 * uint64_t(w / 16) + 1;
    ASSERT_GT(95 * 255 * side * side, uint64_t(UINT32_MAX));
    scene s{"wide bright strip", std::vector<unsigned char>(size_t(w) * h), w, h};
    std::mt19937 rng(5);
    for (auto &v : s.g) v = uint8_t(235 + rng() % 21);
    int lw = 0, lh = 0;
    const auto lat = finder_lattice(60, 8, 4, 16, 0, &lw, &lh);
    for (int y = 0; y < lh && y + 20 < h; ++y)
        for (int x = 0; x < lw && x + 30 < w; ++x)
            if (lat[size_t(y) * lw + x] == 0) s.g[size_t(y + 20) * w + x + 30] = uint8_t(rng() % 40);
    for (int view = 0; view < 2; ++view) {
        for (auto [max_out, limit] : {std::pair{64, 41}, {64, INT_MAX}}) expect_same(s, max_out, limit);
        expect_same_mask(s);
        for (auto &v : s.g) v = uint8_t(255 - v);
        s.name += " inverted";
    }
    qr_capstone caps[64];
    int counted = 0;
    qr_locate_capstones_counted(s.g.data(), w, h, caps, 64, INT_MAX, &counted);
    EXPECT_EQ(counted, 60 * 8);
}

// A lattice of 40 000 patterns needs 80 000 regions, more than the 16-bit
// labels hold: both forms stop finding patterns at the same place.
TEST(Locator, RunningOutOfLabelsStopsBothFormsAlike) {
    const scene s = lattice("dense lattice", 200, 200, 1, 8, 0);
    const auto [fast, plain] = both(s, 64, INT_MAX);
    EXPECT_EQ(fast.count, plain.count);
    EXPECT_EQ(fast.counted, plain.counted);
    EXPECT_EQ(std::memcmp(fast.caps.data(), plain.caps.data(), fast.caps.size() * sizeof(qr_capstone)), 0);
    EXPECT_GT(fast.counted, 30000);
    EXPECT_LT(fast.counted, 200 * 200);
}

}  // namespace
