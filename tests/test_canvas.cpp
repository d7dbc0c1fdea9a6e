// The canvas, the blend rule, the gradient functions and the background pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qrcode_internal.h"
#include "style_shims.h"

namespace {

// Tests drawing on an RGBA canvas at three levels: one pixel through blend_px, the gradient
// functions, and the whole background pass. A gradient colour comes in two steps: qr_linear_t or
// qr_radial_t turns a pixel into a parameter t, and qr_gradient_sample turns t into a colour. This
// helper owns the pixels of one canvas and gives their addresses. The blend and gradient tests
// pass all input as arguments, while the background tests first set the global style and then
// render, so they run between qr_init and qr_cleanup.
struct Canvas {
    // Starts empty because a refused qr_canvas_init leaves the canvas untouched; the destructor
    // then frees a null pointer.
    qr_canvas c = {0, 0, nullptr};
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow.
    Canvas(int w, int h) { EXPECT_EQ(qr_canvas_init(&c, w, h), 0); }
    ~Canvas() { qr_canvas_free(&c); }
    // Rows follow each other without padding, four bytes a pixel: on a canvas 5 wide, (2, 1) is at
    // (1 * 5 + 2) * 4 = 28. The cast makes the product size_t before it can overflow an int.
    // Coordinates are not checked.
    unsigned char *px(int x, int y) { return c.pixels + (size_t(y) * c.width + x) * 4; }
    // Stores the bytes as they are, without blending, to give a known starting picture.
    void fill(const unsigned char rgba[4]) {
        for (int i = 0; i < c.width * c.height; i++) std::memcpy(c.pixels + size_t(i) * 4, rgba, 4);
    }
};

// Fills the struct directly, without the global style. Fields not named here are zero.
qr_fill gradient(int kind, qr_rgb start, qr_rgb end, float angle) {
    qr_fill f = {};
    f.kind = kind;
    f.angle = angle;
    f.start = start;
    f.end = end;
    return f;
}

// For tests that read or change the global style; those working only on their arguments use plain
// TEST.
class CanvasTest : public ::testing::Test {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
};

TEST(CanvasInit, RefusesEmptySizesAndLeavesTheCanvasAlone) {
    const int sizes[][2] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}, {0, 0}};
    for (const auto &s : sizes) {
        unsigned char marker = 0;
        // The values 7, 9 and &marker match none of the requested sizes, so any write by the
        // refused call shows. The pointer is to a local variable and must not be freed.
        qr_canvas c = {7, 9, &marker};
        EXPECT_EQ(qr_canvas_init(&c, s[0], s[1]), -1) << s[0] << "x" << s[1];
        EXPECT_EQ(c.width, 7);
        EXPECT_EQ(c.height, 9);
        EXPECT_EQ(c.pixels, &marker);
    }
}

TEST(CanvasInit, NewCanvasIsTransparentAndFreeIsRepeatable) {
    qr_canvas c = {0, 0, nullptr};
    ASSERT_EQ(qr_canvas_init(&c, 3, 2), 0);
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(c.height, 2);
    ASSERT_NE(c.pixels, nullptr);
    // 3 * 2 pixels of four bytes make 24.
    for (int i = 0; i < 24; i++) EXPECT_EQ(c.pixels[i], 0) << i;
    // Freeing also clears the pointer and the size, which is what makes the second call below
    // possible.
    qr_canvas_free(&c);
    EXPECT_EQ(c.pixels, nullptr);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);
    qr_canvas_free(&c);  // harmless
    qr_canvas_free(nullptr);
}

