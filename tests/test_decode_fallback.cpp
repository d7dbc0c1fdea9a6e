// The finder-pattern locator and the three-centre fallback on their own:
// geometric tests, version estimates, hand-made capstones, grids past the
// edge, the dark/light threshold, and symbols the detector alone misses.
#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_decode_grid.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

qr_capstone cap(int x, int y, int inner) { return {x, y, inner, float(x), float(y)}; }

// Centres (pixel index) of a plainly drawn symbol's finder patterns:
// module coordinate 3.5 of each, i.e. between two pixels for even sizes.
struct truth {
    float tl_x, tl_y, tr_x, tr_y, bl_x, bl_y;
};
truth finder_centres(int size, int module, int quiet) {
    const float near = (float(quiet) + 3.5f) * float(module) - 0.5f;
    const float far = (float(quiet + size) - 3.5f) * float(module) - 0.5f;
    return {near, near, far, near, near, far};
}

bool zxing_reads(const Image &img) {
    const auto grey = grey_of(img);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    for (const auto &r : ZXing::ReadBarcodes(
             ZXing::ImageView(grey.data(), img.width, img.height, ZXing::ImageFormat::Lum), hints)) {
        if (r.isValid()) return true;
    }
    return false;
}

std::vector<qr_capstone> locate(const Image &img) {
    const auto grey = grey_of(img);
    std::vector<qr_capstone> caps(QR_MAX_CAPSTONES);
    caps.resize(size_t(qr_locate_capstones(grey.data(), img.width, img.height, caps.data(),
                                           QR_MAX_CAPSTONES)));
    return caps;
}

int fallback(const std::vector<qr_capstone> &caps, const Image &img, int invert) {
    g_result[0] = '\0';
    return try_decode_centers(caps.data(), int(caps.size()), img.rgba.data(), img.width,
                              img.height, invert);
}

const std::string TEXT = "fallback 0123456789 fallback";

// ---------------------------------------------------------------- geometry
TEST(TripleFits, GeometricTests) {
    const float m = 4, d = 18 * m;  // version 2: centres 18 modules apart
    struct row {
        const char *name;
        float ux, uy, vx, vy;
        int fits;
    } rows[] = {
        {"upright", d, 0, 0, d, 1},
        // A, B, C on the symbol's own corners after a turn: u and v turn too.
        {"rotated 90", 0, d, -d, 0, 1},
        {"rotated 180", -d, 0, 0, -d, 1},
        {"rotated 270", 0, -d, d, 0, 1},
        {"mirrored", 0, d, d, 0, 0},
        {"mirrored across", -d, 0, 0, d, 0},
        {"B too near", 13.9f, 0, 0, d, 0},
        {"C too near", d, 0, 0, 13, 0},
        {"both just far enough", 14, 0, 0, 14, 1},
        {"angle 76 deg", d, 0, d * std::cos(1.3265f), d * std::sin(1.3265f), 1},
        {"angle 104 deg", d, 0, d * std::cos(1.8151f), d * std::sin(1.8151f), 1},
        {"angle 74 deg", d, 0, d * std::cos(1.292f), d * std::sin(1.292f), 0},
        {"angle 106 deg", d, 0, d * std::cos(1.850f), d * std::sin(1.850f), 0},
        {"ratio 1.33", 1.33f * d, 0, 0, d, 1},
        {"ratio 1.34", 1.34f * d, 0, 0, d, 0},
        {"ratio 0.75", 0.75f * d, 0, 0, d, 1},
        {"ratio 0.74", 0.74f * d, 0, 0, d, 0},
        {"collinear", d, 0, 2 * d, 0, 0},
    };
    for (const row &r : rows) EXPECT_EQ(qr_triple_fits(r.ux, r.uy, r.vx, r.vy), r.fits) << r.name;
}

