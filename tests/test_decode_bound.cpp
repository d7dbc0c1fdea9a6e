// The decoder's work bound on hostile images: a lattice of hundreds of
// finder patterns (zxing-cpp's finder-set search is cubic in their number,
// once per detector call) and a thin strip of them. The bound is shown by
// counting the passes and searches that ran, never by a timer.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qrcode_decode_image.h"
#include "qrcode_decode_zxing.h"
#include "qrcode_decode_locator.h"
#include "qrcode_decode_restore.h"
#include "qrcode_read.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

struct run {
    int codes;
    qr_decode_trace trace;
};

run decode_gray(std::vector<unsigned char> g, int w, int h, bool first_only = false) {
    // (g by value: the decoder flips its buffer for the inverted passes.)
    qr_decode_opts opts;
    opts.first_only = first_only;
    std::vector<qr_decoded> out;
    qr_err err;
    run r{};
    r.codes = qr_decode_gray_all(g.data(), w, h, opts, out, r.trace, err);
    return r;
}

Image rgba_of(const std::vector<unsigned char> &g, int w, int h) {
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(g.size() * 4);
    for (size_t i = 0; i < g.size(); ++i) {
        img.rgba[i * 4] = img.rgba[i * 4 + 1] = img.rgba[i * 4 + 2] = g[i];
        img.rgba[i * 4 + 3] = 255;
    }
    return img;
}

constexpr long MAX_TRIPLES_PER_SEARCH = long(QR_SEARCH_CAPSTONES) * (QR_SEARCH_CAPSTONES - 1) * (QR_SEARCH_CAPSTONES - 2);

TEST(DecodeBound, ALatticeOfFinderPatternsSkipsTheDetectorAndBoundsTheSearch) {
    for (int side : {21, 40}) {  // 441 and 1600 finder patterns
        int w = 0, h = 0;
        const auto g = finder_lattice(side, side, 2, 10, 4, &w, &h);
        for (bool first_only : {false, true}) {
            const run r = decode_gray(g, w, h, first_only);
            EXPECT_EQ(r.codes, 0);
            EXPECT_TRUE(r.trace.detector_skipped) << side;
            EXPECT_GT(r.trace.finders[0], QR_DETECTOR_FINDER_LIMIT) << side;
            // The scan stops soon past the limit instead of labelling them all.
            EXPECT_LE(r.trace.finders[0], QR_SEARCH_CAPSTONES) << side;
            // No detector call on the dark-on-light views (the inverted view
            // holds no such patterns and keeps its one call).
            for (int pass : {QR_PASS_NORMAL, QR_PASS_FIXED, QR_PASS_HALF, QR_PASS_DOUBLE})
                EXPECT_FALSE(r.trace.passes & (1u << pass)) << side << " pass " << pass;
            EXPECT_LE(r.trace.detector_calls, r.trace.finders[1] > QR_DETECTOR_FINDER_LIMIT ? 0 : 1) << side;
            EXPECT_LE(r.trace.grids, QR_SEARCH_MAX_GRIDS) << side;
            EXPECT_LE(r.trace.triples, 4 * MAX_TRIPLES_PER_SEARCH) << side;
        }
        // The process-wide call and the reentrant one take the same bound.
        const Image img = rgba_of(g, w, h);
        EXPECT_EQ(decode(img), "");
        EXPECT_STREQ(qr_last_error(), "qr_decode: no QR code found in image");
        char *json = nullptr;
        EXPECT_EQ(qr_read_pixels(g.data(), w, h, w, 1, nullptr, &json, nullptr, 0), 0);
        qr_free_buffer(json);
    }
}

TEST(DecodeBound, AFewFinderPatternsStillGetTheDetector) {
    int w = 0, h = 0;
    const auto g = finder_lattice(4, 4, 2, 10, 4, &w, &h);
    const run r = decode_gray(g, w, h);
    EXPECT_FALSE(r.trace.detector_skipped);
    EXPECT_EQ(r.trace.finders[0], 16);
    EXPECT_GE(r.trace.detector_calls, 2);  // normal and inverted at least
}

