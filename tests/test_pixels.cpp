// Pixel-exact raster output, seen from outside: every case goes through
// qr_init, the setters and qr_encode_to_memory only, and the PNG is decoded
// again with stb_image. The expected values were worked out by hand from the
// drawing rules (single-precision maths, +0.5 and truncation, source-over
// blending, one-pixel ramps at anti-aliased edges), not taken from the code.
// Pixels whose value sits exactly on a rounding boundary are left out.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "test_support.h"
#include "veltrana_qrcode.h"

namespace {

using vqr_test::Image;

struct Rgba {
    int r, g, b, a;
};

struct Px {
    int x, y;
    Rgba want;
};

const char *const *const HELLO = vqr_test::HELLO_L;

Image encode(const char *text, int ecc, int module_size, int margin) {
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text, ecc, module_size, margin, &len);
    if (!png) {
        ADD_FAILURE() << "encode failed: " << qr_last_error();
        return {};
    }
    Image img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    return img;
}

std::string rgba_str(const unsigned char *p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
}

void expect_pixels(const Image &img, const std::vector<Px> &pixels, const std::string &what) {
    ASSERT_GT(img.width, 0) << what;
    for (const Px &p : pixels) {
        ASSERT_LT(p.x, img.width) << what;
        ASSERT_LT(p.y, img.height) << what;
        const unsigned char *got = img.px(p.x, p.y);
        const Rgba &w = p.want;
        EXPECT_TRUE(got[0] == w.r && got[1] == w.g && got[2] == w.b && got[3] == w.a)
            << what << " pixel (" << p.x << ", " << p.y << "): got " << rgba_str(got) << ", want "
            << w.r << "," << w.g << "," << w.b << "," << w.a;
    }
}

// ---------------------------------------------------------------------------
// Canvas size and the plain default style.

struct SizeCase {
    int module_size, margin, side;
};

TEST(PixelsCanvas, SideIsModulesTimesSizePlusQuietZone) {
    const SizeCase cases[] = {
        {1, 0, 21}, {1, 2, 25},   {2, 1, 46},  {4, 2, 100}, {10, 4, 290},
        {0, 2, 25}, {-5, -3, 21}, {3, -1, 63}, {-2, 3, 27},
    };
    qr_init();
    for (const SizeCase &c : cases) {
        Image img = encode("HELLO", 0, c.module_size, c.margin);
        EXPECT_EQ(img.width, c.side) << "module " << c.module_size << " margin " << c.margin;
        EXPECT_EQ(img.height, c.side) << "module " << c.module_size << " margin " << c.margin;
    }
    // A larger symbol: the side follows the version that the text needs.
    const char *longer = "HELLO WORLD, THIS NEEDS A LARGER SYMBOL 0123456789";
    int version = qr_get_version(longer, 2);
    ASSERT_GT(version, 1);
    Image img = encode(longer, 2, 3, 2);
    EXPECT_EQ(img.width, (17 + 4 * version) * 3 + 2 * 2 * 3);
}