// Source-over blending with colours not multiplied by alpha, rounded to nearest. In the third row
// the alpha is 128 + 128 * 127 / 255 = 191.75, stored as 192; blue is 255 * 128 / 191.75 = 170.2,
// stored as 170, and red gets the rest, 84.8, stored as 85.
TEST(Blend, Table) {
    struct Case {
        unsigned char dst[4], src[4], want[4];
    };
    const Case cases[] = {
        // dst                src                  result
        {{255, 255, 255, 255}, {0, 0, 0, 128}, {127, 127, 127, 255}},
        {{0, 0, 0, 0}, {10, 200, 30, 128}, {10, 200, 30, 128}},
        {{255, 0, 0, 128}, {0, 0, 255, 128}, {85, 0, 170, 192}},
        {{1, 2, 3, 4}, {9, 8, 7, 255}, {9, 8, 7, 255}},       // opaque: exact store
        {{0, 0, 0, 0}, {9, 8, 7, 255}, {9, 8, 7, 255}},
        {{1, 2, 3, 4}, {9, 8, 7, 0}, {1, 2, 3, 4}},           // zero alpha: untouched
        {{0, 0, 0, 0}, {255, 255, 255, 1}, {255, 255, 255, 1}},
        {{0, 0, 0, 255}, {255, 255, 255, 254}, {254, 254, 254, 255}},
        {{200, 100, 50, 255}, {0, 0, 0, 1}, {199, 100, 50, 255}},
    };
    for (const Case &k : cases) {
        // A new, transparent canvas for each row, so the check of the neighbouring pixel starts
        // from zero.
        Canvas cv(2, 2);
        std::memcpy(cv.px(1, 1), k.dst, 4);
        blend_px(&cv.c, 1, 1, k.src[0], k.src[1], k.src[2], k.src[3]);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(cv.px(1, 1)[i], k.want[i])
                << "channel " << i << " src alpha " << int(k.src[3]) << " dst alpha "
                << int(k.dst[3]);
        // Only the addressed pixel changes.
        for (int i = 0; i < 4; i++) EXPECT_EQ(cv.px(0, 0)[i], 0);
    }
}

TEST(Blend, ResultsStayInRangeForEveryAlphaPair) {
    Canvas cv(1, 1);
    // Samples 52 by 85 pairs. The canvas alpha takes in both 0 and 255; the source alpha runs from
    // 1 to 253, since 0 and 255 have exact results in the table above.
    for (int da = 0; da < 256; da += 5)
        for (int sa = 1; sa < 255; sa += 3) {
            const unsigned char dst[4] = {255, 0, 255, (unsigned char)da};
            // Written again each time, or the result of one blend would be the input of the next.
            std::memcpy(cv.px(0, 0), dst, 4);
            blend_px(&cv.c, 0, 0, 255, 255, 0, (unsigned char)sa);
            const unsigned char *p = cv.px(0, 0);
            // Red is 255 in both, so it must stay 255; alpha never drops.
            EXPECT_EQ(p[0], 255) << da << " " << sa;
            EXPECT_GE(p[3], std::max(da, sa)) << da << " " << sa;
        }
}

// t is the offset of the pixel centre from the box centre, projected on the angle, divided by the
// width, plus 0.5, then clamped to 0..1. Column 0 of 100 gives (0.5 - 50) / 100 + 0.5 = 0.005. At
// 45 degrees the corner gives 49.5 * 1.414 / 100 + 0.5 = 1.2, hence 1.
TEST(Gradient, LinearParameter) {
    struct Case {
        float angle;
        int x, y, w, h;
        float want;
    };
    const Case cases[] = {
        {0, 0, 0, 100, 100, 0.005f},   {0, 99, 0, 100, 100, 0.995f},
        {0, 99, 57, 100, 100, 0.995f}, {90, 0, 0, 100, 100, 0.005f},
        {90, 0, 99, 100, 100, 0.995f}, {90, 99, 0, 100, 100, 0.005f},
        {45, 99, 99, 100, 100, 1.0f},  {45, 0, 0, 100, 100, 0.0f},
        {180, 0, 0, 100, 100, 0.995f}, {0, -50, 0, 100, 100, 0.0f},
        {0, 500, 0, 100, 100, 1.0f},
        // The projection is divided by the width, whatever the angle:
        // (39 - 19.5) / 10 + 0.5 = 2.45, clamped.
        {90, 0, 39, 10, 40, 1.0f},
    };
    for (const Case &k : cases) {
        const qr_fill f = gradient(QR_FILL_LINEAR, {0, 0, 0}, {255, 255, 255}, k.angle);
        EXPECT_NEAR(qr_linear_t(&f, k.x, k.y, k.w, k.h), k.want, 1e-6f)
            << "angle " << k.angle << " at " << k.x << "," << k.y;
    }
    // A tall box at 90 degrees: one row down moves t by 1 / w, not 1 / h.
    const qr_fill down = gradient(QR_FILL_LINEAR, {}, {}, 90.0f);
    // Rows 19 and 20 lie on either side of the middle, with t at 0.45 and 0.55, so clamping cannot
    // hide the step.
    EXPECT_NEAR(qr_linear_t(&down, 0, 20, 10, 40) - qr_linear_t(&down, 0, 19, 10, 40), 0.1f, 1e-6f);
    // No fill stands for angle 0.
    EXPECT_NEAR(qr_linear_t(nullptr, 0, 0, 100, 100), 0.005f, 1e-6f);
    // Row 99 gives the same t as row 0, as at angle 0 only x counts.
    EXPECT_NEAR(qr_linear_t(nullptr, 0, 99, 100, 100), 0.005f, 1e-6f);
}