TEST(DecodeBound, ACodeAboveTheLatticeIsStillRead) {
    // The symbol's finders come first in the row scan; our own search reads
    // it where the detector is left out.
    int w = 0, h = 0;
    const auto g = finder_lattice(20, 20, 2, 10, 4, &w, &h);
    int size = 0;
    const auto m = matrix_of("above the lattice", 1, &size);
    const Image code = render_matrix(m.data(), size, 3, 4);
    const int W = std::max(w, code.width), H = h + code.height;
    std::vector<unsigned char> sheet(size_t(W) * H, 255);
    for (int y = 0; y < code.height; ++y)
        for (int x = 0; x < code.width; ++x) sheet[size_t(y) * W + x] = code.px(x, y)[0];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sheet[size_t(code.height + y) * W + x] = g[size_t(y) * w + x];
    const run r = decode_gray(sheet, W, H);
    EXPECT_EQ(r.codes, 1);
    EXPECT_TRUE(r.trace.detector_skipped);
    EXPECT_EQ(r.trace.first_pass, QR_PASS_FALLBACK);
}

TEST(DecodeBound, ALargeImageIsLocatedOnItsHalfInFullImageCoordinates) {
    // Over 2048 x 2048 pixels our locator reads a half-size copy; the
    // patterns it reports are mapped back, so our own search reads the code
    // where the lattice keeps the detector out, with its corners where the
    // symbol was drawn.
    const int W = 2100, H = 2100, module = 8, margin = 4;
    int lw = 0, lh = 0;
    const auto lattice = finder_lattice(20, 20, module, 10, 4, &lw, &lh);
    int size = 0;
    const auto m = matrix_of("located on the half", 1, &size);
    std::vector<unsigned char> sheet(size_t(W) * H, 255);
    const int x0 = margin * module, y0 = margin * module;
    for (int y = 0; y < size * module; ++y)
        for (int x = 0; x < size * module; ++x)
            if (m[size_t(y / module) * size + x / module]) sheet[size_t(y0 + y) * W + x0 + x] = 0;
    const int ly = y0 + (size + margin) * module;
    for (int y = 0; y < lh; ++y)
        for (int x = 0; x < lw; ++x) sheet[size_t(ly + y) * W + x] = lattice[size_t(y) * lw + x];
    qr_decode_opts opts;
    std::vector<qr_decoded> out;
    qr_decode_trace trace;
    qr_err err;
    ASSERT_EQ(qr_decode_gray_all(sheet.data(), W, H, opts, out, trace, err), 1);
    EXPECT_TRUE(trace.detector_skipped);
    EXPECT_EQ(trace.first_pass, QR_PASS_FALLBACK);
    EXPECT_EQ(out[0].text, "located on the half");
    const float side = float(size * module);
    const float want[4][2] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(out[0].corners[k][0], x0 + want[k][0], float(module)) << k;
        EXPECT_NEAR(out[0].corners[k][1], y0 + want[k][1], float(module)) << k;
    }
}

TEST(DecodeBound, AStripTooThinForASymbolIsRefusedBeforeAnyPass) {
    // 6400 x 25: a row of finder patterns three pixels per module.
    int w = 0, h = 0;
    auto g = finder_lattice(210, 1, 3, 10, 0, &w, &h);
    std::vector<unsigned char> strip(size_t(6400) * 25, 255);
    for (int y = 0; y < h && y < 25; ++y)
        for (int x = 0; x < w && x < 6400; ++x) strip[size_t(y + 2) * 6400 + x] = g[size_t(y) * w + x];
    const run r = decode_gray(strip, 6400, 25);
    EXPECT_EQ(r.codes, 0);
    EXPECT_TRUE(r.trace.shape_refused);
    EXPECT_EQ(r.trace.detector_calls, 0);
    EXPECT_EQ(r.trace.passes, 0u);
    EXPECT_EQ(decode(rgba_of(strip, 6400, 25)), "");
    EXPECT_STREQ(qr_last_error(), "qr_decode: no QR code found in image");
    // Shapes that can hold one go through: square small images, and strips
    // high enough for a symbol with its quiet zone.
    struct row {
        int w, h;
        bool holds;
    } rows[] = {{21, 21, true}, {28, 28, true}, {112, 28, true}, {113, 28, false}, {28, 113, false},
                {6400, 29, true}, {6400, 25, false}, {20, 400, false}};
    for (const row &s : rows) EXPECT_EQ(qr_shape_holds_symbol(s.w, s.h), s.holds) << s.w << "x" << s.h;
}