TEST(VersionEstimate, FromSpacingAndMiddleSize) {
    struct row {
        const char *name;
        int inner;
        float lu, lv;
        int version;
    } rows[] = {
        // Version 2 at 4 px per module: 72 px apart; square middle 9 m^2,
        // round middle 7.068 m^2 (d about 16.9 and 19.1).
        {"square middle", 9 * 16, 72, 72, 2},
        {"round middle", 113, 72, 72, 2},
        {"version 1", 9 * 16, 56, 56, 1},
        // The mean of the two module sizes is 6 % over a square middle's
        // and 6 % under a round one's, so version 7 reads as 6 or 8; the
        // window of two versions either side covers both.
        {"version 7 square middle", 9 * 100, 380, 380, 6},
        {"version 7 round middle", 707, 380, 380, 8},
        {"version 40 round middle", 64, 170 * 3, 170 * 3, 40},
        {"beyond 40", 9, 1000, 1000, 40},
        {"below 1", 9 * 10000, 20, 20, 1},
        {"no middle (not finite)", 0, 72, 72, 1},
    };
    for (const row &r : rows) EXPECT_EQ(qr_version_estimate(r.inner, r.lu, r.lv), r.version) << r.name;
}

// ---------------------------------------------------------------- locator
TEST(Locator, FindsTheThreeFinderPatternsOfPlainSymbols) {
    struct row {
        const char *text;
        int module, quiet;
    } rows[] = {{"a", 3, 4}, {TEXT.c_str(), 4, 2}, {TEXT.c_str(), 7, 4}, {"a longer text for version three", 10, 1}};
    for (const row &r : rows) {
        int size = 0;
        const auto m = matrix_of(r.text, 1, &size);
        const Image img = render_matrix(m.data(), size, r.module, r.quiet);
        const auto caps = locate(img);
        ASSERT_EQ(caps.size(), 3u) << r.module;
        const truth t = finder_centres(size, r.module, r.quiet);
        const float want[3][2] = {{t.tl_x, t.tl_y}, {t.tr_x, t.tr_y}, {t.bl_x, t.bl_y}};
        // Row-major discovery: the top two first, left to right.
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(std::fabs(float(caps[i].x) - want[i][0]), 1.0f) << r.module << " #" << i;
            EXPECT_LE(std::fabs(float(caps[i].y) - want[i][1]), 1.0f) << r.module << " #" << i;
            EXPECT_LE(std::fabs(caps[i].fx - want[i][0]), 0.5f);
            EXPECT_LE(std::fabs(caps[i].fy - want[i][1]), 0.5f);
            EXPECT_EQ(caps[i].inner_pixels, 9 * r.module * r.module);
        }
    }
}

TEST(Locator, FindsStyledFinderPatterns) {
    // Round rings and centres in every pairing, drawn by the raster encoder.
    for (int ring = 0; ring < 6; ++ring) {
        for (int centre = 0; centre < 3; ++centre) {
            qr_init();
            qr_set_corner_square_style(ring);
            qr_set_corner_dot_style(centre);
            const Image img = encode_styled(TEXT, 1, 6, 4);
            const auto caps = locate(img);
            ASSERT_EQ(caps.size(), 3u) << ring << "/" << centre;
            int size = 0;
            matrix_of(TEXT, 1, &size);
            const truth t = finder_centres(size, 6, 4);
            EXPECT_LE(std::fabs(float(caps[0].x) - t.tl_x), 1.0f);
            EXPECT_LE(std::fabs(float(caps[2].y) - t.bl_y), 1.0f);
        }
    }
    qr_init();
}

TEST(Locator, NothingInABlankOrNoisyImage) {
    Image img;
    img.width = img.height = 120;
    img.rgba.assign(size_t(120) * 120 * 4, 255);
    EXPECT_TRUE(locate(img).empty());
    // Stripes of 1:1:3:1:1 along rows only: no column confirms them.
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 120; ++x) {
            const int k = x % 14;
            const bool dark = k < 2 || (k >= 4 && k < 10) || (k >= 12);
            unsigned char *p = &img.rgba[(size_t(y) * 120 + x) * 4];
            p[0] = p[1] = p[2] = dark ? 0 : 255;
        }
    }
    EXPECT_TRUE(locate(img).empty());
}

TEST(Locator, StopsAtThirtyTwo) {
    // A sheet of 25 symbols holds 75 finder patterns.
    int size = 0;
    const auto m = matrix_of("x", 1, &size);
    const Image one = render_matrix(m.data(), size, 2, 2);
    Image sheet;
    sheet.width = sheet.height = one.width * 5;
    sheet.rgba.assign(size_t(sheet.width) * sheet.height * 4, 255);
    for (int i = 0; i < 25; ++i) {
        const int ox = (i % 5) * one.width, oy = (i / 5) * one.width;
        for (int y = 0; y < one.height; ++y) {
            std::copy_n(one.px(0, y), one.width * 4,
                        &sheet.rgba[(size_t(oy + y) * sheet.width + ox) * 4]);
        }
    }
    EXPECT_EQ(locate(sheet).size(), size_t(QR_MAX_CAPSTONES));
}

