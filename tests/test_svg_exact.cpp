// Whole SVG documents, byte for byte, for styles with solid element fills and
// a solid or gradient background. The expected text is assembled here from the
// module matrix with a figure choice and figure texts of this file's own (the
// library's select_dot_figure is not used), so a wrong neighbour rule, figure,
// number format, order of pieces or clamp shows up as the first differing byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "svg_fixtures.h"
#include "test_support.h"

namespace {

using vqr_test::HELLO_L;

// The text of the lone "right neighbour only" rounded end is the builder's own
// choice within a fixed outline (from (1,1) left to (0.5,1), a clockwise arc of
// radius 0.5 through (0,0.5) to (0.5,0), right to (1,0), closed); the expected
// document carries this mark there and the comparison accepts those forms.
const char V1_MARK = '\x01';
const std::regex V1_FORMS(
    "M 1 1 H 0\\.50 (A 0\\.50 0\\.50 0 0 1 0(\\.00)? 0\\.50 )?"
    "A 0\\.50 0\\.50 0 [01] 1 0\\.50 0(\\.00)? (H 1|L 1 0(\\.00)?) Z");

enum Fig {
    F_SQUARE, F_CIRCLE, F_LEAF,
    F_RC_TL, F_RC_TR, F_RC_BL, F_RC_BR,  // rounded corner, by the rounded quadrant
    F_END_UP, F_END_RIGHT, F_END_DOWN, F_END_LEFT,  // rounded end, by the neighbour's side
    F_QD_TL, F_QD_TR, F_QD_BR, F_QD_BL,  // quarter disc of radius 1, by its centre corner
};

// The element text after "<path" / "<circle" and the placement attribute.
std::string figure_tail(Fig f) {
    switch (f) {
    case F_SQUARE: return " d=\"M 0 0 H 1 V 1 H 0 Z\"/>";
    case F_CIRCLE: return " cx=\"0.5\" cy=\"0.5\" r=\"0.50\"/>";
    case F_LEAF:
        return " d=\"M 0.5 0 H 1 V 0.5 A 0.5 0.5 0 0 1 0.5 1 H 0 V 0.5 A 0.5 0.5 0 0 1 0.5 0 Z\"/>";
    case F_RC_TL: return " d=\"M 0.50 0 H 1 V 1 H 0 V 0.50 A 0.50 0.50 0 0 1 0.50 0 Z\"/>";
    case F_RC_TR: return " d=\"M 0 0 H 0.50 A 0.50 0.50 0 0 1 1 0.50 V 1 H 0 Z\"/>";
    case F_RC_BL: return " d=\"M 0 0 H 1 V 1 H 0.50 A 0.50 0.50 0 0 1 0 0.50 Z\"/>";
    case F_RC_BR: return " d=\"M 0 0 H 1 V 0.50 A 0.50 0.50 0 0 1 0.50 1 H 0 Z\"/>";
    case F_END_UP: return " d=\"M 0 0 H 1 V 0.50 A 0.50 0.50 0 0 1 0 0.50 Z\"/>";
    case F_END_RIGHT: return std::string(" d=\"") + V1_MARK + "\"/>";
    case F_END_DOWN: return " d=\"M 0 1 V 0.50 A 0.50 0.50 0 0 1 1 0.50 V 1 Z\"/>";
    case F_END_LEFT: return " d=\"M 0 0 H 0.50 A 0.50 0.50 0 0 1 0.50 1 H 0 Z\"/>";
    case F_QD_TL: return " d=\"M 0 0 L 1.00 0 A 1.00 1.00 0 0 1 0 1.00 Z\"/>";
    case F_QD_TR: return " d=\"M 1.00 0 V 1.00 A 1.00 1.00 0 0 1 0 0 Z\"/>";
    case F_QD_BR: return " d=\"M 1.00 1.00 H 0 A 1.00 1.00 0 0 1 1.00 0 Z\"/>";
    case F_QD_BL: return " d=\"M 0 1.00 V 0 A 1.00 1.00 0 0 1 1.00 1.00 Z\"/>";
    }
    return "?";
}

constexpr int L = 1, U = 2, R = 4, D = 8;

// The figure of a dark module from its dot style and dark-neighbour mask.
Fig choose(int style, int m) {
    const int count = (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1) + ((m >> 3) & 1);
    const bool straight = (m & (L | R)) == (L | R) || (m & (U | D)) == (U | D);
    const bool back = (m & (L | U)) != 0, fwd = (m & (R | D)) != 0;
    switch (style) {
    case 1:
        if (m == 0) return F_CIRCLE;
        if (count >= 3 || straight) return F_SQUARE;
        switch (m) {
        case U | L: return F_RC_BR;
        case U | R: return F_RC_BL;
        case D | L: return F_RC_TR;
        case D | R: return F_RC_TL;
        case U: return F_END_UP;
        case R: return F_END_RIGHT;
        case D: return F_END_DOWN;
        default: return F_END_LEFT;
        }
    case 2: return F_CIRCLE;
    case 3:
        if (m == 0) return F_LEAF;
        if (fwd && !back) return F_RC_TL;
        if (back && !fwd) return F_RC_BR;
        return F_SQUARE;
    case 4:
        if (m == 0) return F_LEAF;
        if (fwd && !back) return F_QD_BR;
        if (back && !fwd) return F_QD_TL;
        return F_SQUARE;
    case 5:
        if (m == 0) return F_CIRCLE;
        if (count >= 3 || straight) return F_SQUARE;
        switch (m) {
        case U | L: case U: return F_QD_TL;
        case U | R: case R: return F_QD_TR;
        case D | R: case D: return F_QD_BR;
        default: return F_QD_BL;
        }
    default: return F_SQUARE;
    }
}

using vqr_test::RING_PATHS;

using vqr_test::CENTRES;

struct Doc {
    int scale, quiet, side;  // the geometry the case expects, written out by hand
    int dot_style, ring_style, centre_style;
    std::string dot_fill, ring_fill, centre_fill;  // e.g. "#000000"
    std::string defs;                              // between <defs> and </defs>
    std::string background;                        // the background element, or ""
};

std::string placement(const std::string &fill, int x, int y, int scale) {
    return " fill=\"" + fill + "\" transform=\"translate(" + std::to_string(x) + " " +
           std::to_string(y) + ") scale(" + std::to_string(scale) + ")\"";
}

std::string expected_document(const Doc &d, const std::vector<unsigned char> &m, int n) {
    const std::string s = std::to_string(d.side);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
                      s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s + " " + s + "\">";
    out += "<defs>" + d.defs + "</defs>" + d.background;
    auto dark = [&](int r, int c) { return r >= 0 && c >= 0 && r < n && c < n && m[r * n + c]; };
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            if (!dark(r, c)) continue;
            if ((r <= 6 && c <= 6) || (r <= 6 && c >= n - 7) || (r >= n - 7 && c <= 6)) continue;
            const int mask = (dark(r, c - 1) ? L : 0) | (dark(r - 1, c) ? U : 0) |
                             (dark(r, c + 1) ? R : 0) | (dark(r + 1, c) ? D : 0);
            const Fig f = choose(d.dot_style, mask);
            out += f == F_CIRCLE ? "<circle" : "<path";
            out += placement(d.dot_fill, d.quiet + c * d.scale, d.quiet + r * d.scale, d.scale);
            out += figure_tail(f);
        }
    const int corners[3][2] = {{0, 0}, {n - 7, 0}, {0, n - 7}};  // column, row
    for (const auto &k : corners) {
        const int x = d.quiet + k[0] * d.scale, y = d.quiet + k[1] * d.scale;
        out += "<path" + placement(d.ring_fill, x, y, d.scale) + " fill-rule=\"evenodd\" d=\"" +
               RING_PATHS[d.ring_style] + "\"/>";
        out += std::string("<") + CENTRES[d.centre_style][0] +
               placement(d.centre_fill, x + 2 * d.scale, y + 2 * d.scale, d.scale) +
               CENTRES[d.centre_style][1];
    }
    return out + "</svg>";
}

