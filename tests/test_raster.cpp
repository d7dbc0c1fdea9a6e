// The render driver, the logo compositing and the raster pipeline, through
// the internal functions and the exported ones; and the style matrix read
// back by ZBar and by our own decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "qrcode_internal.h"
#include "style_shims.h"
#include "test_support.h"

using vqr_test::TempDir;

namespace {

// 38 bytes: at level 1 this is a version 3 symbol of 29 modules a side, the number behind the
// canvas sides expected below.
const char *const URL = "https://example.com/products/item?id=4";
const char *const READ_FAILED = "qr_png_read_file: stbi_load failed (not a valid PNG?)";

// Owns its pixels. Copying is deleted because two destructors would free the same buffer.
struct Canvas {
    qr_canvas c = {0, 0, nullptr};
    // ASSERT_EQ cannot be used in a constructor, since it returns from the function; with
    // EXPECT_EQ a failed allocation is recorded and the test goes on.
    Canvas(int w, int h) { EXPECT_EQ(qr_canvas_init(&c, w, h), 0); }
    ~Canvas() { qr_canvas_free(&c); }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    // No bounds check: x and y must lie inside the canvas. Rows follow each other without padding,
    // width * 4 bytes each.
    unsigned char *px(int x, int y) const { return c.pixels + (size_t(y) * c.width + x) * 4; }
    std::vector<unsigned char> bytes() const {
        return {c.pixels, c.pixels + size_t(c.width) * c.height * 4};
    }
    void fill(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        for (int i = 0; i < c.width * c.height; i++) {
            unsigned char *p = c.pixels + size_t(i) * 4;
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    }
};

bool rgba_is(const unsigned char *p, int r, int g, int b, int a) {
    return p[0] == r && p[1] == g && p[2] == b && p[3] == a;
}

std::string rgba_str(const unsigned char *p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
}

// Writes a w x h RGBA logo to path through the library's own PNG writer.
void write_logo(const std::string &path, int w, int h,
                void (*paint)(int x, int y, unsigned char *p)) {
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) paint(x, y, &px[(size_t(y) * w + x) * 4]);
    const qr_canvas c = {w, h, px.data()};
    unsigned char *png = nullptr;
    int len = 0;
    ASSERT_EQ(qr_png_write_mem(&c, &png, &len), 0);
    vqr_test::write_file(path, std::string(reinterpret_cast<char *>(png), size_t(len)));
    std::free(png);
}

class Raster : public ::testing::Test {
  protected:
    // The style is global state, so each test starts from the defaults and does not depend on what
    // an earlier one set.
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
};

// ---------------------------------------------------------------- render driver

// Dots red, finder parts blue, on white: a module centre tells who drew it.
void two_colour_style() {
    qr_set_dot_color(255, 0, 0);
    qr_set_corner_square_color(0, 0, 255);
    qr_set_corner_dot_color(0, 0, 255);
}

TEST_F(Raster, ModuleSizeComesFromTheCanvasWidth) {
    std::vector<unsigned char> modules(21 * 21, 0);
    modules[10 * 21 + 10] = 1;
    two_colour_style();
    // The quiet zone is given in pixels here, and the module size is (width - 2 * 40) / 21 rounded
    // down: 210 / 21 = 10, but 209 / 21 = 9 with 20 pixels left over. The symbol still starts at
    // (40, 40), so the rest ends up on the right and at the bottom.
    for (int width : {290, 289}) {
        Canvas cv(width, width);
        qr_render_background(&cv.c);
        ASSERT_EQ(qr_render_styled(&cv.c, modules.data(), 21, 40), 0);
        const int m = width == 290 ? 10 : 9;
        // Module (10, 10) spans [40 + 10m, 40 + 11m) both ways.
        EXPECT_TRUE(rgba_is(cv.px(40 + 10 * m, 40 + 10 * m), 255, 0, 0, 255)) << width;
        EXPECT_TRUE(rgba_is(cv.px(40 + 11 * m - 1, 40 + 11 * m - 1), 255, 0, 0, 255)) << width;
        EXPECT_TRUE(rgba_is(cv.px(40 + 11 * m, 40 + 10 * m), 255, 255, 255, 255)) << width;
        // The symbol covers 21m pixels from (40, 40): the top-right finder
        // ends at 40 + 21m, so with m = 9 the right margin is one pixel wider.
        EXPECT_TRUE(rgba_is(cv.px(40 + 21 * m - 1, 40), 0, 0, 255, 255)) << width;
        EXPECT_TRUE(rgba_is(cv.px(40 + 21 * m, 40), 255, 255, 255, 255)) << width;
    }
}

TEST_F(Raster, TooNarrowCanvasIsRefusedUntouched) {
    std::vector<unsigned char> modules(21 * 21, 1);
    // (60 - 2 * 20) / 21 is 0, so no module size of at least one pixel fits.
    Canvas cv(60, 60);
    // Four different values that neither the background nor the dots use, so that a single written
    // pixel shows in the comparison.
    cv.fill(9, 8, 7, 6);
    const auto before = cv.bytes();
    EXPECT_EQ(qr_render_styled(&cv.c, modules.data(), 21, 20), -1);
    EXPECT_STREQ(qr_last_error(), "qr_render: module size too small for canvas");
    EXPECT_EQ(cv.bytes(), before);
    EXPECT_EQ(qr_render_styled_direct(&cv.c, modules.data(), 21, 20), -1);
    EXPECT_EQ(cv.bytes(), before);
}

TEST_F(Raster, FinderAreasAreLeftToTheFinderPass) {
    struct Case {
        int size, row, col;
        bool drawn;  // red dot at the module centre
    };
    // The finder areas are 7 x 7. With size 25 they start at 25 - 7 = 18, and the cases stand on
    // both sides of that line: row 18 with column 6 is inside the bottom-left finder, with column
    // 7 just outside. (18, 18) is drawn because the bottom-right corner has no finder.
    const Case cases[] = {
        {21, 7, 7, true},    {21, 6, 0, false},   {21, 1, 1, false},  // (1,1): in the light band
        {25, 18, 7, true},   {25, 18, 6, false},  {25, 6, 18, false}, {25, 18, 18, true},
        {25, 19, 19, true},  {25, 23, 1, false},  {25, 1, 23, false}, {25, 7, 24, true},
        {25, 24, 7, true},   {25, 0, 17, true},   {25, 17, 0, true},
    };
    two_colour_style();
    for (const Case &k : cases) {
        std::vector<unsigned char> modules(size_t(k.size) * k.size, 0);
        modules[k.row * k.size + k.col] = 1;
        const int m = 4, q = 8;
        Canvas cv(k.size * m + 2 * q, k.size * m + 2 * q);
        qr_render_background(&cv.c);
        ASSERT_EQ(qr_render_styled(&cv.c, modules.data(), k.size, q), 0);
        // The probe sits one pixel in from the module's top-left corner. Only one module is dark,
        // so red at that point can come from nowhere else.
        const unsigned char *p = cv.px(q + k.col * m + 1, q + k.row * m + 1);
        EXPECT_EQ(rgba_is(p, 255, 0, 0, 255), k.drawn)
            << "size " << k.size << " row " << k.row << " col " << k.col << ": " << rgba_str(p);
        // Red with another alpha would also fail rgba_is, and so count as not drawn; this line
        // rules it out.
        if (!k.drawn) EXPECT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 0);
    }
}

