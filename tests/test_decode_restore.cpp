// The restored views of the last decoder passes: the box filter against a
// plain reference, the unsharp mask, the grain and sharpness measures, and
// grainy and blurred styled codes (dark on light and light on dark) read
// through them; clean and blank images never run them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qrcode_decode_image.h"
#include "qrcode_decode_passes.h"
#include "qrcode_decode_restore.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

const std::string TEXT = "https://veltrana.example/r?id=4711";

std::vector<unsigned char> decoder_grey(const Image &img) {
    std::vector<unsigned char> g(size_t(img.width) * img.height);
    qr_gray_from_rgba(img.rgba.data(), g.size(), g.data());
    return g;
}

struct read_result {
    std::string text;
    qr_decode_trace trace;
};

read_result read_grey(std::vector<unsigned char> g, int w, int h) {
    read_result r;
    std::vector<qr_decoded> out;
    qr_err err;
    if (qr_decode_gray_all(g.data(), w, h, qr_decode_opts{}, out, r.trace, err) > 0) r.text = out[0].bytes;
    return r;
}

bool ran(const qr_decode_trace &t, int pass) { return (t.passes >> pass) & 1u; }

}  // namespace

TEST(Restore, BoxFilterIsThePlainMean) {
    const int w = 37, h = 23;
    std::vector<unsigned char> g(size_t(w) * h);
    std::mt19937 rng(7);
    for (auto &v : g) v = uint8_t(rng());
    for (int r : {1, 2, 5}) {
        std::vector<unsigned char> fast(g.size());
        qr_box_filter(g.data(), w, h, r, fast.data());
        const int side = 2 * r + 1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        sum += g[size_t(std::clamp(y + dy, 0, h - 1)) * w + size_t(std::clamp(x + dx, 0, w - 1))];
                ASSERT_EQ(fast[size_t(y) * w + x], (sum + side * side / 2) / (side * side)) << r << " " << x << "," << y;
            }
        }
    }
    // Radius 0 copies.
    std::vector<unsigned char> same(g.size());
    qr_box_filter(g.data(), w, h, 0, same.data());
    EXPECT_EQ(same, g);
}

TEST(Restore, UnsharpKeepsFlatAndSteepensEdges) {
    const int w = 40, h = 8;
    std::vector<unsigned char> g(size_t(w) * h), out(g.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g[size_t(y) * w + x] = uint8_t(x < 20 ? 60 : 200);
    qr_unsharp(g.data(), w, h, 3, 4, out.data());
    const unsigned char *row = out.data() + size_t(4) * w;
    EXPECT_EQ(row[0], 60);
    EXPECT_EQ(row[39], 200);
    EXPECT_LT(row[19], 60);   // undershoot before the step
    EXPECT_GT(row[20], 200);  // overshoot after it
}

TEST(Restore, MeasuresTellGrainAndBlur) {
    const Image clean = styled_opaque("modern", TEXT, 8);
    ASSERT_FALSE(clean.rgba.empty());
    const int w = clean.width, h = clean.height;
    auto sharpness = [&](const Image &img) {
        const auto g = decoder_grey(img);
        qr_capstone caps[QR_MAX_CAPSTONES];
        const int n = qr_locate_capstones(g.data(), w, h, caps, QR_MAX_CAPSTONES);
        return qr_finder_sharpness(g.data(), w, h, caps, n, false);
    };
    EXPECT_EQ(qr_noise_level(decoder_grey(clean).data(), w, h), 0);
    EXPECT_GE(qr_noise_level(decoder_grey(with_noise(clean, 64, 64)).data(), w, h), 50);
    EXPECT_LT(qr_noise_level(decoder_grey(with_noise(clean, 16, 16)).data(), w, h), 50);
    EXPECT_GE(sharpness(clean), 0.85f);
    EXPECT_GE(sharpness(gaussian_blurred(clean, 1.0)), 0.85f);
    EXPECT_LT(sharpness(gaussian_blurred(clean, 4.0)), 0.6f);
    // Light on dark, measured on the patterns found in the inverted image.
    const auto g = decoder_grey(swapped(clean));
    std::vector<unsigned char> inv(g.size());
    for (size_t i = 0; i < g.size(); ++i) inv[i] = uint8_t(255 - g[i]);
    qr_capstone caps[QR_MAX_CAPSTONES];
    const int n = qr_locate_capstones(inv.data(), w, h, caps, QR_MAX_CAPSTONES);
    ASSERT_GE(n, 3);
    EXPECT_NEAR(qr_finder_sharpness(g.data(), w, h, caps, n, true), sharpness(clean), 0.02f);
    EXPECT_EQ(qr_finder_sharpness(g.data(), w, h, caps, 0, true), -1.0f);
}

// Codes that only the restored views read: noise of sigma 64 and a blur of
// half a module, on a dark-on-light and a light-on-dark preset.
TEST(Restore, GrainyAndBlurredStyledCodesRead) {
    struct row {
        const char *preset;
        bool blur;
        int pass;
    } rows[] = {
        {"modern", false, QR_PASS_DENOISED},
        {"neon", false, QR_PASS_DENOISED},
        {"modern", true, QR_PASS_SHARPENED},
        {"neon", true, QR_PASS_SHARPENED},
    };
    for (const row &r : rows) {
        const Image base = styled_opaque(r.preset, TEXT, 8);
        ASSERT_FALSE(base.rgba.empty()) << r.preset;
        const Image img = r.blur ? gaussian_blurred(base, 4.0) : with_noise(base, 64, 64);
        const read_result got = read_grey(decoder_grey(img), img.width, img.height);
        EXPECT_EQ(got.text, TEXT) << r.preset << (r.blur ? " blurred" : " grainy");
        EXPECT_EQ(got.trace.first_pass, r.pass) << r.preset << (r.blur ? " blurred" : " grainy");
        // The whole decoder from RGBA reads it too.
        EXPECT_EQ(decode(img), TEXT) << r.preset;
    }
    // ZBar reads none of the four; it reads the undistorted dark-on-light code.
    const auto z = vqr_test::zbar_decode(styled_opaque("modern", TEXT, 8));
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0], TEXT);
}

TEST(Restore, NotRunOnCleanOrBlankImages) {
    const Image clean = styled_opaque("modern", TEXT, 8);
    const read_result got = read_grey(decoder_grey(clean), clean.width, clean.height);
    EXPECT_EQ(got.text, TEXT);
    EXPECT_FALSE(ran(got.trace, QR_PASS_DENOISED) || ran(got.trace, QR_PASS_SHARPENED));
    std::vector<unsigned char> blank(size_t(300) * 300, 255);
    const read_result none = read_grey(blank, 300, 300);
    EXPECT_EQ(none.text, "");
    EXPECT_FALSE(ran(none.trace, QR_PASS_DENOISED) || ran(none.trace, QR_PASS_SHARPENED));
}