// "" when actual is the expected document (with the rounded-end mark matched
// by one of its accepted forms, the same form every time), else where and how
// they part.
std::string compare(const std::string &expected, const std::string &actual) {
    size_t e = 0, a = 0;
    std::string v1_seen;
    auto diff = [&](size_t ai, size_t ei) {
        const size_t from = ai > 60 ? ai - 60 : 0;
        return "documents part at byte " + std::to_string(ai) + "\n  expected: ..." +
               expected.substr(ei > 60 ? ei - 60 : 0, 160) + "\n  actual:   ..." +
               actual.substr(from, 160);
    };
    while (e < expected.size()) {
        if (expected[e] == V1_MARK) {
            const size_t end = actual.find('"', a);
            if (end == std::string::npos) return diff(a, e);
            const std::string path = actual.substr(a, end - a);
            if (!std::regex_match(path, V1_FORMS)) return "rounded end text not accepted: " + path;
            if (!v1_seen.empty() && path != v1_seen) return "rounded end text varies: " + path;
            v1_seen = path;
            a = end;
            ++e;
            continue;
        }
        if (a >= actual.size() || actual[a] != expected[e]) return diff(a, e);
        ++a;
        ++e;
    }
    if (a != actual.size()) return diff(a, e);
    return "";
}

std::vector<unsigned char> matrix_of(const char *text, int ecc, int *n) {
    std::vector<unsigned char> m(QR_MATRIX_BYTES);
    if (qr_encode_matrix(text, ecc, m.data(), n) != 1) return {};
    return m;
}