TEST(Gradient, LinearParameterOfNonFiniteAngleIsZero) {
    // The cosine of an infinity is NaN. Comparisons with NaN are false, so a clamp has to be
    // written so that NaN ends at 0.
    for (float angle : {NAN, INFINITY, -INFINITY}) {
        const qr_fill f = gradient(QR_FILL_LINEAR, {10, 20, 30}, {200, 210, 220}, angle);
        EXPECT_EQ(qr_linear_t(&f, 50, 50, 100, 100), 0.0f);
        int r = -1, g = -1, b = -1;
        // The sampler gets NaN directly, so it must handle it by itself and not rely on
        // qr_linear_t.
        qr_gradient_sample(&f, &r, &g, &b, NAN);
        EXPECT_EQ(r, 10);
        EXPECT_EQ(g, 20);
        EXPECT_EQ(b, 30);
    }
}

TEST(Gradient, RadialParameter) {
    struct Case {
        int x, y, w, h;
        float want;
    };
    const Case cases[] = {
        {49, 49, 99, 99, 0.0f},
        {0, 0, 99, 99, 1.0f},
        {0, 49, 99, 99, 49.0f / 49.5f},
        {49, 98, 99, 99, 49.0f / 49.5f},
        {-100, 49, 99, 99, 1.0f},
        // An ellipse: the same relative offset on a wide box gives the same t.
        {0, 24, 99, 49, 49.0f / 49.5f},
    };
    for (const Case &k : cases) {
        const qr_fill f = gradient(QR_FILL_RADIAL, {}, {}, 0);
        EXPECT_NEAR(qr_radial_t(&f, k.x, k.y, k.w, k.h), k.want, 1e-6f) << k.x << "," << k.y;
        EXPECT_NEAR(qr_radial_t(nullptr, k.x, k.y, k.w, k.h), k.want, 1e-6f);
    }
}

// Each channel is start + (end - start) * t + 0.5, truncated, with t clamped first. From red to
// blue at 0.25, red is 191.25 and gives 191, blue is 63.75 and gives 64.
TEST(Gradient, SampleTable) {
    struct Case {
        qr_rgb start, end;
        float t;
        int r, g, b;
    };
    const Case cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 0.5f, 128, 128, 128},
        {{255, 0, 0}, {0, 0, 255}, 0.25f, 191, 0, 64},
        {{255, 0, 0}, {0, 0, 255}, -2.0f, 255, 0, 0},
        {{255, 0, 0}, {0, 0, 255}, 7.0f, 0, 0, 255},
        {{10, 20, 30}, {10, 20, 30}, 0.7f, 10, 20, 30},
        {{0, 100, 200}, {100, 0, 50}, 0.0f, 0, 100, 200},
        {{0, 100, 200}, {100, 0, 50}, 1.0f, 100, 0, 50},
        // 0.3f lies just above 0.3: 76.500003 + 0.5 truncates to 77.
        {{0, 0, 0}, {255, 255, 255}, 0.3f, 77, 77, 77},
    };
    for (const Case &k : cases) {
        const qr_fill f = gradient(QR_FILL_LINEAR, k.start, k.end, 0);
        // No channel can be -1, so an output that was not written shows up.
        int r = -1, g = -1, b = -1;
        qr_gradient_sample(&f, &r, &g, &b, k.t);
        EXPECT_EQ(r, k.r) << "t " << k.t;
        EXPECT_EQ(g, k.g) << "t " << k.t;
        EXPECT_EQ(b, k.b) << "t " << k.t;
    }
}

TEST_F(CanvasTest, SolidBackgroundAtEachAlpha) {
    for (int alpha : {255, 100, 1, 0}) {
        qr_set_background_color(12, 34, 56, alpha);
        // The canvas starts transparent, so blending must give back the colour and alpha that were
        // set, even at alpha 1.
        Canvas cv(5, 4);
        qr_render_background(&cv.c);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 5; x++) {
                const unsigned char *p = cv.px(x, y);
                if (alpha == 0) {
                    // The OR is zero only if all four bytes are: at alpha 0 not even the colour is
                    // stored.
                    EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
                } else {
                    EXPECT_EQ(p[0], 12);
                    EXPECT_EQ(p[1], 34);
                    EXPECT_EQ(p[2], 56);
                    EXPECT_EQ(p[3], alpha);
                }
            }
    }
}