TEST(DecodeBound, TheScreenFlagsLatticesAtEveryModuleAndRowPhase) {
    // The screen reads every third row, as zxing-cpp's finder search does:
    // a lattice must be flagged whatever rows its stones fall on, in both
    // polarities, so that the detector never meets it before our count.
    for (int module : {1, 2, 3}) {
        for (int shift = 0; shift < 3; ++shift) {
            int w = 0, h = 0;
            const auto lattice = finder_lattice(10, 10, module, 10, 4, &w, &h);
            std::vector<unsigned char> g(size_t(w) * (h + shift), 255);
            std::copy(lattice.begin(), lattice.end(), g.begin() + ptrdiff_t(shift) * w);
            EXPECT_GT(qr_screen_finders(g.data(), w, h + shift, QR_SCREEN_FINDER_LIMIT), QR_SCREEN_FINDER_LIMIT)
                << module << " " << shift;
        }
    }
    // Light on dark: the inverted view is screened and counted before its
    // detector call, which is then left out.
    int w = 0, h = 0;
    auto g = finder_lattice(10, 10, 2, 10, 4, &w, &h);
    for (unsigned char &v : g) v = uint8_t(255 - v);
    const run r = decode_gray(g, w, h);
    EXPECT_GT(r.trace.screen[1], QR_SCREEN_FINDER_LIMIT);
    EXPECT_GT(r.trace.finders[1], QR_DETECTOR_FINDER_LIMIT);
    EXPECT_FALSE(r.trace.passes & (1u << QR_PASS_INVERTED));
    EXPECT_TRUE(r.trace.passes & (1u << QR_PASS_NORMAL));
}

TEST(DecodeBound, APlainCodeGoesToTheDetectorBeforeTheLocator) {
    int size = 0;
    const auto m = matrix_of("screened and read", 1, &size);
    const Image code = render_matrix(m.data(), size, 4, 4);
    std::vector<unsigned char> g(size_t(code.width) * code.height);
    for (int y = 0; y < code.height; ++y)
        for (int x = 0; x < code.width; ++x) g[size_t(y) * code.width + x] = code.px(x, y)[0];
    const run first = decode_gray(g, code.width, code.height, true);
    EXPECT_EQ(first.codes, 1);
    EXPECT_EQ(first.trace.first_pass, QR_PASS_NORMAL);
    EXPECT_LE(first.trace.screen[0], QR_SCREEN_FINDER_LIMIT);
    EXPECT_EQ(first.trace.finders[0], 0);  // the locator never ran
    EXPECT_EQ(first.trace.detector_calls, 1);
    // Every code: the locator runs after the read, to look for others.
    const run all = decode_gray(g, code.width, code.height, false);
    EXPECT_EQ(all.codes, 1);
    EXPECT_EQ(all.trace.finders[0], 3);
}

TEST(DecodeBound, AUniformImageRunsNoPass) {
    for (int level : {0, 128, 255}) {
        const int side = 2048;
        const std::vector<unsigned char> g(size_t(side) * side, uint8_t(level));
        const run r = decode_gray(g, side, side);
        EXPECT_EQ(r.codes, 0);
        EXPECT_TRUE(r.trace.uniform) << level;
        EXPECT_EQ(r.trace.passes, 0u) << level;
        EXPECT_EQ(r.trace.detector_calls, 0) << level;
    }
    // One pixel apart is not uniform, wherever it is (the first, one inside,
    // the last): the passes run.
    for (size_t at : {size_t(0), size_t(100), size_t(64) * 64 - 1}) {
        std::vector<unsigned char> g(size_t(64) * 64, 200);
        g[at] = 199;
        const run r = decode_gray(g, 64, 64);
        EXPECT_FALSE(r.trace.uniform) << at;
        EXPECT_GE(r.trace.detector_calls, 1) << at;
    }
}