// ---------------------------------------------------------------- fallback
struct symbol {
    Image img;
    int size = 0;
    std::vector<unsigned char> modules;
};

symbol plain(const std::string &text, int module, int quiet, int ecc = 1) {
    symbol s;
    s.modules = matrix_of(text, ecc, &s.size);
    s.img = render_matrix(s.modules.data(), s.size, module, quiet);
    return s;
}

// The three true centres, rounded, in the order top-left, top-right,
// bottom-left, with a square middle's pixel count.
std::vector<qr_capstone> true_caps(const symbol &s, int module, int quiet) {
    const truth t = finder_centres(s.size, module, quiet);
    const int inner = 9 * module * module;
    auto r = [](float v) { return int(std::lround(v)); };
    return {cap(r(t.tl_x), r(t.tl_y), inner), cap(r(t.tr_x), r(t.tr_y), inner),
            cap(r(t.bl_x), r(t.bl_y), inner)};
}

TEST(Fallback, NeedsThreeCapstones) {
    const symbol s = plain(TEXT, 4, 4);
    std::vector<qr_capstone> caps = true_caps(s, 4, 4);
    g_result[0] = '\0';
    for (int n : {0, 1, 2}) {
        EXPECT_EQ(try_decode_centers(caps.data(), n, s.img.rgba.data(), s.img.width, s.img.height, 0), 0);
    }
    EXPECT_EQ(try_decode_centers(nullptr, 3, s.img.rgba.data(), s.img.width, s.img.height, 0), 0);
    EXPECT_STREQ(g_result, "");
    EXPECT_EQ(fallback(caps, s.img, 0), 1);
    EXPECT_EQ(std::string(g_result), TEXT);
}

TEST(Fallback, HandMadeCapstonesInAnyOrderAndWithDecoys) {
    const symbol s = plain(TEXT, 5, 4);
    const auto t = true_caps(s, 5, 4);
    const std::vector<std::vector<qr_capstone>> lists = {
        {t[2], t[1], t[0]},
        {t[1], t[0], t[2]},
        // Decoys that fit no triple with the true ones, before and between them.
        {cap(3, 3, 9), t[2], cap(s.img.width - 2, 5, 400), t[0], t[1]},
    };
    for (const auto &caps : lists) {
        EXPECT_EQ(fallback(caps, s.img, 0), 1);
        EXPECT_EQ(std::string(g_result), TEXT);
    }
}

TEST(Fallback, RotatedSymbolsReadWithLocatedCapstones) {
    const symbol s = plain(TEXT, 4, 4);
    for (int quarters = 1; quarters < 4; ++quarters) {
        const Image img = rotated(s.img, quarters);
        const auto caps = locate(img);
        ASSERT_EQ(caps.size(), 3u);
        EXPECT_EQ(fallback(caps, img, 0), 1) << quarters;
        EXPECT_EQ(std::string(g_result), TEXT);
    }
}

TEST(Fallback, TriesTwoVersionsEitherSideOfTheEstimate) {
    // A version-4 symbol; the middle's pixel count steers the estimate.
    std::string text = "window";
    while (qr_get_version(text.c_str(), 1) < 4) text += " window";
    ASSERT_EQ(qr_get_version(text.c_str(), 1), 4);
    const symbol s = plain(text, 4, 4);
    const float spacing = float((s.size - 7) * 4);
    auto inner_for = [&](int estimate) {
        for (int inner = 1; inner < 1000000; ++inner) {
            if (qr_version_estimate(inner, spacing, spacing) == estimate) return inner;
        }
        return -1;
    };
    struct row {
        int estimate, reads;
    } rows[] = {{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 0}};
    for (const row &r : rows) {
        auto caps = true_caps(s, 4, 4);
        const int inner = inner_for(r.estimate);
        ASSERT_GT(inner, 0) << r.estimate;
        caps[0].inner_pixels = inner;
        EXPECT_EQ(fallback(caps, s.img, 0), r.reads) << "estimate " << r.estimate;
    }
}