TEST_F(CanvasTest, BackgroundBlendsOverWhatTheCanvasHolds) {
    const unsigned char white[4] = {255, 255, 255, 255};
    qr_set_background_color(0, 0, 0, 128);
    Canvas cv(3, 3);
    cv.fill(white);
    qr_render_background(&cv.c);
    for (int i = 0; i < 9; i++) {
        const unsigned char *p = cv.c.pixels + i * 4;
        // Black at alpha 128 leaves 255 * 127 / 255 = 127 of the white.
        EXPECT_EQ(p[0], 127);
        EXPECT_EQ(p[3], 255);
    }
    // Opaque solid replaces whatever was there.
    qr_set_background_color(1, 2, 3, 255);
    // Drawn over the grey from the first pass without a refill, so a blend in place of a plain
    // store would show.
    qr_render_background(&cv.c);
    EXPECT_EQ(cv.px(2, 2)[0], 1);
    EXPECT_EQ(cv.px(2, 2)[2], 3);
}

TEST_F(CanvasTest, LinearBackgroundRunsAcrossTheWholeCanvas) {
    qr_set_background_gradient(0, 0, 0, 0, 255, 255, 255, 0.0f);
    Canvas cv(290, 290);
    qr_render_background(&cv.c);
    // Column 0: t = 0.5 / 290 -> 0; column 145: 0.5017 -> 128; column 289 -> 255.
    const int cols[][2] = {{0, 0}, {145, 128}, {289, 255}};
    for (const auto &c : cols)
        for (int y : {0, 100, 289}) {
            EXPECT_EQ(cv.px(c[0], y)[0], c[1]) << c[0] << "," << y;
            EXPECT_EQ(cv.px(c[0], y)[3], 255);
        }
    // At angle 0 all rows are alike, so one is enough. The values may repeat but must not fall, as
    // they could where the render moves on to its next stretch.
    for (int x = 1; x < 290; x++) EXPECT_GE(cv.px(x, 7)[0], cv.px(x - 1, 7)[0]) << x;
}

TEST_F(CanvasTest, GradientBackgroundMatchesTheGradientFunctionsAtEveryPixel) {
    struct Case {
        int type;  // setter type: 1 radial, else linear
        float angle;
        int alpha;
    };
    // An infinite angle makes t NaN, which ends as 0 (the start colour).
    const Case cases[] = {{0, 0.0f, 255},   {0, 33.0f, 255}, {1, 0.0f, 255},
                          {0, 120.0f, 90},  {1, 0.0f, 200},  {0, INFINITY, 255}};
    // Widths that end a row at every place in a step of four pixels, and
    // one past the render's stretch of 256.
    for (const int w : {37, 38, 39, 40, 301})
    for (const Case &k : cases) {
        qr_set_background_gradient(k.type, 250, 10, 90, 5, 180, 40, k.angle);
        // The setter has no alpha argument, so the field is written directly, after the call. Rows
        // with 255 rely on the setter putting alpha back to 255 after a translucent row.
        if (k.alpha != 255) g_style.background_alpha = k.alpha;
        const int h = 23;
        Canvas cv(w, h);
        qr_render_background(&cv.c);
        const qr_fill &f = g_style.background_fill;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The expected colour takes the two gradient steps for each pixel alone, with the
                // size of the whole canvas. The match must be exact, so a faster path in the
                // render may not round differently.
                const float t = k.type == 1 ? qr_radial_t(&f, x, y, w, h) : qr_linear_t(&f, x, y, w, h);
                int r, g, b;
                qr_gradient_sample(&f, &r, &g, &b, t);
                const unsigned char *p = cv.px(x, y);
                // ASSERT stops at the first wrong pixel; a canvas here has up to 301 * 23 of them.
                ASSERT_EQ(p[0], r) << x << "," << y << " type " << k.type;
                ASSERT_EQ(p[1], g);
                ASSERT_EQ(p[2], b);
                ASSERT_EQ(p[3], k.alpha);
            }
    }
}

TEST_F(CanvasTest, BackgroundOfTheLoadTimeStyleDrawsNothing) {
    qr_cleanup();
    // All zero is how a global stands before qr_init has run. The cleanup comes first, so that it
    // still sees the style qr_init left; TearDown then calls it again on the zeroed one.
    std::memset(&g_style, 0, sizeof g_style);
    Canvas cv(4, 4);
    qr_render_background(&cv.c);
    for (int i = 0; i < 64; i++) EXPECT_EQ(cv.c.pixels[i], 0);
}

}  // namespace