TEST(DecodeBound, TheFixedThresholdScreenCountsPixelsAtOrBelowIt) {
    // A lattice drawn 127 on 128, on a width that is no multiple of the
    // 16-pixel blocks (the tail pixels take the scalar rule): dark at or
    // below the threshold, as zxing-cpp's fixed binarizer has it.
    int w = 0, h = 0;
    auto g = finder_lattice(9, 9, 2, 10, 4, &w, &h);
    std::vector<unsigned char> wide(size_t(w + 7) * h, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) wide[size_t(y) * (w + 7) + x + 7] = g[size_t(y) * w + x] ? 128 : 127;
    EXPECT_GT(qr_screen_finders_fixed(wide.data(), w + 7, h, 127, 1e9f), 50.0f);
    EXPECT_EQ(qr_screen_finders_fixed(wide.data(), w + 7, h, 126, 1e9f), 0.0f);
    EXPECT_EQ(qr_screen_finders_fixed(wide.data(), w + 7, h, 128, 1e9f), 0.0f);  // all dark
}

TEST(DecodeBound, TheFastScreenMatchesThePlainOneToTheBit) {
    // Widths about the 16-pixel blocks and 64-bit words, images of every
    // kind of run: grey noise, two-level noise, long runs, a lattice, a code.
    std::mt19937 rng(11);
    struct scene {
        std::vector<unsigned char> g;
        int w, h;
    };
    std::vector<scene> scenes;
    for (int w : {1, 15, 16, 17, 63, 64, 65, 129, 300}) {
        for (int kind = 0; kind < 3; ++kind) {
            const int h = 40;
            std::vector<unsigned char> g(size_t(w) * h);
            int level = 0;
            for (auto &v : g) {
                if (kind == 0) v = uint8_t(rng() % 256);
                else if (kind == 1) v = (rng() % 2) ? 230 : 20;
                else v = uint8_t(level = (rng() % 5 == 0) ? 255 - level : level);
            }
            scenes.push_back({g, w, h});
        }
    }
    int w = 0, h = 0;
    scenes.push_back({finder_lattice(10, 10, 2, 10, 4, &w, &h), w, h});
    int size = 0;
    const auto m = matrix_of("the fast screen", 1, &size);
    const Image code = render_matrix(m.data(), size, 3, 4);
    std::vector<unsigned char> g(size_t(code.width) * code.height);
    for (size_t i = 0; i < g.size(); ++i) g[i] = code.rgba[i * 4];
    scenes.push_back({g, code.width, code.height});
    for (const scene &sc : scenes) {
        for (float stop : {1e9f, QR_SCREEN_FINDER_LIMIT, 0.5f}) {
            const float fast = qr_screen_finders(sc.g.data(), sc.w, sc.h, stop);
            const float plain = qr_screen_finders_plain(sc.g.data(), sc.w, sc.h, stop);
            EXPECT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << sc.w << "x" << sc.h << " " << fast << " " << plain;
        }
    }
}

namespace {

// A smooth left-to-right gradient: no finder pattern, no fine detail.
std::vector<unsigned char> gradient(int w, int h) {
    std::vector<unsigned char> g(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g[size_t(y) * w + x] = uint8_t(60 + 140 * x / std::max(1, w - 1));
    return g;
}

// The image with grey noise of sigma 40 (a grain level of 30 and more).
std::vector<unsigned char> grainy(std::vector<unsigned char> g) {
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0, 40);
    for (unsigned char &v : g) v = uint8_t(std::clamp(v + noise(rng), 0.0, 255.0));
    return g;
}

// A code whose data modules are random: its three finder patterns stand,
// nothing reads.
std::vector<unsigned char> scrambled_code(int module, int *side) {
    int size = 0;
    auto m = matrix_of("scrambled beyond repair", 1, &size);
    std::mt19937 rng(3);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const bool finder = (x < 8 && y < 8) || (x >= size - 8 && y < 8) || (x < 8 && y >= size - 8);
            if (!finder) m[size_t(y) * size + x] = uint8_t(rng() % 2);
        }
    const Image img = render_matrix(m.data(), size, module, 4);
    *side = img.width;
    std::vector<unsigned char> g(size_t(img.width) * img.height);
    for (size_t i = 0; i < g.size(); ++i) g[i] = img.rgba[i * 4];
    return g;
}

}  // namespace