// The default style is black squares on opaque white: every pixel is exactly
// the module it lies in, the quiet zone white.
TEST(PixelsCanvas, DefaultStyleMatchesTheMatrixExactly) {
    qr_init();
    for (int m = 1; m <= 4; ++m) {
        for (int q = 0; q <= 2; ++q) {
            Image img = encode("HELLO", 0, m, q);
            const int side = 21 * m + 2 * q * m;
            ASSERT_EQ(img.width, side);
            int wrong = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    int row = y / m - q, col = x / m - q;
                    bool dark = row >= 0 && col >= 0 && row < 21 && col < 21 && HELLO[row][col] == '#';
                    const unsigned char *p = img.px(x, y);
                    int v = dark ? 0 : 255;
                    if (p[0] != v || p[1] != v || p[2] != v || p[3] != 255) {
                        if (wrong++ < 5)
                            ADD_FAILURE() << "m " << m << " q " << q << " pixel (" << x << ", " << y
                                          << ") is " << rgba_str(p);
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "m " << m << " q " << q;
        }
    }
}

// ---------------------------------------------------------------------------
// Data module figures. Module size 4, quiet zone 1 module, dots (10, 20, 30)
// on an opaque (200, 100, 50) background. For each style, one module per
// distinct figure, its four corner pixels. Modules (row, col) and their dark
// neighbours: (10,13) none, (8,13) left, (14,8) up, (13,9) up+left,
// (15,9) right, (10,9) left+right, (7,10) up+right, (3,11) down,
// (12,11) down+left, (4,10) down+right, (12,10) three.

struct DotPx {
    int style, row, col, px, py;
    Rgba want;
};

const DotPx DOT_PIXELS[] = {
    {0, 10, 13, 0, 0, {10, 20, 30, 255}}, {0, 10, 13, 3, 0, {10, 20, 30, 255}},
    {0, 10, 13, 0, 3, {10, 20, 30, 255}}, {0, 10, 13, 3, 3, {10, 20, 30, 255}},
    {1, 10, 13, 0, 0, {128, 70, 42, 255}}, {1, 10, 13, 3, 0, {128, 70, 42, 255}},
    {1, 10, 13, 0, 3, {128, 70, 42, 255}}, {1, 10, 13, 3, 3, {128, 70, 42, 255}},
    {1, 8, 13, 0, 0, {10, 20, 30, 255}}, {1, 8, 13, 3, 0, {128, 70, 42, 255}},
    {1, 8, 13, 0, 3, {10, 20, 30, 255}}, {1, 8, 13, 3, 3, {128, 70, 42, 255}},
    {1, 14, 8, 0, 0, {10, 20, 30, 255}}, {1, 14, 8, 3, 0, {10, 20, 30, 255}},
    {1, 14, 8, 0, 3, {128, 70, 42, 255}}, {1, 14, 8, 3, 3, {128, 70, 42, 255}},
    {1, 13, 9, 0, 0, {10, 20, 30, 255}}, {1, 13, 9, 3, 0, {10, 20, 30, 255}},
    {1, 13, 9, 0, 3, {10, 20, 30, 255}}, {1, 13, 9, 3, 3, {128, 70, 42, 255}},
    {1, 15, 9, 0, 0, {128, 70, 42, 255}}, {1, 15, 9, 3, 0, {10, 20, 30, 255}},
    {1, 15, 9, 0, 3, {128, 70, 42, 255}}, {1, 15, 9, 3, 3, {10, 20, 30, 255}},
    {1, 7, 10, 0, 0, {10, 20, 30, 255}}, {1, 7, 10, 3, 0, {10, 20, 30, 255}},
    {1, 7, 10, 0, 3, {128, 70, 42, 255}}, {1, 7, 10, 3, 3, {10, 20, 30, 255}},
    {1, 3, 11, 0, 0, {128, 70, 42, 255}}, {1, 3, 11, 3, 0, {128, 70, 42, 255}},
    {1, 3, 11, 0, 3, {10, 20, 30, 255}}, {1, 3, 11, 3, 3, {10, 20, 30, 255}},
    {1, 12, 11, 0, 0, {10, 20, 30, 255}}, {1, 12, 11, 3, 0, {128, 70, 42, 255}},
    {1, 12, 11, 0, 3, {10, 20, 30, 255}}, {1, 12, 11, 3, 3, {10, 20, 30, 255}},
    {1, 4, 10, 0, 0, {128, 70, 42, 255}}, {1, 4, 10, 3, 0, {10, 20, 30, 255}},
    {1, 4, 10, 0, 3, {10, 20, 30, 255}}, {1, 4, 10, 3, 3, {10, 20, 30, 255}},
    {2, 10, 13, 0, 0, {128, 70, 42, 255}}, {2, 10, 13, 3, 0, {128, 70, 42, 255}},
    {2, 10, 13, 0, 3, {128, 70, 42, 255}}, {2, 10, 13, 3, 3, {128, 70, 42, 255}},
    {3, 10, 13, 0, 0, {128, 70, 42, 255}}, {3, 10, 13, 3, 0, {10, 20, 30, 255}},
    {3, 10, 13, 0, 3, {10, 20, 30, 255}}, {3, 10, 13, 3, 3, {128, 70, 42, 255}},
    {3, 8, 13, 0, 0, {10, 20, 30, 255}}, {3, 8, 13, 3, 0, {10, 20, 30, 255}},
    {3, 8, 13, 0, 3, {10, 20, 30, 255}}, {3, 8, 13, 3, 3, {128, 70, 42, 255}},
    {3, 15, 9, 0, 0, {128, 70, 42, 255}}, {3, 15, 9, 3, 0, {10, 20, 30, 255}},
    {3, 15, 9, 0, 3, {10, 20, 30, 255}}, {3, 15, 9, 3, 3, {10, 20, 30, 255}},
    {4, 10, 13, 0, 0, {128, 70, 42, 255}}, {4, 10, 13, 3, 0, {10, 20, 30, 255}},
    {4, 10, 13, 0, 3, {10, 20, 30, 255}}, {4, 10, 13, 3, 3, {128, 70, 42, 255}},
    {4, 8, 13, 0, 0, {10, 20, 30, 255}}, {4, 8, 13, 3, 0, {17, 23, 31, 255}},
    {4, 8, 13, 0, 3, {17, 23, 31, 255}}, {4, 8, 13, 3, 3, {200, 100, 50, 255}},
    {4, 15, 9, 0, 0, {200, 100, 50, 255}}, {4, 15, 9, 3, 0, {17, 23, 31, 255}},
    {4, 15, 9, 0, 3, {17, 23, 31, 255}}, {4, 15, 9, 3, 3, {10, 20, 30, 255}},
    {5, 10, 13, 0, 0, {128, 70, 42, 255}}, {5, 10, 13, 3, 0, {128, 70, 42, 255}},
    {5, 10, 13, 0, 3, {128, 70, 42, 255}}, {5, 10, 13, 3, 3, {128, 70, 42, 255}},
    {5, 8, 13, 0, 0, {17, 23, 31, 255}}, {5, 8, 13, 3, 0, {200, 100, 50, 255}},
    {5, 8, 13, 0, 3, {10, 20, 30, 255}}, {5, 8, 13, 3, 3, {17, 23, 31, 255}},
    {5, 14, 8, 0, 0, {10, 20, 30, 255}}, {5, 14, 8, 3, 0, {17, 23, 31, 255}},
    {5, 14, 8, 0, 3, {17, 23, 31, 255}}, {5, 14, 8, 3, 3, {200, 100, 50, 255}},
    {5, 15, 9, 0, 0, {17, 23, 31, 255}}, {5, 15, 9, 3, 0, {10, 20, 30, 255}},
    {5, 15, 9, 0, 3, {200, 100, 50, 255}}, {5, 15, 9, 3, 3, {17, 23, 31, 255}},
    {5, 3, 11, 0, 0, {200, 100, 50, 255}}, {5, 3, 11, 3, 0, {17, 23, 31, 255}},
    {5, 3, 11, 0, 3, {17, 23, 31, 255}}, {5, 3, 11, 3, 3, {10, 20, 30, 255}}
};

TEST(PixelsDots, EveryStyleAtItsEdgeRamps) {
    constexpr int M = 4, Q = 1;
    for (int style = 0; style <= 5; ++style) {
        qr_init();
        qr_set_dot_style(style);
        qr_set_background_color(200, 100, 50, 255);
        qr_set_dot_color(10, 20, 30);
        Image img = encode("HELLO", 0, M, Q);
        std::vector<Px> pixels;
        for (const DotPx &d : DOT_PIXELS)
            if (d.style == style)
                pixels.push_back({Q * M + d.col * M + d.px, Q * M + d.row * M + d.py, d.want});
        ASSERT_FALSE(pixels.empty());
        expect_pixels(img, pixels, "dot style " + std::to_string(style));
    }
}

// A lone module at sizes 1 to 4 in the circle style (alpha of the bare
// sample shows on a transparent background), and the quarter disc at size 1.
TEST(PixelsDots, CircleAndQuarterDiscAlphaBySize) {
    struct Case {
        int style, m;
        std::vector<int> alpha;  // row-major over the module (10, 13)
    };
    const Case cases[] = {
        {2, 1, {255}},
        {2, 2, {202, 202, 202, 202}},
        {2, 3, {149, 255, 149, 255, 255, 255, 149, 255, 149}},
        {2, 4, {97, 234, 234, 97, 234, 255, 255, 234, 234, 255, 255, 234, 97, 234, 234, 97}},
        // (15, 9) has a single dark neighbour on its right: a quarter disc of
        // radius 1 about its top-right corner; at size 1 the centre is 0.707 away.
        {5, 1, {202}},
    };
    for (const Case &c : cases) {
        qr_init();
        qr_set_background_color(0, 0, 0, 0);
        qr_set_dot_style(c.style);
        qr_set_dot_color(40, 50, 60);
        Image img = encode("HELLO", 0, c.m, 0);
        int row = c.style == 5 ? 15 : 10, col = c.style == 5 ? 9 : 13;
        std::vector<Px> pixels;
        for (int py = 0; py < c.m; ++py)
            for (int px = 0; px < c.m; ++px)
                pixels.push_back({col * c.m + px, row * c.m + py, {40, 50, 60, c.alpha[size_t(py * c.m + px)]}});
        expect_pixels(img, pixels, "style " + std::to_string(c.style) + " size " + std::to_string(c.m));
    }
}

// ---------------------------------------------------------------------------
// Finder patterns. Module size 3, quiet zone 2 modules (the top-left ring box
// starts at (6, 6), the top-right one at (48, 6), the bottom-left at (6, 48)),
// ring (250, 200, 10), centre (5, 250, 100), on opaque (20, 40, 60).

struct FinderCase {
    int ring, centre;
    std::vector<Px> pixels;
};

const FinderCase FINDER_CASES[] = {
    {0, 0, {{6, 6, {250, 200, 10, 255}}, {9, 9, {20, 40, 60, 255}}, {16, 6, {250, 200, 10, 255}}, {16, 16, {5, 250, 100, 255}}, {13, 13, {5, 250, 100, 255}}, {55, 13, {5, 250, 100, 255}}, {16, 48, {250, 200, 10, 255}}}},
    {1, 1, {{6, 6, {20, 40, 60, 255}}, {9, 9, {250, 200, 10, 255}}, {16, 6, {250, 200, 10, 255}}, {16, 16, {5, 250, 100, 255}}, {13, 13, {9, 199, 90, 255}}, {12, 6, {73, 77, 48, 255}}, {15, 6, {238, 192, 13, 255}}, {10, 7, {62, 69, 51, 255}}, {14, 12, {12, 151, 81, 255}}, {56, 12, {12, 151, 81, 255}}, {12, 48, {73, 77, 48, 255}}}},
    {2, 2, {{6, 6, {20, 40, 60, 255}}, {9, 9, {20, 40, 60, 255}}, {16, 6, {250, 200, 10, 255}}, {16, 16, {5, 250, 100, 255}}, {13, 13, {5, 250, 100, 255}}, {7, 6, {154, 133, 31, 255}}, {6, 7, {154, 133, 31, 255}}, {6, 8, {238, 192, 13, 255}}, {12, 12, {16, 98, 71, 255}}, {54, 12, {16, 98, 71, 255}}, {7, 48, {154, 133, 31, 255}}}},
    {3, 0, {{6, 6, {20, 40, 60, 255}}, {9, 9, {250, 200, 10, 255}}, {16, 6, {250, 200, 10, 255}}, {16, 16, {5, 250, 100, 255}}, {13, 13, {5, 250, 100, 255}}, {10, 6, {108, 101, 41, 255}}, {8, 7, {63, 70, 51, 255}}, {7, 8, {63, 70, 51, 255}}, {49, 8, {63, 70, 51, 255}}, {10, 48, {108, 101, 41, 255}}}},
    {4, 1, {{6, 6, {154, 133, 31, 255}}, {9, 9, {20, 40, 60, 255}}, {16, 6, {250, 200, 10, 255}}, {16, 16, {5, 250, 100, 255}}, {13, 13, {9, 199, 90, 255}}, {6, 6, {154, 133, 31, 255}}, {6, 26, {154, 133, 31, 255}}, {14, 12, {12, 151, 81, 255}}, {56, 12, {12, 151, 81, 255}}, {6, 48, {154, 133, 31, 255}}}},
    {5, 2, {{6, 6, {20, 40, 60, 255}}, {9, 9, {20, 40, 60, 255}}, {16, 6, {250, 200, 10, 255}}, {16, 16, {5, 250, 100, 255}}, {13, 13, {5, 250, 100, 255}}, {7, 6, {154, 133, 31, 255}}, {6, 7, {154, 133, 31, 255}}, {6, 8, {238, 192, 13, 255}}, {12, 12, {16, 98, 71, 255}}, {54, 12, {16, 98, 71, 255}}, {7, 48, {154, 133, 31, 255}}}}
};

TEST(PixelsFinders, RingsAndCentresAtTheirRamps) {
    for (const FinderCase &c : FINDER_CASES) {
        qr_init();
        qr_set_corner_square_style(c.ring);
        qr_set_corner_dot_style(c.centre);
        qr_set_background_color(20, 40, 60, 255);
        qr_set_corner_square_color(250, 200, 10);
        qr_set_corner_dot_color(5, 250, 100);
        expect_pixels(encode("HELLO", 0, 3, 2), c.pixels,
                      "ring " + std::to_string(c.ring) + " centre " + std::to_string(c.centre));
    }
}

// Bare alpha of every ring style at module size 1 on a transparent
// background, all 49 pixels of the top-left ring box (the centre drawn over
// it is set to the ring's colour so that only alpha matters inside it).
TEST(PixelsFinders, RingAlphaAtModuleSizeOne) {
    struct Case {
        int ring;
        const char *rows[7];  // alpha per pixel, "." for 0, "#" for 255, else a digit key
    };
    const int ramps[] = {202, 44, 195, 101, 214, 60};
    // keys: a=202 b=44 c=195 d=101 e=214 f=60
    const Case cases[] = {
        {0, {"#######", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#######"}},
        {1, {".de#ed.", "d#f.f#d", "ef...fe", "#.....#", "ef...fe", "d#f.f#d", ".de#ed."}},
        {2, {"a#####a", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "a#####a"}},
        {3, {"bc###cb", "c.....c", "#.....#", "#.....#", "#.....#", "c.....c", "bc###cb"}},
        {4, {"#######", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#######"}},
        {5, {"a#####a", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "a#####a"}},
    };
    for (const Case &c : cases) {
        qr_init();
        qr_set_background_color(0, 0, 0, 0);
        qr_set_corner_square_style(c.ring);
        qr_set_corner_square_color(90, 80, 70);
        qr_set_corner_dot_color(90, 80, 70);
        Image img = encode("HELLO", 0, 1, 0);
        std::vector<Px> pixels;
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                if (x >= 2 && x <= 4 && y >= 2 && y <= 4) continue;  // the centre's box
                char k = c.rows[y][x];
                int a = k == '.' ? 0 : k == '#' ? 255 : ramps[k - 'a'];
                pixels.push_back({x, y, a == 0 ? Rgba{0, 0, 0, 0} : Rgba{90, 80, 70, a}});
            }
        }
        expect_pixels(img, pixels, "ring " + std::to_string(c.ring));
    }
}

TEST(PixelsFinders, CentreAlphaAtModuleSizesOneAndTwo) {
    struct Case {
        int centre, m;
        std::vector<int> top_row, middle_row;
    };
    const Case cases[] = {
        {0, 1, {255, 255, 255}, {255, 255, 255}},
        {1, 1, {149, 255, 149}, {255, 255, 255}},
        {2, 1, {229, 255, 229}, {255, 255, 255}},
        {1, 2, {0, 149, 242, 242, 149, 0}, {149, 255, 255, 255, 255, 149}},
    };
    for (const Case &c : cases) {
        qr_init();
        qr_set_background_color(0, 0, 0, 0);
        qr_set_corner_dot_style(c.centre);
        qr_set_corner_dot_color(15, 25, 35);
        Image img = encode("HELLO", 0, c.m, 0);
        std::vector<Px> pixels;
        const int o = 2 * c.m;  // the centre box starts two modules in
        for (size_t i = 0; i < c.top_row.size(); ++i) {
            int a = c.top_row[i], b = c.middle_row[i];
            pixels.push_back({o + int(i), o, a ? Rgba{15, 25, 35, a} : Rgba{0, 0, 0, 0}});
            pixels.push_back({o + int(i), o + 1, b ? Rgba{15, 25, 35, b} : Rgba{0, 0, 0, 0}});
        }
        expect_pixels(img, pixels, "centre " + std::to_string(c.centre) + " size " + std::to_string(c.m));
    }
}

// ---------------------------------------------------------------------------
// Gradients on the three elements. Module size 4, quiet zone 2 modules (the
// symbol area is the 84-pixel box at (8, 8)); square dots from (255, 0, 0) to
// (0, 0, 255) over the symbol area, rings from (0, 255, 0) to (255, 0, 255)
// and centres from (10, 20, 30) to (240, 230, 220), each over its own box.
// Type 0 is linear at the angle, type 1 radial.

struct GradientCase {
    int type;
    float angle;
    std::vector<Px> pixels;
};

const GradientCase ELEMENT_GRADIENTS[] = {
    {0, 0, {{8, 40, {253, 0, 2, 255}}, {44, 8, {144, 0, 111, 255}}, {43, 91, {147, 0, 108, 255}}, {61, 50, {93, 0, 162, 255}}, {87, 40, {14, 0, 241, 255}}, {91, 67, {2, 0, 253, 255}}, {8, 8, {5, 250, 5, 255}}, {35, 8, {250, 5, 250, 255}}, {35, 35, {250, 5, 250, 255}}, {21, 8, {123, 132, 123, 255}}, {64, 8, {5, 250, 5, 255}}, {91, 35, {250, 5, 250, 255}}, {35, 91, {250, 5, 250, 255}}, {16, 16, {20, 29, 38, 255}}, {27, 27, {230, 221, 212, 255}}, {21, 22, {115, 116, 117, 255}}, {72, 16, {20, 29, 38, 255}}}},
    {1, 0, {{8, 40, {0, 0, 255, 255}}, {44, 8, {1, 0, 254, 255}}, {43, 91, {0, 0, 255, 255}}, {61, 50, {185, 0, 70, 255}}, {87, 40, {20, 0, 235, 255}}, {91, 67, {0, 0, 255, 255}}, {8, 8, {255, 0, 255, 255}}, {35, 8, {255, 0, 255, 255}}, {35, 35, {255, 0, 255, 255}}, {21, 8, {246, 9, 246, 255}}, {64, 8, {255, 0, 255, 255}}, {91, 35, {255, 0, 255, 255}}, {35, 91, {255, 0, 255, 255}}, {16, 16, {240, 230, 220, 255}}, {27, 27, {240, 230, 220, 255}}, {21, 22, {37, 45, 52, 255}}, {72, 16, {240, 230, 220, 255}}}},
    {0, 45, {{8, 40, {237, 0, 18, 255}}, {44, 8, {228, 0, 27, 255}}, {43, 91, {52, 0, 203, 255}}, {61, 50, {102, 0, 153, 255}}, {87, 40, {67, 0, 188, 255}}, {91, 67, {1, 0, 254, 255}}, {8, 8, {0, 255, 0, 255}}, {35, 35, {255, 0, 255, 255}}, {21, 8, {37, 218, 37, 255}}, {64, 8, {0, 255, 0, 255}}, {91, 35, {255, 0, 255, 255}}, {35, 91, {255, 0, 255, 255}}, {16, 16, {10, 20, 30, 255}}, {27, 27, {240, 230, 220, 255}}, {21, 22, {125, 125, 125, 255}}, {72, 16, {10, 20, 30, 255}}}},
    {0, 90, {{8, 40, {156, 0, 99, 255}}, {44, 8, {253, 0, 2, 255}}, {43, 91, {2, 0, 253, 255}}, {61, 50, {126, 0, 129, 255}}, {87, 40, {156, 0, 99, 255}}, {91, 67, {74, 0, 181, 255}}, {8, 8, {5, 250, 5, 255}}, {35, 8, {5, 250, 5, 255}}, {35, 35, {250, 5, 250, 255}}, {21, 8, {5, 250, 5, 255}}, {64, 8, {5, 250, 5, 255}}, {91, 35, {250, 5, 250, 255}}, {35, 91, {250, 5, 250, 255}}, {16, 16, {20, 29, 38, 255}}, {27, 27, {230, 221, 212, 255}}, {21, 22, {135, 134, 133, 255}}, {72, 16, {20, 29, 38, 255}}}},
    {0, 135, {{8, 40, {59, 0, 196, 255}}, {44, 8, {205, 0, 50, 255}}, {43, 91, {24, 0, 231, 255}}, {61, 50, {151, 0, 104, 255}}, {87, 40, {228, 0, 27, 255}}, {91, 67, {179, 0, 76, 255}}, {35, 8, {0, 255, 0, 255}}, {21, 8, {44, 211, 44, 255}}, {16, 16, {125, 125, 125, 255}}, {27, 27, {125, 125, 125, 255}}, {21, 22, {139, 137, 136, 255}}, {72, 16, {125, 125, 125, 255}}}},
    {0, 200, {{8, 40, {0, 0, 255, 255}}, {44, 8, {69, 0, 186, 255}}, {43, 91, {152, 0, 103, 255}}, {61, 50, {161, 0, 94, 255}}, {87, 40, {225, 0, 30, 255}}, {91, 67, {255, 0, 0, 255}}, {8, 8, {255, 0, 255, 255}}, {35, 8, {54, 201, 54, 255}}, {35, 35, {0, 255, 0, 255}}, {21, 8, {174, 81, 174, 255}}, {64, 8, {255, 0, 255, 255}}, {91, 35, {0, 255, 0, 255}}, {35, 91, {0, 255, 0, 255}}, {16, 16, {240, 230, 220, 255}}, {27, 27, {10, 20, 30, 255}}, {21, 22, {131, 130, 130, 255}}, {72, 16, {240, 230, 220, 255}}}}
};

TEST(PixelsGradients, DotsRingsAndCentres) {
    for (const GradientCase &c : ELEMENT_GRADIENTS) {
        qr_init();
        qr_set_dot_gradient(c.type, 255, 0, 0, 0, 0, 255, c.angle);
        qr_set_corner_square_gradient(c.type, 0, 255, 0, 255, 0, 255, c.angle);
        qr_set_corner_dot_gradient(c.type, 10, 20, 30, 240, 230, 220, c.angle);
        expect_pixels(encode("HELLO", 0, 4, 2), c.pixels,
                      "type " + std::to_string(c.type) + " angle " + std::to_string(c.angle));
    }
}

// A gradient on a rounded dot: the ramp alpha and the gradient colour meet
// in one blend. Module (10, 13) is lone (a circle), (8, 13) rounds its right half.
TEST(PixelsGradients, GradientColourWithRampAlpha) {
    qr_init();
    qr_set_dot_style(1);
    qr_set_background_color(200, 100, 50, 255);
    qr_set_dot_gradient(0, 0, 0, 0, 250, 250, 250, 30.0f);
    // symbol area at (4, 4), 84 pixels
    const std::vector<Px> pixels = {
        {56, 44, {181, 119, 88, 255}},  // (10, 13) top-left corner pixel, alpha 97
        {57, 45, {154, 154, 154, 255}},  // inside the circle, opaque
        {59, 44, {184, 122, 91, 255}},   // top-right corner pixel, alpha 97
        {59, 36, {179, 117, 87, 255}},   // (8, 13) right half, corner pixel
        {56, 36, {138, 138, 138, 255}},  // its square left half
    };
    expect_pixels(encode("HELLO", 0, 4, 1), pixels, "rounded gradient");
}

// Background gradients over the whole canvas (module size 3, quiet zone 3
// modules: an 81-pixel canvas), black to white, with solid (200, 0, 0) dots.

const GradientCase BACKGROUND_GRADIENTS[] = {
    {0, 0, {{0, 0, {2, 2, 2, 255}}, {80, 0, {253, 253, 253, 255}}, {0, 80, {2, 2, 2, 255}}, {80, 80, {253, 253, 253, 255}}, {40, 40, {200, 0, 0, 255}}, {17, 40, {55, 55, 55, 255}}, {40, 17, {128, 128, 128, 255}}, {13, 13, {42, 42, 42, 255}}}},
    {1, 0, {{0, 0, {255, 255, 255, 255}}, {80, 0, {255, 255, 255, 255}}, {0, 80, {255, 255, 255, 255}}, {80, 80, {255, 255, 255, 255}}, {40, 40, {200, 0, 0, 255}}, {17, 40, {145, 145, 145, 255}}, {40, 17, {145, 145, 145, 255}}, {13, 13, {240, 240, 240, 255}}}},
    {0, 45, {{0, 0, {0, 0, 0, 255}}, {80, 80, {255, 255, 255, 255}}, {40, 40, {200, 0, 0, 255}}, {17, 40, {76, 76, 76, 255}}, {40, 17, {76, 76, 76, 255}}, {13, 13, {7, 7, 7, 255}}}},
    {0, 90, {{0, 0, {2, 2, 2, 255}}, {80, 0, {2, 2, 2, 255}}, {0, 80, {253, 253, 253, 255}}, {80, 80, {253, 253, 253, 255}}, {40, 40, {200, 0, 0, 255}}, {17, 40, {128, 128, 128, 255}}, {40, 17, {55, 55, 55, 255}}, {13, 13, {43, 43, 43, 255}}}},
    {0, 135, {{80, 0, {0, 0, 0, 255}}, {0, 80, {255, 255, 255, 255}}, {40, 40, {200, 0, 0, 255}}, {17, 40, {179, 179, 179, 255}}, {40, 17, {76, 76, 76, 255}}}},
    {0, 200, {{0, 0, {255, 255, 255, 255}}, {80, 0, {52, 52, 52, 255}}, {0, 80, {203, 203, 203, 255}}, {80, 80, {0, 0, 0, 255}}, {40, 40, {200, 0, 0, 255}}, {17, 40, {196, 196, 196, 255}}, {40, 17, {152, 152, 152, 255}}, {13, 13, {236, 236, 236, 255}}}}
};

TEST(PixelsGradients, Background) {
    for (const GradientCase &c : BACKGROUND_GRADIENTS) {
        qr_init();
        qr_set_background_gradient(c.type, 0, 0, 0, 255, 255, 255, c.angle);
        qr_set_dot_color(200, 0, 0);
        expect_pixels(encode("HELLO", 0, 3, 3), c.pixels,
                      "type " + std::to_string(c.type) + " angle " + std::to_string(c.angle));
    }
}

// ---------------------------------------------------------------------------
// Background opacity. Leaf dots (250, 250, 0), circle ring (0, 0, 200),
// circle centre (200, 0, 0) on (30, 60, 90) at alpha 0 and 128; module size 3,
// quiet zone 1 module. Ramp samples blend onto the half-transparent background
// or stand alone on the transparent one.

struct AlphaCase {
    int alpha;
    std::vector<Px> pixels;
};

const AlphaCase ALPHA_CASES[] = {
    {0, {{0, 0, {0, 0, 0, 0}}, {25, 25, {0, 0, 0, 0}}, {42, 33, {250, 250, 0, 149}}, {44, 33, {250, 250, 0, 255}}, {43, 34, {250, 250, 0, 255}}, {9, 3, {0, 0, 200, 59}}, {11, 9, {200, 0, 0, 135}}, {12, 12, {200, 0, 0, 255}}, {11, 11, {200, 0, 0, 255}}, {9, 9, {0, 0, 0, 0}}, {13, 4, {0, 0, 200, 255}}}},
    {128, {{0, 0, {30, 60, 90, 128}}, {25, 25, {30, 60, 90, 128}}, {42, 33, {192, 200, 24, 202}}, {44, 33, {250, 250, 0, 255}}, {43, 34, {250, 250, 0, 255}}, {9, 3, {19, 38, 131, 157}}, {11, 9, {148, 19, 28, 195}}, {12, 12, {200, 0, 0, 255}}, {11, 11, {200, 0, 0, 255}}, {9, 9, {30, 60, 90, 128}}, {13, 4, {0, 0, 200, 255}}}}
};

TEST(PixelsBackground, Opacity) {
    for (const AlphaCase &c : ALPHA_CASES) {
        qr_init();
        qr_set_dot_style(3);
        qr_set_corner_square_style(1);
        qr_set_corner_dot_style(1);
        qr_set_background_color(30, 60, 90, c.alpha);
        qr_set_dot_color(250, 250, 0);
        qr_set_corner_square_color(0, 0, 200);
        qr_set_corner_dot_color(200, 0, 0);
        expect_pixels(encode("HELLO", 0, 3, 1), c.pixels, "alpha " + std::to_string(c.alpha));
    }
}

// A background gradient sets the opacity back to full.
TEST(PixelsBackground, GradientAfterHalfOpacityIsOpaque) {
    qr_init();
    qr_set_background_color(30, 60, 90, 128);
    qr_set_background_gradient(0, 0, 0, 0, 255, 255, 255, 0.0f);
    Image img = encode("HELLO", 0, 2, 1);  // 46 pixels
    expect_pixels(img, {{0, 0, {3, 3, 3, 255}}, {45, 45, {252, 252, 252, 255}}}, "gradient");
}

// ---------------------------------------------------------------------------
// Logo. The logo is a small PNG made here: pixel (i, j) has the colour
// ((37i + 11j) & 255, (5i + 90j) & 255, (7ij + 40) & 255) and alpha 255, 0
// or a value between, by (i + j) mod 3. The symbol is encoded at level H while
// a logo is set (the pixels outside the plate come from that symbol).
// Background kinds: 0 white, 1 linear (255,0,0)->(0,255,0) at 30 degrees,
// 2 radial with the same stops, 3 (1, 2, 3) at alpha 0, 4 (100, 2, 3) at 128.

std::string make_logo(const vqr_test::TempDir &dir, int w, int h) {
    std::vector<unsigned char> px(size_t(w) * size_t(h) * 4);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            unsigned char *p = &px[(size_t(j) * size_t(w) + size_t(i)) * 4];
            p[0] = (unsigned char)((i * 37 + j * 11) & 255);
            p[1] = (unsigned char)((i * 5 + j * 90) & 255);
            p[2] = (unsigned char)((i * j * 7 + 40) & 255);
            int k = (i + j) % 3;
            p[3] = (unsigned char)(k == 0 ? 255 : k == 1 ? 0 : 60 + (i * 10 + j * 3) % 150);
        }
    }
    std::string path = dir.file("logo_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4), 0);
    return path;
}

struct LogoCase {
    const char *name;
    int w, h;
    float ratio;
    int padding, module_size, margin, background;
    std::vector<Px> pixels;
};

const LogoCase LOGO_CASES[] = {
    // side 100 box 25 inner 21 dw 21 dh 21 p0 37 lx 39 ly 39
    {"square pad 2", 10, 10, 0.3f, 2, 4, 2, 0,
     {{37, 37, {255, 255, 255, 255}}, {61, 61, {255, 255, 255, 255}}, {61, 37, {255, 255, 255, 255}}, {36, 37, {255, 255, 255, 255}}, {37, 62, {255, 255, 255, 255}}, {39, 39, {0, 0, 40, 255}}, {59, 59, {176, 87, 95, 255}}, {45, 49, {226, 234, 219, 255}}, {46, 49, {216, 222, 203, 255}}, {47, 49, {208, 207, 188, 255}}, {48, 49, {225, 213, 206, 255}}}},
    // side 100 box 34 inner 32 dw 32 dh 16 p0 33 lx 34 ly 42
    {"wide", 20, 10, 0.4f, 1, 4, 2, 0,
     {{33, 33, {255, 255, 255, 255}}, {66, 66, {255, 255, 255, 255}}, {66, 33, {255, 255, 255, 255}}, {32, 33, {0, 0, 0, 255}}, {33, 67, {0, 0, 0, 255}}, {34, 42, {0, 0, 40, 255}}, {65, 57, {254, 255, 255, 255}}, {44, 49, {179, 227, 239, 255}}, {45, 49, {118, 200, 197, 255}}, {46, 49, {130, 201, 146, 255}}, {47, 49, {162, 211, 127, 255}}}},
    // side 115 box 42 inner 42 dw 20 dh 42 p0 36 lx 47 ly 36
    {"tall", 7, 15, 0.4f, 0, 5, 1, 0,
     {{36, 36, {255, 255, 255, 255}}, {77, 77, {255, 255, 255, 255}}, {77, 36, {255, 255, 255, 255}}, {35, 36, {0, 0, 0, 255}}, {36, 78, {0, 0, 0, 255}}, {47, 36, {0, 0, 40, 255}}, {66, 77, {169, 99, 167, 255}}, {53, 56, {183, 171, 175, 255}}, {54, 56, {216, 204, 214, 255}}, {55, 56, {242, 236, 242, 255}}, {56, 56, {245, 237, 245, 255}}}},
    // side 63 box 32 inner 32 dw 32 dh 32 p0 15 lx 15 ly 15
    {"one pixel", 1, 1, 0.5f, 0, 3, 0, 0,
     {{15, 15, {0, 0, 40, 255}}, {46, 46, {0, 0, 40, 255}}, {46, 15, {0, 0, 40, 255}}, {14, 15, {255, 255, 255, 255}}, {15, 47, {255, 255, 255, 255}}, {15, 15, {0, 0, 40, 255}}, {46, 46, {0, 0, 40, 255}}, {25, 30, {0, 0, 40, 255}}, {26, 30, {0, 0, 40, 255}}, {27, 30, {0, 0, 40, 255}}, {28, 30, {0, 0, 40, 255}}}},
    // side 69 box 32 inner 26 dw 5 dh 26 p0 18 lx 32 ly 21
    {"one column", 1, 5, 0.5f, 3, 3, 1, 0,
     {{18, 18, {255, 255, 255, 255}}, {49, 49, {255, 255, 255, 255}}, {49, 18, {255, 255, 255, 255}}, {17, 18, {255, 255, 255, 255}}, {18, 50, {255, 255, 255, 255}}, {32, 21, {0, 0, 40, 255}}, {36, 46, {255, 255, 255, 255}}, {33, 33, {143, 194, 150, 255}}, {34, 33, {143, 194, 150, 255}}, {35, 33, {143, 194, 150, 255}}, {36, 33, {143, 194, 150, 255}}}},
    // side 69 box 32 inner 26 dw 26 dh 4 p0 18 lx 21 ly 32
    {"one row", 6, 1, 0.5f, 3, 3, 1, 0,
     {{18, 18, {255, 255, 255, 255}}, {49, 49, {255, 255, 255, 255}}, {49, 18, {255, 255, 255, 255}}, {17, 18, {255, 255, 255, 255}}, {18, 50, {255, 255, 255, 255}}, {21, 32, {0, 0, 40, 255}}, {46, 35, {225, 156, 162, 255}}, {29, 33, {205, 189, 198, 255}}, {30, 33, {190, 166, 177, 255}}, {31, 33, {166, 127, 142, 255}}, {32, 33, {145, 90, 108, 255}}}},
    // side 69 box 16 inner 8 dw 8 dh 8 p0 26 lx 30 ly 30
    {"padding too large", 12, 12, 0.25f, 100, 3, 1, 0,
     {{26, 26, {255, 255, 255, 255}}, {41, 41, {255, 255, 255, 255}}, {41, 26, {255, 255, 255, 255}}, {25, 26, {255, 255, 255, 255}}, {26, 42, {255, 255, 255, 255}}, {30, 30, {0, 0, 40, 255}}, {37, 37, {162, 150, 154, 255}}, {32, 33, {235, 236, 230, 255}}, {33, 33, {231, 204, 210, 255}}, {34, 33, {191, 235, 248, 255}}, {35, 33, {137, 212, 146, 255}}}},
    // side 46 box 13 inner 13 dw 20 dh 15 p0 16 lx 13 ly 15
    {"huge", 400, 300, 0.3f, 0, 2, 1, 0,
     {{16, 16, {199, 159, 252, 255}}, {28, 28, {213, 189, 253, 255}}, {28, 16, {161, 242, 161, 255}}, {15, 16, {164, 208, 8, 255}}, {16, 29, {255, 255, 255, 255}}, {13, 15, {0, 0, 40, 255}}, {32, 29, {244, 220, 136, 255}}, {19, 22, {140, 177, 171, 255}}, {20, 22, {255, 255, 255, 255}}, {21, 22, {36, 88, 168, 255}}, {22, 22, {81, 208, 115, 255}}}},
    // side 100 box 29 inner 25 dw 25 dh 25 p0 35 lx 37 ly 37
    {"linear background", 9, 9, 0.35f, 2, 4, 2, 1,
     {{35, 35, {178, 77, 0, 255}}, {63, 63, {80, 175, 0, 255}}, {63, 35, {116, 139, 0, 255}}, {34, 35, {0, 0, 0, 255}}, {35, 64, {0, 0, 0, 255}}, {37, 37, {0, 0, 40, 255}}, {61, 61, {87, 168, 1, 255}}, {45, 49, {141, 123, 25, 255}}, {46, 49, {144, 126, 34, 255}}, {47, 49, {154, 134, 63, 255}}, {48, 49, {169, 141, 96, 255}}}},
    // side 100 box 29 inner 25 dw 25 dh 25 p0 35 lx 37 ly 37
    {"radial background", 9, 9, 0.35f, 2, 4, 2, 2,
     {{35, 35, {150, 105, 0, 255}}, {63, 63, {158, 97, 0, 255}}, {63, 35, {154, 101, 0, 255}}, {34, 35, {0, 0, 0, 255}}, {35, 64, {0, 0, 0, 255}}, {37, 37, {0, 0, 40, 255}}, {61, 61, {172, 84, 1, 255}}, {45, 49, {217, 47, 25, 255}}, {46, 49, {220, 50, 34, 255}}, {47, 49, {216, 71, 63, 255}}, {48, 49, {215, 95, 96, 255}}}},
    // side 100 box 29 inner 25 dw 25 dh 25 p0 35 lx 37 ly 37
    {"transparent background", 9, 9, 0.35f, 2, 4, 2, 3,
     {{35, 35, {1, 2, 3, 0}}, {63, 63, {1, 2, 3, 0}}, {63, 35, {1, 2, 3, 0}}, {34, 35, {0, 0, 0, 255}}, {35, 64, {0, 0, 0, 255}}, {37, 37, {0, 0, 40, 255}}, {61, 61, {128, 248, 232, 1}}, {45, 49, {154, 147, 127, 50}}, {46, 49, {167, 149, 138, 63}}, {47, 49, {181, 151, 149, 108}}, {48, 49, {194, 153, 160, 153}}}},
    // side 100 box 42 inner 42 dw 42 dh 42 p0 29 lx 29 ly 29
    {"half background, clamped", 9, 9, 0.8f, -3, 4, 2, 4,
     {{29, 29, {0, 0, 40, 255}}, {70, 70, {100, 4, 5, 128}}, {70, 29, {58, 29, 29, 198}}, {28, 29, {100, 2, 3, 128}}, {29, 71, {100, 2, 3, 128}}, {29, 29, {0, 0, 40, 255}}, {70, 70, {100, 4, 5, 128}}, {42, 49, {120, 58, 51, 159}}, {43, 49, {112, 32, 30, 143}}, {44, 49, {124, 54, 51, 156}}, {45, 49, {136, 73, 72, 169}}}},
    // side 46 box 13 inner 13 dw 50 dh 2 p0 16 lx -2 ly 22
    {"cut off", 1000, 40, 0.3f, 0, 2, 1, 0,
     {{16, 16, {255, 255, 255, 255}}, {28, 28, {255, 255, 255, 255}}, {28, 16, {255, 255, 255, 255}}, {15, 16, {255, 255, 255, 255}}, {16, 29, {255, 255, 255, 255}}, {0, 22, {255, 255, 255, 255}}, {45, 23, {184, 100, 56, 255}}, {15, 22, {0, 0, 0, 255}}, {16, 22, {8, 8, 40, 255}}, {17, 22, {247, 192, 162, 255}}, {18, 22, {255, 255, 255, 255}}}},
};

TEST(PixelsLogo, PlateAndResampledLogo) {
    vqr_test::TempDir dir;
    for (const LogoCase &c : LOGO_CASES) {
        std::string path = make_logo(dir, c.w, c.h);
        qr_init();
        switch (c.background) {
            case 1: qr_set_background_gradient(0, 255, 0, 0, 0, 255, 0, 30.0f); break;
            case 2: qr_set_background_gradient(1, 255, 0, 0, 0, 255, 0, 30.0f); break;
            case 3: qr_set_background_color(1, 2, 3, 0); break;
            case 4: qr_set_background_color(100, 2, 3, 128); break;
            default: break;
        }
        qr_set_logo(path.c_str(), c.ratio, c.padding);
        expect_pixels(encode("HELLO", 0, c.module_size, c.margin), c.pixels, c.name);
    }
}

// ---------------------------------------------------------------------------
// The style as it is at load, before any call: all zero. A fresh copy of the
// shared library is loaded so that no earlier test has touched its style.

TEST(PixelsUntouchedStyle, BlackModulesOnTransparentPixels) {
    void *lib = dlopen(VQR_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using encode_fn = unsigned char *(*)(const char *, int, int, int, int *);
    using free_fn = void (*)(void *);
    auto enc = reinterpret_cast<encode_fn>(dlsym(lib, "qr_encode_to_memory"));
    auto fre = reinterpret_cast<free_fn>(dlsym(lib, "qr_free_buffer"));
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(fre, nullptr);
    int len = 0;
    unsigned char *png = enc("HELLO", 0, 2, 1, &len);
    ASSERT_NE(png, nullptr);
    Image img = vqr_test::load_image(png, size_t(len));
    fre(png);
    ASSERT_EQ(img.width, 46);
    int wrong = 0;
    for (int y = 0; y < 46; ++y) {
        for (int x = 0; x < 46; ++x) {
            int row = y / 2 - 1, col = x / 2 - 1;
            bool dark = row >= 0 && col >= 0 && row < 21 && col < 21 && HELLO[row][col] == '#';
            const unsigned char *p = img.px(x, y);
            bool ok = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == (dark ? 255 : 0);
            if (!ok && wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << rgba_str(p);
        }
    }
    EXPECT_EQ(wrong, 0);
    dlclose(lib);
}

// ---------------------------------------------------------------------------
// Failures of the raster entry points, through the exported functions.

TEST(PixelsFailures, MemoryEntryPoint) {
    struct Case {
        const char *text;
        int module_size;
        const char *message;
    };
    const std::string too_long(3000, 'a');
    const Case cases[] = {
        {nullptr, 4, "qr_encode: NULL argument"},
        {"", 4, "qr_encode: empty text"},
        {too_long.c_str(), 4, "qr_encode: text too long to fit in any QR version (max 40)"},
        // far beyond any memory, and beyond 32-bit pixel arithmetic
        {"HELLO", 100000, "qr_encode: canvas allocation failed"},
        {"HELLO", 200000000, "qr_encode: canvas allocation failed"},
    };
    for (const Case &c : cases) {
        qr_init();
        int len = -7;
        unsigned char *png = qr_encode_to_memory(c.text, 0, c.module_size, 0, &len);
        EXPECT_EQ(png, nullptr) << c.message;
        EXPECT_EQ(len, -7) << "out_len written on failure: " << c.message;
        EXPECT_STREQ(qr_last_error(), c.message);
        qr_free_buffer(png);
    }
    qr_init();
    unsigned char *png = qr_encode_to_memory("HELLO", 1, 4, 2, nullptr);
    EXPECT_NE(png, nullptr);
    qr_free_buffer(png);
    qr_free_buffer(nullptr);
}

TEST(PixelsFailures, FileEntryPoint) {
    vqr_test::TempDir dir;
    const std::string existing = dir.file("old.png");
    const std::string missing_dir = dir.file("no/such/dir.png");
    const std::string too_long(3000, 'a');
    vqr_test::write_file(existing, "old content");
    struct Case {
        const char *text;
        const char *path;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, nullptr, "qr_encode_to_file: NULL output path"},
        {"HELLO", nullptr, "qr_encode_to_file: NULL output path"},
        {nullptr, existing.c_str(), "qr_encode: NULL argument"},
        {"", existing.c_str(), "qr_encode: empty text"},
        {too_long.c_str(), existing.c_str(), "qr_encode: text too long to fit in any QR version (max 40)"},
        {"HELLO", missing_dir.c_str(), "qr_encode_to_file: cannot open output path for writing"},
    };
    for (const Case &c : cases) {
        qr_init();
        EXPECT_EQ(qr_encode_to_file(c.text, c.path, 0, 4, 2), -1) << c.message;
        EXPECT_STREQ(qr_last_error(), c.message);
    }
    EXPECT_EQ(vqr_test::read_file(existing), "old content");
    EXPECT_FALSE(vqr_test::file_exists(missing_dir));

    // A device that takes no bytes: the failure is reported, small or large.
    if (vqr_test::file_exists("/dev/full")) {
        for (int m : {1, 40}) {
            qr_init();
            EXPECT_EQ(qr_encode_to_file("HELLO", "/dev/full", 0, m, 4), -1) << m;
            EXPECT_STREQ(qr_last_error(), "qr_encode_to_file: short write");
        }
    }

    // A success writes exactly the bytes that the memory entry point returns.
    qr_init();
    const std::string out = dir.file("out.png");
    ASSERT_EQ(qr_encode_to_file("HELLO", out.c_str(), 0, 3, 1), 1);
    int len = 0;
    unsigned char *png = qr_encode_to_memory("HELLO", 0, 3, 1, &len);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(vqr_test::read_file(out), std::string(reinterpret_cast<char *>(png), size_t(len)));
    qr_free_buffer(png);
}

TEST(PixelsFailures, UnreadableLogoFailsEveryRasterEncode) {
    vqr_test::TempDir dir;
    const std::string not_image = dir.file("logo.txt");
    vqr_test::write_file(not_image, "this is not an image");
    for (const std::string &path : {dir.file("missing.png"), not_image}) {
        qr_init();
        qr_set_logo(path.c_str(), 0.3f, 2);
        int len = -7;
        EXPECT_EQ(qr_encode_to_memory("HELLO", 0, 4, 2, &len), nullptr);
        EXPECT_EQ(len, -7);
        EXPECT_STREQ(qr_last_error(), "qr_png_read_file: stbi_load failed (not a valid PNG?)");
        const std::string out = dir.file("out.png");
        EXPECT_EQ(qr_encode_to_file("HELLO", out.c_str(), 0, 4, 2), -1);
        EXPECT_FALSE(vqr_test::file_exists(out));
        EXPECT_EQ(qr_get_version("HELLO", 0), 1);
    }
}

}  // namespace