TEST_F(Raster, AllLightMatrixStillGetsItsThreeFinders) {
    std::vector<unsigned char> modules(21 * 21, 0);
    two_colour_style();
    const int m = 3, q = 6;
    Canvas cv(21 * m + 2 * q, 21 * m + 2 * q);
    qr_render_background(&cv.c);
    ASSERT_EQ(qr_render_styled(&cv.c, modules.data(), 21, q), 0);
    // Column first, then row, in modules: 14 = 21 - 7 is where the right and the bottom finder
    // start.
    const int origins[][2] = {{0, 0}, {14, 0}, {0, 14}};
    for (const auto &o : origins) {
        const int fx = q + o[0] * m, fy = q + o[1] * m;
        EXPECT_TRUE(rgba_is(cv.px(fx, fy), 0, 0, 255, 255));               // ring corner
        EXPECT_TRUE(rgba_is(cv.px(fx + m + 1, fy + m + 1), 255, 255, 255, 255));  // light band
        // Module (3, 3) of the finder is the middle of its 3 x 3 centre. The matrix is all light,
        // so these colours must come from the finder pass alone.
        EXPECT_TRUE(rgba_is(cv.px(fx + 3 * m + 1, fy + 3 * m + 1), 0, 0, 255, 255));  // centre
    }
    // Nothing of the data pass: the middle of the symbol is background.
    EXPECT_TRUE(rgba_is(cv.px(q + 10 * m + 1, q + 10 * m + 1), 255, 255, 255, 255));
}

TEST_F(Raster, LinearDotGradientSpansTheSymbolAndEachRingItsOwnBox) {
    const int n = 21, m = 10, q = 40;
    std::vector<unsigned char> modules(n * n, 0);
    // Rows 8 to 12 lie between the finders, which take rows 0 to 6 and 14 to 20, so columns 0 and
    // 20 are drawn by the data pass and show both ends of the dot gradient.
    for (int r = 8; r < 13; r++) {
        modules[r * n + 0] = 1;
        modules[r * n + n - 1] = 1;
    }
    qr_set_dot_gradient(0, 255, 0, 0, 0, 0, 255, 0.0f);
    qr_set_corner_square_gradient(0, 255, 0, 0, 0, 0, 255, 0.0f);
    Canvas cv(n * m + 2 * q, n * m + 2 * q);
    qr_render_background(&cv.c);
    ASSERT_EQ(qr_render_styled(&cv.c, modules.data(), n, q), 0);
    const qr_fill &f = g_style.dot_fill;
    const int sym = n * m;
    // The first and last pixel of the leftmost module and of the rightmost one. The expected
    // colour comes from the library's own sampler over a box of sym x sym pixels, so this pins the
    // box and its origin; the two checks after the loop pin the direction.
    for (int x : {q, q + 9, q + sym - 10, q + sym - 1}) {
        int r, g, b;
        qr_gradient_sample(&f, &r, &g, &b, qr_linear_t(&f, x - q, 0, sym, sym));
        EXPECT_TRUE(rgba_is(cv.px(x, q + 10 * m), r, g, b, 255)) << x << ": " << rgba_str(cv.px(x, q + 10 * m));
    }
    EXPECT_GT(cv.px(q, q + 10 * m)[0], 240);                // left edge red
    EXPECT_GT(cv.px(q + sym - 1, q + 10 * m)[2], 240);      // right edge blue
    // Each ring runs red to blue across its own 70 pixels.
    for (int fx : {q, q + (n - 7) * m}) {
        EXPECT_GT(cv.px(fx, q)[0], 240) << fx;
        EXPECT_GT(cv.px(fx + 69, q)[2], 240) << fx;
        int r, g, b;
        // f is the dot fill, but the ring fill has the same colours and angle, so it serves here
        // too. The box is now 7 modules of 10 pixels, and 35 is half way through it.
        qr_gradient_sample(&f, &r, &g, &b, qr_linear_t(&f, 35, 0, 70, 70));
        EXPECT_TRUE(rgba_is(cv.px(fx + 35, q), r, g, b, 255)) << fx;
    }
}