TEST(DecodeBound, FallbackViewsRunOnlyWhereTheyCanHelp) {
    constexpr unsigned DOUBLE = 1u << QR_PASS_DOUBLE, UPSCALE = 1u << QR_PASS_UPSCALE, MICRO = 1u << QR_PASS_MICRO;
    constexpr unsigned FIXED = 1u << QR_PASS_FIXED, INVERTED = 1u << QR_PASS_INVERTED;
    int side = 0;
    const auto scrambled = scrambled_code(4, &side);
    struct row {
        const char *name;
        std::vector<unsigned char> g;
        int w, h;
        unsigned ran, left_out;
        int half_views;  // located on a half for the perspective grid
    } rows[] = {
        // No finder pattern, nothing fine, no grain: no inverted detector,
        // no fixed threshold, no enlargement, no doubling, no half-size
        // perspective grid, no pure Micro QR read.
        {"small gradient", gradient(300, 300), 300, 300, 0, INVERTED | FIXED | DOUBLE | UPSCALE | MICRO, 0},
        // Grain that could hide finder patterns: doubled and halved, but
        // only while the doubled view stays small.
        {"small grainy gradient", grainy(gradient(300, 300)), 300, 300, DOUBLE, UPSCALE, 2},
        {"large grainy gradient", grainy(gradient(600, 600)), 600, 600, 0, DOUBLE | UPSCALE, 2},
        // Three finder patterns are a QR code's, not a lone Micro QR symbol.
        {"scrambled code", scrambled, side, side, FIXED | DOUBLE, MICRO, 0},
    };
    for (const row &r : rows) {
        const run got = decode_gray(r.g, r.w, r.h);
        EXPECT_EQ(got.codes, 0) << r.name;
        EXPECT_EQ(got.trace.passes & r.ran, r.ran) << r.name;
        EXPECT_EQ(got.trace.passes & r.left_out, 0u) << r.name;
        EXPECT_EQ(got.trace.half_views, r.half_views) << r.name;
    }
}

TEST(DecodeBound, FineDetailTellsSmallModulesFromBlur) {
    // A version-1 code at 1.2 pixels a module (drawn at 12, averaged down
    // tenfold) against the same code blurred well past a module.
    int size = 0;
    const auto m = matrix_of("fine", 1, &size);
    const Image big = render_matrix(m.data(), size, 12, 4);
    const int w = big.width / 10;
    std::vector<unsigned char> fine(size_t(w) * w);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = 0; dy < 10; ++dy)
                for (int dx = 0; dx < 10; ++dx) sum += big.px(x * 10 + dx, y * 10 + dy)[0];
            fine[size_t(y) * w + x] = uint8_t(sum / 100);
        }
    EXPECT_GE(qr_fine_detail(fine.data(), w, w), 0.1f);
    std::vector<unsigned char> blurred(size_t(big.width) * big.height), tmp(blurred.size());
    for (size_t i = 0; i < blurred.size(); ++i) blurred[i] = big.rgba[i * 4];
    for (int k = 0; k < 3; ++k) {
        qr_box_filter(blurred.data(), big.width, big.height, 12, tmp.data());
        blurred.swap(tmp);
    }
    EXPECT_LT(qr_fine_detail(blurred.data(), big.width, big.height), 0.01f);
    const std::vector<unsigned char> flat(size_t(64) * 64, 128);
    EXPECT_EQ(qr_fine_detail(flat.data(), 64, 64), 0.0f);
}