TEST(Fallback, DarkThresholdAndInversion) {
    int size = 0;
    const auto m = matrix_of(TEXT, 1, &size);
    // Dark modules at 127 on 128 read with invert 0 and not with invert 1;
    // dark modules at 128 on 127 the other way round.
    const Image dark_127 = render_matrix(m.data(), size, 4, 4, 127, 128);
    const Image dark_128 = render_matrix(m.data(), size, 4, 4, 128, 127);
    const symbol geometry = plain(TEXT, 4, 4);
    const auto caps = true_caps(geometry, 4, 4);
    EXPECT_EQ(fallback(caps, dark_127, 0), 1);
    EXPECT_EQ(std::string(g_result), TEXT);
    EXPECT_EQ(fallback(caps, dark_127, 1), 0);
    EXPECT_EQ(fallback(caps, dark_128, 1), 1);
    EXPECT_EQ(std::string(g_result), TEXT);
    EXPECT_EQ(fallback(caps, dark_128, 0), 0);
}

TEST(Fallback, GridPastTheImageEdgeReadsMissingCellsAsLight) {
    // The bottom module row is cut off; level H carries the lost cells.
    const symbol s = plain(TEXT, 4, 4, 3);
    Image cut = s.img;
    cut.height = (4 + s.size - 1) * 4;
    cut.rgba.resize(size_t(cut.width) * cut.height * 4);
    EXPECT_EQ(fallback(true_caps(s, 4, 4), cut, 0), 1);
    EXPECT_EQ(std::string(g_result), TEXT);
}

// ---------------------------------------------------------------- what it is for
TEST(Fallback, ReadsStyledFinderPatternsTheDetectorRejects) {
    // A square ring round a round centre: the ring and the centre widen
    // differently along the diagonal, and zxing-cpp's cross-check fails.
    struct row {
        int ring, centre;
    } rows[] = {{QR_CORNER_SQUARE_SQUARE, QR_CORNER_DOT_CIRCLE},
                {QR_CORNER_SQUARE_CIRCLE, QR_CORNER_DOT_SQUARE},
                {QR_CORNER_SQUARE_CIRCLE, QR_CORNER_DOT_ROUNDED}};
    for (const row &r : rows) {
        qr_init();
        qr_set_corner_square_style(r.ring);
        qr_set_corner_dot_style(r.centre);
        const Image img = encode_styled(TEXT, 1, 4, 4);
        EXPECT_FALSE(zxing_reads(img)) << "the detector alone reads it; pick another case";
        const auto caps = locate(img);
        ASSERT_EQ(caps.size(), 3u);
        EXPECT_EQ(fallback(caps, img, 0), 1);
        EXPECT_EQ(std::string(g_result), TEXT);
        EXPECT_EQ(fallback(locate(swapped(img)), swapped(img), 1), 0)
            << "the light-on-dark image has no dark-on-light capstones";
        const auto inv = grey_of(swapped(img));
        std::vector<unsigned char> back(inv.size());
        for (size_t i = 0; i < inv.size(); ++i) back[i] = uint8_t(255 - inv[i]);
        std::vector<qr_capstone> c2(QR_MAX_CAPSTONES);
        c2.resize(size_t(qr_locate_capstones(back.data(), img.width, img.height, c2.data(), QR_MAX_CAPSTONES)));
        EXPECT_EQ(fallback(c2, swapped(img), 1), 1);
        EXPECT_EQ(std::string(g_result), TEXT);
    }
    qr_init();
}

TEST(Fallback, ReadsASymbolWithDamagedTimingLines) {
    symbol s = plain(TEXT, 4, 4);
    // Timing lines all dark: the affine grid through the finder centres
    // never looks at them (zxing-cpp copes with this too).
    for (int i = 8; i < s.size - 8; ++i) {
        s.modules[size_t(6 * s.size + i)] = 1;
        s.modules[size_t(i * s.size + 6)] = 1;
    }
    const Image img = render_matrix(s.modules.data(), s.size, 4, 4);
    const auto caps = locate(img);
    ASSERT_EQ(caps.size(), 3u);
    EXPECT_EQ(fallback(caps, img, 0), 1);
    EXPECT_EQ(std::string(g_result), TEXT);
    EXPECT_EQ(decode(img), TEXT);
}