TEST_F(Raster, SolidFullCoverageIsExactAndUncoveredPixelsKeepTheBackground) {
    const int n = 21, m = 6, q = 0;
    std::vector<unsigned char> modules(n * n, 0);
    modules[10 * n + 10] = 1;  // a lone module: a circle
    // A circle leaves the corners of its module uncovered, which gives both a fully covered and a
    // wholly uncovered pixel in one module.
    qr_set_dot_style(QR_DOT_CIRCLE);
    qr_set_dot_color(10, 20, 30);
    qr_set_background_color(200, 201, 202, 77);
    Canvas cv(n * m, n * m);
    qr_render_background(&cv.c);
    ASSERT_EQ(qr_render_styled(&cv.c, modules.data(), n, q), 0);
    // Full coverage replaces the background, its alpha of 77 included; (63, 63) is in the middle
    // of the module, which spans 60 to 65.
    EXPECT_TRUE(rgba_is(cv.px(10 * m + 3, 10 * m + 3), 10, 20, 30, 255));
    EXPECT_TRUE(rgba_is(cv.px(10 * m, 10 * m), 200, 201, 202, 77));  // corner: no coverage
}

// ---------------------------------------------------------------- coverage tables

// Every style (and an out-of-range code of each element) with a solid, a
// linear and a radial fill, over a semi-transparent gradient background so
// that partial coverage goes through the full blend: the cached driver must
// give the same bytes as one sampler call per pixel.
class CachedDriver : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
};

TEST_P(CachedDriver, MatchesTheDirectDriverByteForByte) {
    const int m = GetParam();
    unsigned char modules[QR_MATRIX_BYTES];
    int n = 0;
    // A version 4 symbol, in which every one of the 16 neighbour masks occurs.
    ASSERT_EQ(qr_encode_matrix("cache equivalence over every neighbour mask, v5", 1, modules, &n), 1);
    // Bit 1 is the left neighbour, 2 the upper, 4 the right and 8 the lower; a neighbour outside
    // the matrix counts as light. A module in the middle of a lone horizontal run has mask 1 + 4 =
    // 5. The check guards the test itself: with another text a mask could be missing, and the
    // comparison below would say nothing about it.
    bool seen[16] = {};
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            if (!modules[r * n + c]) continue;
            int mask = 0;
            if (c > 0 && modules[r * n + c - 1]) mask |= 1;
            if (r > 0 && modules[(r - 1) * n + c]) mask |= 2;
            if (c + 1 < n && modules[r * n + c + 1]) mask |= 4;
            if (r + 1 < n && modules[(r + 1) * n + c]) mask |= 8;
            seen[mask] = true;
        }
    for (int i = 0; i < 16; i++) ASSERT_TRUE(seen[i]) << "mask " << i;

    // The three tables are read in step, one set of styles per i, not as a full product; the
    // centres repeat to fill seven places.
    const int dots[] = {0, 1, 2, 3, 4, 5, 9};
    const int rings[] = {0, 1, 2, 3, 4, 5, 8};
    const int centres[] = {0, 1, 2, 5, 1, 2, 0};
    const int q = 2;
    for (int i = 0; i < 7; i++) {
        for (int fill = 0; fill < 3; fill++) {
            qr_init();
            qr_set_background_gradient(1, 250, 250, 240, 120, 160, 200, 0.0f);
            // The gradient setter takes no alpha, so it is set on the style directly.
            g_style.background_alpha = 150;
            qr_fill *fills[] = {&g_style.dot_fill, &g_style.corner_square_fill,
                                &g_style.corner_dot_fill};
            for (int e = 0; e < 3; e++) {
                // Rotate the fills so every element meets every kind.
                const int kind = (fill + e) % 3;
                // With fill = 1 the dots get kind 1, the rings 2 and the centres 0. Colours and
                // angles depend on e, so a fill used for the wrong element changes the bytes.
                fills[e]->kind = kind;
                fills[e]->color = qr_rgb{20 * e, 40, 90};
                fills[e]->start = qr_rgb{255, 10 * e, 0};
                fills[e]->end = qr_rgb{0, 30, 255};
                fills[e]->angle = 30.0f + 50.0f * e;
            }
            g_style.dot_style = dots[i];
            g_style.corner_square_style = rings[i];
            g_style.corner_dot_style = centres[i];
            // q is in modules here: the margin is q * m pixels, so even a module of one pixel
            // keeps a margin of two.
            const int side = n * m + 2 * q * m;
            Canvas direct(side, side), cached(side, side);
            qr_render_background(&direct.c);
            qr_render_background(&cached.c);
            // Both drivers draw over their own copy of the same background, so a difference in the
            // bytes comes from the drivers.
            ASSERT_EQ(qr_render_styled_direct(&direct.c, modules, n, q * m), 0);
            ASSERT_EQ(qr_render_styled(&cached.c, modules, n, q * m), 0);
            ASSERT_EQ(direct.bytes(), cached.bytes())
                << "module " << m << " dot " << dots[i] << " ring " << rings[i] << " centre "
                << centres[i] << " fill rotation " << fill;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ModuleSizes, CachedDriver, ::testing::Values(1, 2, 3, 4, 5, 7, 10, 16));

// ---------------------------------------------------------------- logo

class Logo : public Raster {
  protected:
    TempDir dir;
    // The compositing takes the style as an argument, so these tests change their own copy and
    // pass that.
    qr_style style = {};
    void SetUp() override {
        Raster::SetUp();
        qr_style_set_default(&style);
    }
    // Changes the three logo fields only; a test that replaces the whole style has to call this
    // afterwards. snprintf ends the path with a 0 and cuts one that does not fit.
    void use(const std::string &name, float ratio, int padding) {
        std::snprintf(style.logo_path, sizeof style.logo_path, "%s", dir.file(name).c_str());
        style.logo_ratio = ratio;
        style.logo_padding = padding;
    }
};

void opaque_red(int, int, unsigned char *p) { p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255; }

TEST_F(Logo, HalfRatioSquareLogoCoincidesWithThePlate) {
    // A 10 x 10 logo, red with a transparent left column.
    write_logo(dir.file("l.png"), 10, 10, [](int x, int, unsigned char *p) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = x == 0 ? 0 : 255;
    });
    use("l.png", 0.5f, 0);
    Canvas cv(280, 280);
    cv.fill(1, 2, 3, 255);
    // The last argument is the side of the symbol in pixels. The box is 200 * 0.5 = 100 wide and
    // centred in the canvas: (280 - 100) / 2 = 90.
    ASSERT_EQ(qr_logo_composite(&cv.c, &style, 200), 0);
    // box = inner = 100, scale 10: plate and logo both cover [90, 190).
    for (int y = 80; y < 200; y++)
        for (int x = 80; x < 200; x++) {
            const unsigned char *p = cv.px(x, y);
            const bool in = x >= 90 && x < 190 && y >= 90 && y < 190;
            if (!in) {
                ASSERT_TRUE(rgba_is(p, 1, 2, 3, 255)) << x << "," << y;
            } else if (x == 90) {  // exactly source column 0, transparent: the plate shows
                ASSERT_TRUE(rgba_is(p, 255, 255, 255, 255)) << x << "," << y << " " << rgba_str(p);
            } else if (x < 100) {  // interpolated towards column 1: ever redder
                // Between the two columns the alpha rises from 0 to 255, and red over the white
                // plate lowers green as it gets more opaque, so green has to fall at each step.
                ASSERT_LT(p[1], cv.px(x - 1, y)[1]) << x << "," << y;
            } else {
                ASSERT_TRUE(rgba_is(p, 255, 0, 0, 255)) << x << "," << y << " " << rgba_str(p);
            }
        }
}

