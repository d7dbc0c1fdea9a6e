// Every SVG of the style matrix (6 dot x 6 ring x 3 centre, solid and
// gradient fills) is well-formed XML and, rasterised by rsvg-convert at its
// own size, scans with ZBar to the exact text. Each case also prints how far
// the rasterised SVG is from the PNG of the same text and style.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "qrcode_internal.h"
#include "test_support.h"

namespace {

const char *const TEXT = "https://veltrana.example/svg?id=0042&x=1";
constexpr int ECC = 1, MODULE = 6, MARGIN = 4;

bool tools_present() {
    static const bool ok = vqr_test::run_command("command -v rsvg-convert >/dev/null && "
                                                 "command -v xmllint >/dev/null") == 0;
    return ok;
}

void apply_fills(bool gradient) {
    if (gradient) {
        qr_set_dot_gradient(0, 20, 20, 90, 90, 20, 20, 35.0f);
        qr_set_corner_square_gradient(1, 0, 70, 0, 0, 0, 0, 0.0f);
        qr_set_corner_dot_gradient(0, 110, 0, 0, 0, 0, 110, 90.0f);
        qr_set_background_gradient(1, 255, 255, 255, 215, 230, 250, 0.0f);
    } else {
        qr_set_dot_color(20, 40, 90);
        qr_set_corner_square_color(120, 0, 0);
        qr_set_corner_dot_color(0, 0, 0);
        qr_set_background_color(255, 250, 235, 255);
    }
}

// Share of pixels whose largest channel difference is above tol.
double differing_share(const vqr_test::Image &a, const vqr_test::Image &b, int tol) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 1.0;
    size_t off = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int worst = 0;
        for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(a.rgba[i + c] - b.rgba[i + c]));
        if (worst > tol) off++;
    }
    return double(off) / double(a.rgba.size() / 4);
}

vqr_test::Image raster_png() {
    int len = 0;
    unsigned char *png = qr_encode_to_memory(TEXT, ECC, MODULE, MARGIN, &len);
    vqr_test::Image img;
    if (png) img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    return img;
}

class SvgRender : public ::testing::TestWithParam<std::tuple<int, int, bool>> {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_init(); }
};

TEST_P(SvgRender, WellFormedAndScansForEveryCentre) {
    if (!tools_present()) GTEST_SKIP() << "rsvg-convert or xmllint missing";
    const auto [dot, ring, gradient] = GetParam();
    vqr_test::TempDir dir;
    std::string svgs;
    for (int centre = 0; centre < 3; centre++) {
        qr_init();
        qr_set_dot_style(dot);
        qr_set_corner_square_style(ring);
        qr_set_corner_dot_style(centre);
        apply_fills(gradient);
        const std::string svg = dir.file("c" + std::to_string(centre) + ".svg");
        ASSERT_EQ(1, qr_encode_to_svg_file(TEXT, svg.c_str(), ECC, MODULE, MARGIN)) << qr_last_error();
        svgs += " " + svg;

        const std::string png = dir.file("c" + std::to_string(centre) + ".png");
        ASSERT_EQ(0, vqr_test::run_command("rsvg-convert -o " + png + " " + svg + " 2>&1"));
        const vqr_test::Image drawn = vqr_test::load_image_file(png);
        unsigned char modules[QR_MATRIX_BYTES];
        int n = 0;
        ASSERT_EQ(1, qr_encode_matrix(TEXT, ECC, modules, &n));
        const int side = (n + 2 * MARGIN) * MODULE;
        ASSERT_EQ(side, drawn.width);
        ASSERT_EQ(side, drawn.height);
        const auto found = vqr_test::zbar_decode(drawn);
        ASSERT_EQ(1u, found.size()) << "centre " << centre;
        EXPECT_EQ(TEXT, found[0]) << "centre " << centre;

        // The two renderers anti-alias edges differently, and the raster
        // spreads a finder gradient over each finder part while the SVG
        // spreads it over the symbol; that stays near 1.5% of the pixels. A
        // misplaced gradient or figure costs 10% and more.
        const vqr_test::Image raster = raster_png();
        const double share = differing_share(drawn, raster, 32);
        std::printf("svg-vs-png dot=%d ring=%d centre=%d fill=%s differing=%.2f%%\n", dot, ring,
                    centre, gradient ? "gradient" : "solid", share * 100.0);
        RecordProperty("differing_permille_centre" + std::to_string(centre), int(share * 1000 + 0.5));
        EXPECT_LT(share, 0.03) << "centre " << centre;
    }
    std::string out;
    EXPECT_EQ(0, vqr_test::run_command("xmllint --noout" + svgs + " 2>&1", &out)) << out;
    EXPECT_EQ("", out);
}