// zxing-cpp's downscaled layers, which the first pass builds and reads
// itself (after the full-size image, and only while a code is wanted).
TEST(DecodeLayers, LayersAreZxingsRoundedBoxMeans) {
    std::mt19937 rng(5);
    for (int factor : {2, 3, 4}) {
        for (int w : {5, 7, 100, 101}) {
            const int h = 29;
            std::vector<unsigned char> g(size_t(w) * h);
            for (auto &v : g) v = uint8_t(rng() % 256);
            std::vector<unsigned char> layer;
            int lw = 0, lh = 0;
            ASSERT_TRUE(qr_zxing_layer(g.data(), w, h, factor, layer, &lw, &lh)) << factor << " " << w;
            ASSERT_EQ(lw, w / factor);
            ASSERT_EQ(lh, h / factor);
            for (int y = 0; y < lh; ++y) {
                for (int x = 0; x < lw; ++x) {
                    int sum = factor * factor / 2;
                    for (int ty = 0; ty < factor; ++ty)
                        for (int tx = 0; tx < factor; ++tx) sum += g[size_t(y * factor + ty) * w + x * factor + tx];
                    ASSERT_EQ(layer[size_t(y) * lw + x], sum / (factor * factor)) << factor << " " << w << " " << x << "," << y;
                }
            }
        }
    }
    std::vector<unsigned char> g(4, 0), layer;
    int lw = 0, lh = 0;
    EXPECT_FALSE(qr_zxing_layer(g.data(), 2, 2, 3, layer, &lw, &lh));  // nothing left at a third
}

namespace {

// A code with modules of 18 pixels under grey noise of sigma 60, 666 pixels
// a side: zxing-cpp reads it only on its downscaled layer (the noise
// averages out over the 3 x 3 boxes).
std::vector<unsigned char> noisy_code(int *side) {
    int size = 0;
    const auto m = matrix_of("read on the downscaled layer", 1, &size);
    const int module = 18;
    *side = (size + 8) * module;
    std::vector<unsigned char> g(size_t(*side) * *side);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 60);
    for (int y = 0; y < *side; ++y) {
        for (int x = 0; x < *side; ++x) {
            const int mx = x / module - 4, my = y / module - 4;
            const bool dark = mx >= 0 && my >= 0 && mx < size && my < size && m[size_t(my) * size + mx];
            g[size_t(y) * *side + x] = uint8_t(std::clamp((dark ? 40 : 215) + noise(rng), 0.0, 255.0));
        }
    }
    return g;
}

std::vector<qr_decoded> zxing_default(const std::vector<unsigned char> &g, int w, int h, bool downscale) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true).setTryDownscale(downscale);
    std::vector<qr_decoded> out;
    for (const ZXing::Result &r : qr_zxing_read(g.data(), w, h, hints)) {
        qr_decoded d;
        if (qr_decoded_from_zxing(r, d)) out.push_back(d);
    }
    return out;
}

}  // namespace

TEST(DecodeLayers, ACodeOnlyTheDownscaledLayerReadsComesWithZxingsCorners) {
    int side = 0;
    const std::vector<unsigned char> g = noisy_code(&side);
    ASSERT_EQ(zxing_default(g, side, side, false).size(), 0u);  // the full-size image alone does not read
    const std::vector<qr_decoded> want = zxing_default(g, side, side, true);
    ASSERT_EQ(want.size(), 1u);
    for (bool first_only : {true, false}) {
        std::vector<unsigned char> work = g;
        qr_decode_opts opts;
        opts.first_only = first_only;
        std::vector<qr_decoded> out;
        qr_decode_trace trace;
        qr_err err;
        ASSERT_EQ(qr_decode_gray_all(work.data(), side, side, opts, out, trace, err), 1) << first_only;
        EXPECT_EQ(trace.first_pass, QR_PASS_NORMAL);
        EXPECT_EQ(trace.detector_calls, 1);
        EXPECT_EQ(trace.layers, 1);
        EXPECT_EQ(out[0].text, "read on the downscaled layer");
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(out[0].corners[k][0], want[0].corners[k][0]) << k;
            EXPECT_EQ(out[0].corners[k][1], want[0].corners[k][1]) << k;
        }
    }
}