TEST_F(Logo, WideLogoIsCentredOnASquarePlate) {
    write_logo(dir.file("w.png"), 20, 10, opaque_red);
    use("w.png", 0.5f, 0);
    Canvas cv(280, 280);
    cv.fill(1, 2, 3, 255);
    ASSERT_EQ(qr_logo_composite(&cv.c, &style, 200), 0);
    // dw = 100, dh = 50 at (90, 115); the plate stays 100 x 100 at (90, 90).
    struct Probe {
        int x, y, r, g, b;
    };
    // The probes stand on both sides of the logo's upper and lower edge: row 114 is the last plate
    // row above it and 115 its first, 164 its last and 165 plate again. The scale is the smaller
    // of 100 / 20 and 100 / 10, so the width decides.
    const Probe probes[] = {{90, 90, 255, 255, 255},  {189, 114, 255, 255, 255}, {90, 115, 255, 0, 0},
                            {189, 164, 255, 0, 0},    {120, 165, 255, 255, 255}, {189, 189, 255, 255, 255},
                            {89, 120, 1, 2, 3},       {190, 120, 1, 2, 3},       {120, 190, 1, 2, 3}};
    for (const Probe &p : probes)
        EXPECT_TRUE(rgba_is(cv.px(p.x, p.y), p.r, p.g, p.b, 255)) << p.x << "," << p.y << " " << rgba_str(cv.px(p.x, p.y));
}

TEST_F(Logo, HugePaddingLeavesAnEightPixelLogoOnTheFullPlate) {
    write_logo(dir.file("s.png"), 10, 10, opaque_red);
    use("s.png", 0.5f, 60);
    Canvas cv(280, 280);
    cv.fill(1, 2, 3, 255);
    ASSERT_EQ(qr_logo_composite(&cv.c, &style, 200), 0);
    // inner 100 - 120 -> 8: the logo is 8 x 8 at (136, 136).
    int red = 0, white = 0;
    for (int y = 90; y < 190; y++)
        for (int x = 90; x < 190; x++) {
            const unsigned char *p = cv.px(x, y);
            if (rgba_is(p, 255, 0, 0, 255)) {
                red++;
                EXPECT_TRUE(x >= 136 && x < 144 && y >= 136 && y < 144) << x << "," << y;
            } else if (rgba_is(p, 255, 255, 255, 255)) {
                white++;
            }
        }
    // 64 + 9936 is the whole plate of 10000 pixels, so no pixel has a blended colour and the
    // logo's edges are hard.
    EXPECT_EQ(red, 64);
    EXPECT_EQ(white, 100 * 100 - 64);
    // A padding near INT_MAX behaves the same, without overflow.
    style.logo_padding = 0x7fffffff;
    cv.fill(1, 2, 3, 255);
    ASSERT_EQ(qr_logo_composite(&cv.c, &style, 200), 0);
    EXPECT_TRUE(rgba_is(cv.px(136, 136), 255, 0, 0, 255));
    EXPECT_TRUE(rgba_is(cv.px(135, 136), 255, 255, 255, 255));
}