std::string case_name(const ::testing::TestParamInfo<SvgRender::ParamType> &info) {
    return "dot" + std::to_string(std::get<0>(info.param)) + "_ring" +
           std::to_string(std::get<1>(info.param)) +
           (std::get<2>(info.param) ? "_gradient" : "_solid");
}

INSTANTIATE_TEST_SUITE_P(StyleMatrix, SvgRender,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 6),
                                            ::testing::Bool()),
                         case_name);

// A gradient fill runs across the whole symbol in the rendered document, as
// in the PNG: it must not restart (or flatten) inside every module.
TEST(SvgRenderGradient, SpansTheSymbolAndKeepsTheRingHole) {
    if (!tools_present()) GTEST_SKIP() << "rsvg-convert or xmllint missing";
    qr_init();
    qr_set_dot_gradient(0, 250, 0, 0, 0, 0, 250, 0.0f);  // red at the left, blue at the right
    qr_set_corner_square_gradient(1, 0, 150, 0, 0, 0, 0, 0.0f);
    vqr_test::TempDir dir;
    const std::string svg = dir.file("g.svg"), png = dir.file("g.png");
    ASSERT_EQ(1, qr_encode_to_svg_file(TEXT, svg.c_str(), ECC, MODULE, MARGIN)) << qr_last_error();
    ASSERT_EQ(0, vqr_test::run_command("rsvg-convert -o " + png + " " + svg));
    const vqr_test::Image img = vqr_test::load_image_file(png);
    unsigned char m[QR_MATRIX_BYTES];
    int n = 0;
    ASSERT_EQ(1, qr_encode_matrix(TEXT, ECC, m, &n));
    ASSERT_EQ((n + 2 * MARGIN) * MODULE, img.width);
    auto centre_px = [&](int row, int col) {
        return img.px((MARGIN + col) * MODULE + MODULE / 2, (MARGIN + row) * MODULE + MODULE / 2);
    };
    // Row 8 (below the finders) has dark data modules near both edges.
    int first = -1, last = -1;
    for (int col = 0; col < n; col++)
        if (m[8 * n + col]) {
            if (first < 0) first = col;
            last = col;
        }
    ASSERT_GE(first, 0);
    ASSERT_GT(last - first, n / 2);
    const unsigned char *left = centre_px(8, first), *right = centre_px(8, last);
    EXPECT_GT(left[0], 180) << "left module red";
    EXPECT_LT(right[0], 80) << "right module red";
    EXPECT_GT(right[2], 170) << "right module blue";
    // Ring: dark on module 0, the hole (module 1) shows the white background.
    EXPECT_LT(centre_px(0, 3)[0], 60);
    const unsigned char *hole = centre_px(1, 3);
    EXPECT_EQ(255, hole[0]);
    EXPECT_EQ(255, hole[1]);
    EXPECT_EQ(255, hole[2]);
    EXPECT_TRUE(vqr_test::zbar_reads(img, TEXT));
    qr_init();
}

// The embedded logo is drawn by an SVG renderer, where the data URI says.
TEST(SvgRenderLogo, LogoIsDrawnAndTheCodeStillScans) {
    if (!tools_present()) GTEST_SKIP() << "rsvg-convert or xmllint missing";
    qr_init();
    vqr_test::TempDir dir;
    std::vector<unsigned char> px(40 * 40 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 230;
        px[i + 1] = 20;
        px[i + 2] = 140;
        px[i + 3] = 255;
    }
    qr_canvas c = {40, 40, px.data()};
    unsigned char *png = nullptr;
    int len = 0;
    ASSERT_EQ(0, qr_png_write_mem(&c, &png, &len));
    vqr_test::write_file(dir.file("logo.png"), std::string(reinterpret_cast<char *>(png), size_t(len)));
    std::free(png);
    qr_set_logo(dir.file("logo.png").c_str(), 0.2f, 2);
    const std::string svg = dir.file("logo.svg");
    ASSERT_EQ(1, qr_encode_to_svg_file(TEXT, svg.c_str(), ECC, MODULE, MARGIN)) << qr_last_error();
    std::string out;
    ASSERT_EQ(0, vqr_test::run_command("xmllint --noout " + svg + " 2>&1", &out)) << out;
    ASSERT_EQ(0, vqr_test::run_command("rsvg-convert -o " + dir.file("logo.png.out.png") + " " + svg));
    const vqr_test::Image drawn = vqr_test::load_image_file(dir.file("logo.png.out.png"));
    ASSERT_GT(drawn.width, 0);
    const unsigned char *mid = drawn.px(drawn.width / 2, drawn.height / 2);
    EXPECT_NEAR(230, mid[0], 2);
    EXPECT_NEAR(20, mid[1], 2);
    EXPECT_NEAR(140, mid[2], 2);
    EXPECT_TRUE(vqr_test::zbar_reads(drawn, TEXT));
    qr_init();
}

}  // namespace