TEST(DecodeLayers, TheFirstCodeCallLeavesTheLayersUnreadOnceTheFullImageReads) {
    int size = 0;
    const auto m = matrix_of("read at full size", 1, &size);
    const Image code = render_matrix(m.data(), size, 24, 4);  // 696 pixels: one layer of 232
    std::vector<unsigned char> g(size_t(code.width) * code.height);
    for (size_t i = 0; i < g.size(); ++i) g[i] = code.rgba[i * 4];
    struct row {
        bool first_only;
        int layers;
    } rows[] = {{true, 0}, {false, 1}};
    for (const row &r : rows) {
        std::vector<unsigned char> work = g;
        qr_decode_opts opts;
        opts.first_only = r.first_only;
        std::vector<qr_decoded> out;
        qr_decode_trace trace;
        qr_err err;
        ASSERT_EQ(qr_decode_gray_all(work.data(), code.width, code.height, opts, out, trace, err), 1);
        EXPECT_EQ(trace.first_pass, QR_PASS_NORMAL);
        EXPECT_EQ(trace.layers, r.layers) << r.first_only;
        EXPECT_EQ(out[0].text, "read at full size");
    }
}

}  // namespace

// ---------------------------------------------------------------- intake
namespace {

using vqr_test::png_of;

uint32_t crc32_of(const std::string &bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string read_error(const std::string &bytes) {
    char *json = nullptr;
    char err[256] = "";
    const int rc = qr_read(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()), nullptr, &json,
                           err, sizeof err);
    qr_free_buffer(json);
    return rc < 0 ? err : "read " + std::to_string(rc);
}

TEST(DecodeIntake, TinyFilesDeclaringHugeImagesAreRefusedBeforeDecoding) {
    std::string tga(18, '\0');
    tga[2] = 2;  // uncompressed true colour
    tga[12] = tga[14] = 0x00;
    tga[13] = tga[15] = 0x20;  // 8192 x 8192
    tga[16] = 24;
    std::string tga_rle = tga;
    tga_rle[2] = 10;
    const std::string png_hdr = png_of(Image{32, 32, std::vector<unsigned char>(32 * 32 * 4, 255)});
    struct row {
        const char *name;
        std::string bytes;
        int w, h;
    } rows[] = {
        {"hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n", 8192, 8192},
        {"pnm", "P5\n8192 8192\n255\n", 8192, 8192},
        {"tga", tga, 8192, 8192},
        {"tga rle", tga_rle, 8192, 8192},
    };
    EXPECT_EQ(rows[0].bytes.size(), 51u);
    EXPECT_EQ(rows[1].bytes.size(), 17u);
    EXPECT_EQ(rows[2].bytes.size(), 18u);
    for (const row &r : rows) {
        const std::string want = "qr_read: image declares " + std::to_string(r.w) + " x " + std::to_string(r.h) +
                                 " pixels, more than its " + std::to_string(r.bytes.size()) + " bytes can hold";
        EXPECT_EQ(read_error(r.bytes), want) << r.name;
        EXPECT_FALSE(qr_image_size_plausible(reinterpret_cast<const unsigned char *>(r.bytes.data()), r.bytes.size(),
                                             r.w, r.h));
        qr_init();
        EXPECT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(r.bytes.data()), int(r.bytes.size())),
                     "");
        EXPECT_STREQ(qr_last_error(), "qr_decode_from_memory: stbi_load_from failed (not a valid image?)") << r.name;
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(qr_png_read_mem(reinterpret_cast<const unsigned char *>(r.bytes.data()), r.bytes.size(), &px, &w, &h),
                  -1);
        EXPECT_STREQ(qr_last_error(), QR_READ_FAILED) << r.name;
    }
    // Real files of every format stay plausible, down to one-colour images
    // that compress best.
    int size = 0;
    const auto m = matrix_of("plausible", 1, &size);
    for (const Image &img : {render_matrix(m.data(), size, 4, 4), Image{2000, 2000, std::vector<unsigned char>(
                                                                           size_t(2000) * 2000 * 4, 255)}}) {
        const std::string png = png_of(img);
        EXPECT_TRUE(qr_image_size_plausible(reinterpret_cast<const unsigned char *>(png.data()), png.size(), img.width,
                                            img.height))
            << png.size();
    }
    EXPECT_EQ(read_error(png_of(render_matrix(m.data(), size, 4, 4))), "read 1");
}