TEST_F(Logo, HugeLogoStopsAtOneTwentiethAndIsCutAtTheCanvasEdges) {
    // 1000 x 1000, left half red, right half blue; inner = 11 on a 30 pixel
    // canvas, so scale = 0.05: drawn 50 x 50 from (-10, -10).
    write_logo(dir.file("h.png"), 1000, 1000, [](int x, int, unsigned char *p) {
        p[0] = x < 500 ? 255 : 0, p[1] = 0, p[2] = x < 500 ? 0 : 255, p[3] = 255;
    });
    use("h.png", 0.5f, 0);
    Canvas cv(30, 30);
    ASSERT_EQ(qr_logo_composite(&cv.c, &style, 21), 0);
    // The logo reaches from -10 to 39 both ways and is opaque, so it covers all 900 pixels and the
    // canvas needs no fill beforehand.
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 30; x++) {
            // target i = x + 10; i = 25 samples source column 500 exactly.
            const bool blue = x + 10 >= 25;
            ASSERT_TRUE(rgba_is(cv.px(x, y), blue ? 0 : 255, 0, blue ? 255 : 0, 255))
                << x << "," << y << " " << rgba_str(cv.px(x, y));
        }
}

TEST_F(Logo, OnePixelLogoFillsTheInnerSquareWithItsColourAndAlpha) {
    write_logo(dir.file("1.png"), 1, 1, [](int, int, unsigned char *p) {
        p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 128;
    });
    use("1.png", 0.5f, 10);
    Canvas cv(280, 280);
    ASSERT_EQ(qr_logo_composite(&cv.c, &style, 200), 0);
    // The expected pixel: that colour blended over the white plate.
    Canvas one(1, 1);
    // blend_px computes the expected value, so the test does not repeat the rounding of the blend.
    one.fill(255, 255, 255, 255);
    blend_px(&one.c, 0, 0, 200, 100, 50, 128);
    // inner = 80 at (100, 100).
    for (int y = 90; y < 190; y++)
        for (int x = 90; x < 190; x++) {
            // A 1 x 1 source has no second pixel to interpolate with, so the whole 80 x 80 square
            // must have one colour. The padding of 10 leaves a white frame from 90 to 99 and from
            // 180 to 189.
            const bool in = x >= 100 && x < 180 && y >= 100 && y < 180;
            const unsigned char *want = one.px(0, 0);
            if (in)
                ASSERT_TRUE(rgba_is(cv.px(x, y), want[0], want[1], want[2], want[3])) << x << "," << y;
            else
                ASSERT_TRUE(rgba_is(cv.px(x, y), 255, 255, 255, 255)) << x << "," << y;
        }
}

TEST_F(Logo, TinyLogoIsInterpolatedWithoutAHalfPixelOffset) {
    // Two pixels, black then white: scale 50, target column i samples x = i / 50.
    write_logo(dir.file("2.png"), 2, 1, [](int x, int, unsigned char *p) {
        p[0] = p[1] = p[2] = x ? 255 : 0, p[3] = 255;
    });
    use("2.png", 0.5f, 0);
    Canvas cv(280, 280);
    ASSERT_EQ(qr_logo_composite(&cv.c, &style, 200), 0);
    // dw 100, dh 50 at (90, 115).
    const int cols[][2] = {{0, 0}, {1, 5}, {25, 128}, {49, 250}, {50, 255}, {99, 255}};
    // Column 1 is 255 / 50 = 5.1, stored as 5; column 25 is 127.5, rounded to 128; from column 50
    // on the last source pixel repeats. With half-pixel centres column 25 would sample 25.5 / 50 -
    // 0.5 = 0.01 and be nearly black.
    for (const auto &c : cols) EXPECT_EQ(cv.px(90 + c[0], 130)[0], c[1]) << "i " << c[0];
}

TEST_F(Logo, PlateMatchesTheBackgroundPassAndItsAlpha) {
    // A fully transparent logo adds nothing, so what is seen inside the box is the plate alone.
    write_logo(dir.file("t.png"), 4, 4, [](int, int, unsigned char *p) { p[0] = p[1] = p[2] = p[3] = 0; });
    struct Case {
        int type;  // -1 solid
        int alpha;
    };
    const Case cases[] = {{0, 255}, {1, 255}, {-1, 0}, {-1, 90}, {0, 60}};
    for (const Case &k : cases) {
        qr_init();
        if (k.type < 0)
            qr_set_background_color(30, 60, 90, k.alpha);
        else
            qr_set_background_gradient(k.type, 0, 0, 0, 250, 200, 100, 20.0f);
        g_style.background_alpha = k.alpha;
        // use has to come after this copy, which would overwrite the logo fields.
        style = g_style;
        use("t.png", 0.3f, 2);
        Canvas bg(291, 291), cv(291, 291);
        qr_render_background(&bg.c);
        // A foreign colour instead of the background: the plate must bring its own pixels, and a
        // blend with these values would show in the result.
        cv.fill(7, 7, 7, 7);
        ASSERT_EQ(qr_logo_composite(&cv.c, &style, 211), 0);
        // box = (int)(211 * 0.3 + 0.5) = 63 at (114, 114): the odd pixel goes right and down.
        for (int y = 100; y < 190; y++)
            for (int x = 100; x < 190; x++) {
                const bool in = x >= 114 && x < 177 && y >= 114 && y < 177;
                const unsigned char *p = cv.px(x, y);
                if (!in) {
                    ASSERT_TRUE(rgba_is(p, 7, 7, 7, 7)) << x << "," << y;
                } else if (k.type < 0) {
                    // Solid: the colour is written even where alpha is 0.
                    ASSERT_TRUE(rgba_is(p, 30, 60, 90, k.alpha)) << x << "," << y << " " << rgba_str(p);
                } else {
                    const unsigned char *b = bg.px(x, y);
                    // The plate takes the gradient at its canvas position, as the background pass
                    // does; a gradient fitted to the plate's own box would give other colours
                    // here.
                    ASSERT_TRUE(rgba_is(p, b[0], b[1], b[2], k.alpha)) << x << "," << y;
                }
            }
    }
}

