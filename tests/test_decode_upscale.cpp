// The upscale pass: symbols whose modules are about a pixel wide, read by
// the detector on an interpolated enlargement; and the resampler itself.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "qrcode_decode_image.h"
#include "qrcode_decode_passes.h"
#include "qrcode_upscale.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

// The symbol at `num / den` pixels per module: drawn at num pixels per
// module, then each den x den block averaged into one pixel.
Image at_fraction(const std::string &text, int num, int den) {
    int size = 0;
    const auto m = matrix_of(text, 1, &size);
    const Image big = render_matrix(m.data(), size, num, 4);
    Image out;
    out.width = big.width / den;
    out.height = big.height / den;
    out.rgba.assign(size_t(out.width) * out.height * 4, 255);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < den; ++dy)
                for (int dx = 0; dx < den; ++dx) sum += big.px(x * den + dx, y * den + dy)[0];
            unsigned char *p = &out.rgba[(size_t(y) * out.width + x) * 4];
            p[0] = p[1] = p[2] = uint8_t((sum + den * den / 2) / (den * den));
        }
    }
    return out;
}

}  // namespace

TEST(Upscale, FlatStaysFlatAndSizesScale) {
    std::vector<unsigned char> flat(30 * 20, 77);
    for (auto kernel : {qr_resample::bilinear, qr_resample::bicubic}) {
        for (float f : {1.5f, 2.0f, 3.0f}) {
            const qr_grey_image up = qr_upscale(flat.data(), 30, 20, f, kernel);
            ASSERT_EQ(up.w, int(30 * f));
            ASSERT_EQ(up.h, int(20 * f));
            for (unsigned char v : up.px) ASSERT_EQ(v, 77);
        }
    }
    EXPECT_TRUE(qr_upscale(flat.data(), 30, 20, 1.0f, qr_resample::bicubic).px.empty());
    EXPECT_TRUE(qr_upscale(nullptr, 30, 20, 2.0f, qr_resample::bicubic).px.empty());
}

TEST(Upscale, EdgesKeepTheirPlaceAndRange) {
    // A step from 0 to 255 between pixels 4 and 5: doubled, the step sits
    // between 9 and 10, values stay in range (the cubic's overshoot clamps).
    std::vector<unsigned char> step(10 * 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) step[size_t(y) * 10 + x] = x < 5 ? 0 : 255;
    const qr_grey_image up = qr_upscale(step.data(), 10, 3, 2.0f, qr_resample::bicubic);
    ASSERT_EQ(up.w, 20);
    const unsigned char *row = up.px.data() + 20;
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[19], 255);
    EXPECT_LT(row[9], 128);
    EXPECT_GT(row[10], 128);
    for (int x = 0; x + 1 < 20; ++x) EXPECT_LE(row[x], row[x + 1]) << x;
}

bool detector_reads(const unsigned char *grey, int w, int h, const std::string &text) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true).setBinarizer(ZXing::Binarizer::LocalAverage);
    for (const auto &r : ZXing::ReadBarcodes(ZXing::ImageView(grey, w, h, ZXing::ImageFormat::Lum), hints)) {
        if (r.isValid() && std::string(r.bytes().begin(), r.bytes().end()) == text) return true;
    }
    return false;
}

TEST(Upscale, ReadsModulesOfAboutOnePixel) {
    // 1.2 and 1.25 pixels per module (version 6): the detector misses them
    // at their own size and reads them enlarged; the decoder reads them
    // with one of its last passes.
    std::string text = "upscale at about one pixel per module: ";
    while (text.size() < 120) text += "0123456789"[text.size() % 10];
    for (auto [num, den] : {std::pair{6, 5}, std::pair{5, 4}}) {
        const Image img = at_fraction(text, num, den);
        const auto grey = grey_of(img);
        EXPECT_FALSE(detector_reads(grey.data(), img.width, img.height, text)) << num << "/" << den;
        const qr_grey_image up = qr_upscale(grey.data(), img.width, img.height, 2.0f, qr_resample::bicubic);
        EXPECT_TRUE(detector_reads(up.px.data(), up.w, up.h, text)) << num << "/" << den;
        EXPECT_EQ(decode(img), text) << num << "/" << den;
        EXPECT_GE(qr_decode_last_pass(), QR_PASS_PERSPECTIVE) << num << "/" << den;
    }
}