TEST(DecodeIntake, APngWhoseFirstIdatIsEmptyNeverReachesStbImage) {
    // Valid PNG: an empty IDAT chunk (with its CRC) before the real one.
    int size = 0;
    const auto m = matrix_of("empty idat", 1, &size);
    const std::string good = png_of(render_matrix(m.data(), size, 4, 4));
    const size_t at = good.find("IDAT") - 4;
    ASSERT_LT(at, good.size());
    const std::string empty = be32(0) + "IDAT" + be32(crc32_of("IDAT"));
    const std::string bad = good.substr(0, at) + empty + good.substr(at);
    EXPECT_EQ(read_error(good), "read 1");
    EXPECT_EQ(read_error(bad), "qr_read: not an image that can be read safely (malformed header or tables)");
    qr_init();
    EXPECT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(bad.data()), int(bad.size())), "");
    EXPECT_STREQ(qr_last_error(), "qr_decode_from_memory: stbi_load_from failed (not a valid image?)");
}

// A grey PNG (8 or 16 bits), with a tRNS chunk naming a transparent level
// when trns >= 0.
std::string grey_png(int w, int h, const std::vector<uint16_t> &px, int depth, int trns) {
    auto chunk = [](const std::string &type, const std::string &body) {
        return be32(uint32_t(body.size())) + type + body + be32(crc32_of(type + body));
    };
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            const uint16_t v = px[size_t(y) * w + x];
            if (depth == 16) raw += char(v >> 8);
            raw += char(v & 0xFF);
        }
    }
    std::string z(compressBound(uLong(raw.size())), '\0');
    uLongf zlen = uLongf(z.size());
    compress(reinterpret_cast<Bytef *>(z.data()), &zlen, reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size()));
    z.resize(zlen);
    const std::string ihdr = be32(uint32_t(w)) + be32(uint32_t(h)) + char(depth) + std::string(4, '\0');
    std::string png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr);
    if (trns >= 0) png += chunk("tRNS", std::string{char(trns >> 8), char(trns & 0xFF)});
    return png + chunk("IDAT", z) + chunk("IEND", "");
}

TEST(DecodeIntake, GreyImagesLoadAsGreyWithTheLevelsOfTheRgbaPath) {
    // The grey load (no RGBA block) must give exactly the levels of loading
    // RGBA and converting: every level, 8 and 16 bits, and PNM; a PNG whose
    // tRNS makes one level transparent keeps the RGBA path (that level
    // reads as over white).
    const int w = 256, h = 24;
    std::vector<uint16_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint16_t((x + 37 * y) % 256);
    std::vector<uint16_t> px16(px.size());
    for (size_t i = 0; i < px.size(); ++i) px16[i] = uint16_t(px[i] * 257 + (i % 200));
    std::string pnm = "P5\n256 24\n255\n";
    for (uint16_t v : px) pnm += char(v);
    struct row {
        const char *name;
        std::string bytes;
    } rows[] = {{"png 8", grey_png(w, h, px, 8, -1)},
                {"png 16", grey_png(w, h, px16, 16, -1)},
                {"png 8 tRNS", grey_png(w, h, px, 8, 0)},
                {"pnm", pnm}};
    for (const row &r : rows) {
        const auto *data = reinterpret_cast<const unsigned char *>(r.bytes.data());
        int lw = 0, lh = 0, ch = 0;
        ASSERT_TRUE(stbi_info_from_memory(data, int(r.bytes.size()), &lw, &lh, &ch)) << r.name;
        EXPECT_EQ(ch, 1) << r.name;  // tRNS too: the header alone does not show it
        unsigned char *rgba = stbi_load_from_memory(data, int(r.bytes.size()), &lw, &lh, &ch, 4);
        ASSERT_NE(rgba, nullptr) << r.name;
        std::vector<unsigned char> want(size_t(lw) * lh);
        qr_gray_from_rgba(rgba, want.size(), want.data());
        stbi_image_free(rgba);
        qr_gray_image got;
        qr_err err;
        ASSERT_EQ(qr_gray_from_bytes(data, r.bytes.size(), "qr_read", got, err), 0) << r.name << ": " << err.msg;
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        EXPECT_EQ(std::vector<unsigned char>(got.px.get(), got.px.get() + want.size()), want) << r.name;
        if (std::string(r.name) == "png 8 tRNS") EXPECT_EQ(got.px[0], 254);
    }
}

}  // namespace