TEST_F(Logo, NothingToDoAndUnreadableFiles) {
    Canvas cv(50, 50);
    cv.fill(5, 6, 7, 8);
    const auto before = cv.bytes();
    // The file does not exist, so opening it would give -1: a return of 0 shows that the function
    // left before that.
    use("missing.png", 0.3f, 0);
    style.logo_ratio = 0.0f;
    EXPECT_EQ(qr_logo_composite(&cv.c, &style, 42), 0);  // ratio 0: no file opened
    style.logo_ratio = 0.3f;
    EXPECT_EQ(qr_logo_composite(&cv.c, &style, 0), 0);
    style.logo_path[0] = 0;
    EXPECT_EQ(qr_logo_composite(&cv.c, &style, 42), 0);
    EXPECT_EQ(cv.bytes(), before);
    vqr_test::write_file(dir.file("bad.png"), "not an image");
    for (const char *name : {"missing.png", "bad.png"}) {
        use(name, 0.3f, 0);
        // Clears the text of the previous round, so that the message is known to come from this
        // call.
        qr_set_error("");
        EXPECT_EQ(qr_logo_composite(&cv.c, &style, 42), -1) << name;
        EXPECT_STREQ(qr_last_error(), READ_FAILED);
        // The logo has to be loaded before the plate is drawn; in the other order a bad file would
        // leave a bare plate behind.
        EXPECT_EQ(cv.bytes(), before);
    }
}

// ---------------------------------------------------------------- pipeline

vqr_test::Image encode_image(const char *text, int ecc, int module, int margin) {
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text, ecc, module, margin, &len);
    EXPECT_NE(png, nullptr) << qr_last_error();
    if (!png) return {};
    auto img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    return img;
}

TEST_F(Raster, CanvasSides) {
    struct Case {
        const char *text;
        int module, margin, side;
    };
    // A module size below 1 counts as 1 and a negative margin as 0: -5 with margin 4 gives 21 + 8
    // = 29, and margin -3 gives 21 * 3 = 63. The URL has 29 modules, so 29 * 10 + 2 * 40 = 370.
    const Case cases[] = {
        {"v1", 10, 4, 290},  // 21 x 10 + 2 x 40
        {"v1", 0, 4, 29},    {"v1", -5, 4, 29}, {"v1", 3, -3, 63}, {"v1", 2, 0, 42},
        {"v1", 1, 0, 21},    {URL, 10, 4, 370}, {URL, 1, 0, 29},
    };
    for (const Case &k : cases) {
        const auto img = encode_image(k.text, 1, k.module, k.margin);
        EXPECT_EQ(img.width, k.side) << k.text << " m " << k.module << " q " << k.margin;
        EXPECT_EQ(img.height, k.side);
        // ZBar needs at least two pixels a module and some quiet zone.
        if (k.module >= 2 && k.side > 21 * k.module)
            EXPECT_EQ(vqr_test::zbar_decode(img), std::vector<std::string>{k.text})
                << k.module << " " << k.margin;
    }
}

TEST_F(Raster, DefaultStyleIsOpaqueAndTransparentBackgroundIsZero) {
    const auto img = encode_image(URL, 1, 4, 4);
    ASSERT_EQ(img.width, 29 * 4 + 32);
    for (size_t i = 3; i < img.rgba.size(); i += 4) ASSERT_EQ(img.rgba[i], 255) << i;
    qr_set_background_color(255, 255, 255, 0);
    const auto clear = encode_image(URL, 1, 4, 4);
    EXPECT_TRUE(rgba_is(clear.px(0, 0), 0, 0, 0, 0));
    EXPECT_TRUE(rgba_is(clear.px(clear.width - 1, clear.height - 1), 0, 0, 0, 0));
    // Counting both kinds shows that there are no others: a pixel with partial coverage or a
    // visible light module would make the sum fall short.
    int transparent = 0, opaque = 0;
    for (size_t i = 0; i < clear.rgba.size(); i += 4) {
        const unsigned char *p = &clear.rgba[i];
        if (rgba_is(p, 0, 0, 0, 0)) transparent++;
        else if (rgba_is(p, 0, 0, 0, 255)) opaque++;
    }
    EXPECT_EQ(transparent + opaque, clear.width * clear.height);  // light modules are clear too
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(vqr_test::zbar_decode(clear), std::vector<std::string>{URL});
}

class Pipeline : public Raster {
  protected:
    TempDir dir;
    // Writes the file anew on each call, so every case starts from the same old content.
    std::string existing() {
        const std::string path = dir.file("old.png");
        vqr_test::write_file(path, "old content");
        return path;
    }
};