struct Case {
    const char *name;
    const char *text;
    int ecc, module_size, margin;
    std::function<void()> style;
    Doc doc;
};

const std::string RADIAL_75 =
    "<radialGradient id=\"g0\" gradientUnits=\"userSpaceOnUse\" cx=\"37.00\" cy=\"37.00\" "
    "r=\"37.50\"><stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" "
    "stop-color=\"#0000ff\"/></radialGradient>";
const std::string BG_URL_75 = "<rect x=\"0\" y=\"0\" width=\"75\" height=\"75\" fill=\"url(#g0)\"/>";

const Case CASES[] = {
    {"RoundedSolidSoftRingsHalfOpaque", "HELLO", 0, 2, 1,
     [] {
         qr_set_dot_style(1);
         qr_set_dot_color(0x12, 0x34, 0x56);
         qr_set_corner_square_style(5);
         qr_set_corner_square_color(200, 10, 0);
         qr_set_corner_dot_style(2);
         qr_set_corner_dot_color(0, 128, 255);
         qr_set_background_color(250, 240, 230, 128);
     },
     {2, 2, 46, 1, 5, 2, "#123456", "#c80a00", "#0080ff", "",
      "<rect x=\"0\" y=\"0\" width=\"46\" height=\"46\" fill=\"#faf0e6\" fill-opacity=\"0.5020\"/>"}},
    {"CirclesOnRadialBackground", "VQR-2", 3, 3, 2,
     [] {
         qr_set_dot_style(2);
         qr_set_corner_square_style(1);
         qr_set_corner_dot_style(1);
         qr_set_background_gradient(1, 255, 0, 0, 0, 0, 255, 30.0f);
     },
     {3, 6, 75, 2, 1, 1, "#000000", "#000000", "#000000", RADIAL_75, BG_URL_75}},
    {"RoundedLargeOnLinearBackgroundAt45", "HELLO", 0, 3, 2,
     [] {
         qr_set_dot_style(5);
         qr_set_corner_square_style(3);
         qr_set_background_color(9, 9, 9, 1);  // replaced by the gradient, alpha back to 255
         qr_set_background_gradient(0, 1, 2, 3, 250, 251, 252, 45.0f);
     },
     {3, 6, 75, 5, 3, 0, "#000000", "#000000", "#000000",
      "<linearGradient id=\"g0\" gradientUnits=\"userSpaceOnUse\" x1=\"10.48\" y1=\"10.48\" "
      "x2=\"63.52\" y2=\"63.52\"><stop offset=\"0\" stop-color=\"#010203\"/><stop offset=\"1\" "
      "stop-color=\"#fafbfc\"/></linearGradient>",
      BG_URL_75}},
    {"LeafOnLinearBackgroundAt90", "HELLO", 0, 3, 2,
     [] {
         qr_set_dot_style(3);
         qr_set_corner_square_style(4);
         qr_set_corner_dot_style(2);
         qr_set_background_gradient(7, 0, 0, 0, 255, 255, 255, 90.0f);  // type 7: linear
     },
     {3, 6, 75, 3, 4, 2, "#000000", "#000000", "#000000",
      "<linearGradient id=\"g0\" gradientUnits=\"userSpaceOnUse\" x1=\"37.00\" y1=\"-0.50\" "
      "x2=\"37.00\" y2=\"74.50\"><stop offset=\"0\" stop-color=\"#000000\"/><stop offset=\"1\" "
      "stop-color=\"#ffffff\"/></linearGradient>",
      BG_URL_75}},
    {"LeafLargeWithSizeZeroAndNegativeMargin", "HELLO", 0, 0, -2,
     [] { qr_set_dot_style(4); },
     {1, 0, 21, 4, 0, 0, "#000000", "#000000", "#000000", "",
      "<rect x=\"0\" y=\"0\" width=\"21\" height=\"21\" fill=\"#ffffff\"/>"}},
    {"NegativeSizeClampedStylesAndColours", "HELLO", 0, -7, 0,
     [] {
         qr_set_dot_style(99);   // kept at 5
         qr_set_corner_square_style(-4);
         qr_set_corner_square_color(300, -20, 171);
         qr_set_corner_dot_style(9);  // kept at 2
         qr_set_background_color(-5, 16, 999, 300);
     },
     {1, 0, 21, 5, 0, 2, "#000000", "#ff00ab", "#000000", "",
      "<rect x=\"0\" y=\"0\" width=\"21\" height=\"21\" fill=\"#0010ff\"/>"}},
    {"TransparentBackgroundHasNoRectangle", "HELLO", 0, 1, 3,
     [] {
         qr_set_dot_style(1);
         qr_set_corner_square_style(2);
         qr_set_background_color(255, 255, 255, 0);
     },
     {1, 3, 27, 1, 2, 0, "#000000", "#000000", "#000000", "", ""}},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SvgExact : public ::testing::TestWithParam<Case> {};

TEST_P(SvgExact, WholeDocument) {
    const Case &c = GetParam();
    qr_init();
    c.style();
    const char *svg = qr_encode_to_svg_string(c.text, c.ecc, c.module_size, c.margin);
    ASSERT_NE(svg, nullptr) << qr_last_error();
    int n = 0;
    const std::vector<unsigned char> m = matrix_of(c.text, c.ecc, &n);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(c.doc.side, n * c.doc.scale + 2 * c.doc.quiet);
    EXPECT_EQ(compare(expected_document(c.doc, m, n), svg), "");
    EXPECT_EQ(g_svg_len, std::string(svg).size());
}

INSTANTIATE_TEST_SUITE_P(Styles, SvgExact, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The fixed HELLO symbol of the shared fixtures is what the documents above
// were drawn from; a changed encoder would make them prove less.
TEST(SvgExactFixture, HelloMatrixIsTheFixedSymbol) {
    int n = 0;
    const std::vector<unsigned char> m = matrix_of("HELLO", 0, &n);
    ASSERT_EQ(n, 21);
    for (int r = 0; r < 21; ++r)
        for (int c = 0; c < 21; ++c)
            ASSERT_EQ(m[r * 21 + c] != 0, HELLO_L[r][c] == '#') << r << "," << c;
}

// Each neighbour case of the rounded styles occurs in the documents above, so
// the whole-document cases reach every figure text that the tables hold.
TEST(SvgExactFixture, HelloReachesEveryFigure) {
    int n = 0;
    const std::vector<unsigned char> m = matrix_of("HELLO", 0, &n);
    ASSERT_EQ(n, 21);
    std::vector<bool> seen(F_QD_BL + 1, false);
    for (int style = 1; style <= 5; ++style)
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                auto dark = [&](int y, int x) {
                    return y >= 0 && x >= 0 && y < n && x < n && m[y * n + x];
                };
                if (!dark(r, c) || (r <= 6 && c <= 6) || (r <= 6 && c >= n - 7) ||
                    (r >= n - 7 && c <= 6))
                    continue;
                const int mask = (dark(r, c - 1) ? L : 0) | (dark(r - 1, c) ? U : 0) |
                                 (dark(r, c + 1) ? R : 0) | (dark(r + 1, c) ? D : 0);
                seen[choose(style, mask)] = true;
            }
    for (int f = 0; f <= F_QD_BL; ++f) EXPECT_TRUE(seen[f]) << "figure " << f;
}

// Before any call the style record is all zero: square black modules and
// finder patterns and no background rectangle. A fresh process is needed, so
// the check runs in a re-executed child of the test program.
[[noreturn]] void check_load_time_document() {
    const char *svg = qr_encode_to_svg_string("HELLO", 0, 4, 4);
    int n = 0;
    const std::vector<unsigned char> m = matrix_of("HELLO", 0, &n);
    const Doc d{4, 16, 116, 0, 0, 0, "#000000", "#000000", "#000000", "", ""};
    const std::string why = !svg        ? std::string("no document: ") + qr_last_error()
                            : m.empty() ? "no matrix"
                                        : compare(expected_document(d, m, n), svg);
    std::fprintf(stderr, "%s", why.empty() ? "same" : why.c_str());
    std::exit(why.empty() ? 0 : 1);
}

TEST(SvgExactLoadTime, AllZeroStyleDocument) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_load_time_document(), ::testing::ExitedWithCode(0), "^same$");
}

}  // namespace