// A sampled grid goes to the codeword reader only when its timing lines or
// its alignment pattern read as drawn: one whose fixed cells are random
// (a bent sheet sampled flat, a wrong version) is refused before decoding.
TEST(Fallback, AGridWhoseFixedCellsAreRandomIsNotDecoded) {
    enum damage { NONE, TIMING_DARK, ALL_BUT_FINDERS_RANDOM };
    struct row {
        const char *name;
        damage what;
        int found;
    } rows[] = {
        {"clean", NONE, 1},
        {"timing lines dark", TIMING_DARK, 1},
        {"all but the finders random", ALL_BUT_FINDERS_RANDOM, 0},
    };
    for (const row &r : rows) {
        symbol s = plain(TEXT, 4, 4);
        const int n = s.size;
        std::mt19937 rng(12);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const bool finder = (x < 8 && y < 8) || (x >= n - 8 && y < 8) || (x < 8 && y >= n - 8);
                unsigned char &m = s.modules[size_t(y * n + x)];
                if (r.what == TIMING_DARK && (x == 6 || y == 6) && !finder) m = 1;
                if (r.what == ALL_BUT_FINDERS_RANDOM && !finder) m = (rng() >> 7) & 1;
            }
        }
        const Image img = render_matrix(s.modules.data(), n, 4, 4);
        const auto caps = locate(img);
        ASSERT_EQ(caps.size(), 3u) << r.name;
        const auto grey = grey_of(img);
        const qr_gray_view view{grey.data(), img.width, img.height, false};
        // Both samplers judge the fixed cells first: a grid they turn away
        // is neither sampled whole nor decoded.
        for (qr_grid_sampling mode : {QR_SAMPLE_POINT, QR_SAMPLE_AREA}) {
            SCOPED_TRACE(mode == QR_SAMPLE_POINT ? "point" : "area");
            std::vector<char> used;
            qr_search_budget budget;
            std::vector<qr_decoded> out;
            EXPECT_EQ(qr_search_grids(caps.data(), 3, view, false, mode, true, used, budget, out), r.found) << r.name;
            EXPECT_GT(budget.grids, 0) << r.name;
            if (r.found) {
                EXPECT_GE(budget.sampled_whole, 1) << r.name;
                EXPECT_GE(budget.cells_read, 1) << r.name;
                ASSERT_EQ(out.size(), 1u) << r.name;
                EXPECT_EQ(out[0].text, TEXT) << r.name;
            } else {
                EXPECT_EQ(budget.sampled_whole, 0) << r.name;
                EXPECT_EQ(budget.cells_read, 0) << r.name;
            }
        }
    }
}

// ---------------------------------------------------------------- pass order
TEST(Passes, EachImageIsReadByTheFirstPassThatCan) {
    struct row {
        const char *name;
        int ring, centre;
        bool swap;
        const char *preset;
        int module;
        int pass;
    } rows[] = {
        {"plain", 0, 0, false, nullptr, 4, QR_PASS_NORMAL},
        {"plain swapped", 0, 0, true, nullptr, 4, QR_PASS_INVERTED},
        {"square ring, round centre", QR_CORNER_SQUARE_SQUARE, QR_CORNER_DOT_CIRCLE, false, nullptr, 4,
         QR_PASS_FALLBACK},
        {"the same swapped", QR_CORNER_SQUARE_SQUARE, QR_CORNER_DOT_CIRCLE, true, nullptr, 4,
         QR_PASS_FALLBACK_INVERTED},
        // Light gradient on a dark ground: inverted, the modules stay on
        // both sides of mid-grey, so only the grid's own threshold reads it.
        {"neon", 0, 0, false, "neon", 10, QR_PASS_AREA_INVERTED},
    };
    for (const row &r : rows) {
        qr_init();
        if (r.preset) {
            qr_apply_preset(r.preset);
        } else {
            qr_set_corner_square_style(r.ring);
            qr_set_corner_dot_style(r.centre);
        }
        Image img = encode_styled(TEXT, 1, r.module, 4);
        if (r.swap) img = swapped(img);
        EXPECT_EQ(decode(img), TEXT) << r.name;
        EXPECT_EQ(qr_decode_last_pass(), r.pass) << r.name;
    }
    qr_init();
    EXPECT_EQ(decode(Image{64, 64, std::vector<unsigned char>(64 * 64 * 4, 255)}), "");
    EXPECT_EQ(qr_decode_last_pass(), QR_PASS_NONE);
}

}  // namespace