TEST_F(Pipeline, ArgumentFailures) {
    const std::string path = dir.file("a.png");
    struct Case {
        const char *text, *path;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, nullptr, "qr_encode_to_file: NULL output path"},
        {URL, nullptr, "qr_encode_to_file: NULL output path"},
        {nullptr, path.c_str(), "qr_encode: NULL argument"},
        {"", path.c_str(), "qr_encode: empty text"},
    };
    for (const Case &k : cases) {
        qr_set_error("");
        EXPECT_EQ(qr_encode_to_file(k.text, k.path, 1, 4, 4), -1);
        EXPECT_STREQ(qr_last_error(), k.message);
        EXPECT_FALSE(vqr_test::file_exists(path));
    }
    int len = -9;
    EXPECT_EQ(qr_encode_to_memory(nullptr, 1, 4, 4, &len), nullptr);
    EXPECT_STREQ(qr_last_error(), "qr_encode: NULL argument");
    EXPECT_EQ(qr_encode_to_memory("", 1, 4, 4, &len), nullptr);
    EXPECT_STREQ(qr_last_error(), "qr_encode: empty text");
    EXPECT_EQ(len, -9);
    EXPECT_EQ(qr_encode_file(nullptr, 1, 4, 4, path.c_str()), -1);
    EXPECT_STREQ(qr_last_error(), "qr_encode: NULL argument");
    unsigned char *png = nullptr;
    EXPECT_EQ(qr_encode_run(URL, 1, 4, 4, nullptr, &len), -1);
    EXPECT_STREQ(qr_last_error(), "qr_encode: NULL argument");
    // The length is required here, whereas qr_encode_to_memory accepts null for it.
    EXPECT_EQ(qr_encode_run(URL, 1, 4, 4, &png, nullptr), -1);
    EXPECT_EQ(qr_encode_run("", 1, 4, 4, &png, &len), -1);
    EXPECT_STREQ(qr_last_error(), "qr_encode: empty text");
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(len, -9);
    qr_free_buffer(nullptr);
}

TEST_F(Pipeline, FailuresBeforeWritingKeepAnExistingFile) {
    const std::string missing_logo = dir.file("no-logo.png");
    const std::string too_long(3000, 'x');  // over version 40 in byte mode
    struct Case {
        const char *what;
        std::string text;
        int module, margin;
        bool logo;
        const char *message;
    };
    // The margin counts twice: 21 + 2 * 11575 = 23171, and 4 * 23171 * 23171 = 2147580964 is just
    // over the INT_MAX of 2147483647. In the huge rows even the side does not fit an int, so a
    // plain int product would overflow before it could be compared.
    const Case cases[] = {
        {"too long", too_long, 4, 4, false,
         "qr_encode: text too long to fit in any QR version (max 40)"},
        {"canvas over INT_MAX bytes", URL, 2000, 4, false, "qr_encode: canvas allocation failed"},
        {"side 23171 (4 x side^2 just over INT_MAX)", "v1", 1, 11575, false,
         "qr_encode: canvas allocation failed"},
        {"huge module", URL, 0x7fffffff, 4, false, "qr_encode: canvas allocation failed"},
        {"huge margin", URL, 1, 0x7fffffff, false, "qr_encode: canvas allocation failed"},
        {"huge both", URL, 0x40000000, 0x40000000, false, "qr_encode: canvas allocation failed"},
        {"logo missing", URL, 4, 4, true, READ_FAILED},
    };
    for (const Case &k : cases) {
        qr_init();
        if (k.logo) qr_set_logo(missing_logo.c_str(), 0.3f, 0);
        // The old content survives only if the file is opened after the symbol, the canvas and the
        // logo have succeeded, since opening it for writing would truncate it.
        const std::string path = existing();
        qr_set_error("");
        EXPECT_EQ(qr_encode_to_file(k.text.c_str(), path.c_str(), 1, k.module, k.margin), -1) << k.what;
        EXPECT_STREQ(qr_last_error(), k.message) << k.what;
        EXPECT_EQ(vqr_test::read_file(path), "old content") << k.what;
        const std::string fresh = dir.file("fresh.png");
        EXPECT_EQ(qr_encode_file(k.text.c_str(), 1, k.module, k.margin, fresh.c_str()), -1);
        EXPECT_FALSE(vqr_test::file_exists(fresh)) << k.what;
        int len = -9;
        EXPECT_EQ(qr_encode_to_memory(k.text.c_str(), 1, k.module, k.margin, &len), nullptr);
        EXPECT_STREQ(qr_last_error(), k.message) << k.what;
        EXPECT_EQ(len, -9) << k.what;
    }
    // The logo does not affect the version query.
    qr_set_logo(missing_logo.c_str(), 0.3f, 0);
    // Drawing with a logo uses level H and with it a larger symbol; the query keeps the level it
    // is given, so the answer is still 3, and the missing file does not matter.
    EXPECT_EQ(qr_get_version(URL, 1), 3);
}

TEST_F(Pipeline, OutputPathFailures) {
    const std::string in_missing_dir = dir.file("no/such/dir/a.png");
    EXPECT_EQ(qr_encode_to_file(URL, in_missing_dir.c_str(), 1, 4, 4), -1);
    EXPECT_STREQ(qr_last_error(), "qr_encode_to_file: cannot open output path for writing");
    EXPECT_FALSE(vqr_test::file_exists(in_missing_dir));
    EXPECT_EQ(qr_encode_to_file(URL, dir.path().c_str(), 1, 4, 4), -1);  // a directory
    EXPECT_STREQ(qr_last_error(), "qr_encode_to_file: cannot open output path for writing");
}