// A larger symbol (version 11) at 1.2 pixels per module: the perspective
// grid's five-point cells blur too, and only the enlargement through the
// detector reads it, as the last pass.
TEST(Upscale, DecoderEndsWithTheUpscalePass) {
    std::string text = "upscale: ";
    while (text.size() < 300) text += "0123456789"[text.size() % 10];
    const Image img = at_fraction(text, 6, 5);
    EXPECT_EQ(decode(img), text);
    EXPECT_EQ(qr_decode_last_pass(), QR_PASS_UPSCALE);
    // On a canvas past the size limit of every enlargement the pass does
    // not run.
    Image wide;
    wide.width = wide.height = 1100;
    wide.rgba.assign(size_t(wide.width) * wide.height * 4, 255);
    for (int y = 0; y < img.height; ++y)
        std::copy_n(img.px(0, y), size_t(img.width) * 4, &wide.rgba[size_t(y) * wide.width * 4]);
    for (const Image *im : {static_cast<const Image *>(&img), static_cast<const Image *>(&wide)}) {
        auto grey = grey_of(*im);
        std::vector<qr_decoded> out;
        qr_decode_trace trace;
        qr_err err;
        qr_decode_gray_all(grey.data(), im->width, im->height, qr_decode_opts{}, out, trace, err);
        EXPECT_EQ((trace.passes >> QR_PASS_UPSCALE) & 1, im == &img ? 1u : 0u) << im->width;
    }
}

// A light-on-dark styled code (preset "neon") at 1.2 pixels per module: the
// enlargement through the detector misses it; our perspective grid on the
// enlarged copy, on its inverted finder patterns, reads it.
TEST(Upscale, GridOnTheEnlargementReadsLightOnDark) {
    const std::string text = "https://veltrana.example/r?id=4711";
    const Image big = styled_opaque("neon", text, 6);
    ASSERT_FALSE(big.rgba.empty());
    // 5 x 5 blocks averaged: 6 / 5 pixels per module.
    Image img;
    img.width = big.width / 5;
    img.height = big.height / 5;
    img.rgba.assign(size_t(img.width) * img.height * 4, 255);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 5; ++dy)
                    for (int dx = 0; dx < 5; ++dx) sum += big.px(x * 5 + dx, y * 5 + dy)[c];
                img.rgba[(size_t(y) * img.width + x) * 4 + size_t(c)] = uint8_t((sum + 12) / 25);
            }
        }
    }
    std::vector<unsigned char> grey(size_t(img.width) * img.height);
    qr_gray_from_rgba(img.rgba.data(), grey.size(), grey.data());
    for (int inverted = 0; inverted <= 1; ++inverted) {
        std::vector<unsigned char> view = grey;
        if (inverted) {
            for (unsigned char &v : view) v = uint8_t(255 - v);
        }
        const qr_grey_image up = qr_upscale(view.data(), img.width, img.height, 2.0f, qr_resample::bicubic);
        EXPECT_FALSE(detector_reads(up.px.data(), up.w, up.h, text)) << inverted;
    }
    std::vector<qr_decoded> out;
    qr_decode_trace trace;
    qr_err err;
    ASSERT_EQ(qr_decode_gray_all(grey.data(), img.width, img.height, qr_decode_opts{}, out, trace, err), 1);
    EXPECT_EQ(out[0].bytes, text);
    EXPECT_EQ(trace.first_pass, QR_PASS_UPSCALE);
    EXPECT_TRUE(out[0].inverted);
    // Corners in the image's own pixels: the symbol (29 modules) starts 4
    // modules in, at about 4.8 pixels.
    EXPECT_NEAR(out[0].corners[0][0], 4.8f, 2.0f);
    EXPECT_NEAR(out[0].corners[2][0], 4.8f + 29 * 1.2f, 2.0f);
    // ZBar reads the code at its drawn size.
    const auto z = vqr_test::zbar_decode(swapped(big));
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0], text);
}