TEST_F(Pipeline, FullDiskIsAShortWrite) {
    if (!vqr_test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A small PNG sits in the stdio buffer until fclose, a large one fails in
    // fwrite itself: both are short writes.
    const std::string large(1200, 'z');
    // /dev/full accepts the open and refuses each write as a full disk would. The small file is
    // caught only if the result of fclose is checked as well.
    for (const std::string &text : {std::string(URL), large}) {
        qr_set_error("");
        EXPECT_EQ(qr_encode_to_file(text.c_str(), "/dev/full", 1, 4, 4), -1) << text.size();
        EXPECT_STREQ(qr_last_error(), "qr_encode_to_file: short write") << text.size();
    }
}

TEST_F(Pipeline, SuccessWritesExactlyTheMemoryBytes) {
    // Starting from an existing file shows that it is replaced and not appended to.
    const std::string path = existing();
    ASSERT_EQ(qr_encode_to_file(URL, path.c_str(), 1, 10, 4), 1) << qr_last_error();
    int len = 0;
    unsigned char *png = qr_encode_to_memory(URL, 1, 10, 4, &len);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(vqr_test::read_file(path), std::string(reinterpret_cast<char *>(png), size_t(len)));
    qr_free_buffer(png);
    // NULL out_len still hands out the bytes.
    png = qr_encode_to_memory(URL, 1, 10, 4, nullptr);
    ASSERT_NE(png, nullptr);
    qr_free_buffer(png);
    EXPECT_EQ(qr_encode_file(URL, 1, 10, 4, path.c_str()), 1);
    EXPECT_EQ(vqr_test::zbar_decode_file(path), std::vector<std::string>{URL});
}

// ---------------------------------------------------------------- scannability

// The one family that ZBar cannot read: a circular ring around a square
// centre on the version 5 symbol that the logo's level H needs, in solid
// colours, whatever the dot style. ZBar fits the symbol's grid to the
// straight outer edges of the finder patterns; a round ring has none, and at
// 37 modules the misfit is more than the sampler tolerates. The same symbol
// with a square ring or a round centre reads, and so does our decoder.
bool zbar_cannot_read(int ring, int centre, bool gradient, bool logo) {
    return ring == QR_CORNER_SQUARE_CIRCLE && centre == QR_CORNER_DOT_SQUARE && !gradient && logo;
}

// One case per dot style, fill and logo; each runs the 6 x 3 finder styles.
using ScanParam = std::tuple<int, bool, bool>;  // dot style, gradient, logo

class StyleMatrix : public ::testing::TestWithParam<ScanParam> {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
};

TEST_P(StyleMatrix, EveryFinderStyleScansToTheExactText) {
    const auto [dot, gradient, logo] = GetParam();
    TempDir dir;
    const std::string logo_path = dir.file("logo.png");
    // A red disc with a white square inside, transparent around it.
    write_logo(logo_path, 64, 64, [](int x, int y, unsigned char *p) {
        // Twice the distance from the centre at 31.5, which keeps the arithmetic in integers. 62
        // is then a radius of 31 pixels, and |dx| < 24 holds for x from 20 to 43, a square of 24
        // pixels.
        const int dx = 2 * x - 63, dy = 2 * y - 63;
        const bool disc = dx * dx + dy * dy <= 62 * 62;
        const bool inner = std::abs(dx) < 24 && std::abs(dy) < 24;
        p[0] = 220, p[1] = inner ? 255 : 30, p[2] = inner ? 255 : 40;
        p[3] = disc ? 255 : 0;
    });
    for (int ring = 0; ring < 6; ring++) {
        for (int centre = 0; centre < 3; centre++) {
            qr_init();
            qr_set_dot_style(dot);
            qr_set_corner_square_style(ring);
            qr_set_corner_dot_style(centre);
            if (gradient) {
                qr_set_dot_gradient(0, 0, 0, 0, 30, 30, 150, 45.0f);
                qr_set_corner_square_gradient(0, 0, 0, 0, 30, 30, 150, 45.0f);
                qr_set_corner_dot_gradient(0, 40, 0, 80, 0, 0, 0, 90.0f);
            }
            if (logo) qr_set_logo(logo_path.c_str(), 0.3f, 0);
            int len = 0;
            unsigned char *png = qr_encode_to_memory(URL, 1, 10, 4, &len);
            ASSERT_NE(png, nullptr) << qr_last_error();
            // Both readers start from the same PNG: ZBar gets the pixels loaded from it, our
            // decoder the file's bytes. Image and text are taken before the buffer is freed.
            const auto img = vqr_test::load_image(png, size_t(len));
            const std::string ours = qr_decode_from_memory(png, len);
            qr_free_buffer(png);
            const std::string where = "dot " + std::to_string(dot) + " ring " +
                                      std::to_string(ring) + " centre " + std::to_string(centre);
            const auto zbar = vqr_test::zbar_decode(img);
            // In this branch either outcome passes: a failure is only noted, and a ZBar that can
            // read the symbol causes no error. Our decoder gets no exception.
            if (zbar_cannot_read(ring, centre, gradient, logo)) {
                if (zbar != std::vector<std::string>{URL})
                    std::printf("note: ZBar does not read %s (known limit, see zbar_cannot_read)\n",
                                (where + (logo ? " with logo" : "")).c_str());
            } else {
                EXPECT_EQ(zbar, std::vector<std::string>{URL}) << where;
            }
            EXPECT_EQ(ours, URL) << "our decoder: " << where;
        }
    }
}

// googletest allows only letters, digits and underscores in these names, and they must be unique:
// (3, true, true) becomes dot3_linear_logo.
std::string scan_name(const ::testing::TestParamInfo<ScanParam> &info) {
    const auto [dot, gradient, logo] = info.param;
    return "dot" + std::to_string(dot) + (gradient ? "_linear" : "_solid") + (logo ? "_logo" : "");
}

// 6 dot styles x 2 x 2 gives 24 tests, each with its 18 finder styles: 432 symbols. Range leaves
// out its end, so the dots are 0 to 5.
INSTANTIATE_TEST_SUITE_P(AllStyles, StyleMatrix,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Bool(),
                                            ::testing::Bool()),
                         scan_name);

}  // namespace
