// Text forms of a symbol (qrcode_text.cpp): each kind is drawn back into an
// image cell by cell, as a terminal would show it, and read by ZBar and by
// our decoder; the exact characters are checked on a small fixed symbol.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "qrcode_text.h"
#include "test_support.h"

namespace {

using vqr_test::HELLO_L;
using vqr_test::Image;

constexpr int SCALE = 4;  // pixels per module in the redrawn images

qr_style default_style() {
    qr_style s{};
    qr_style_set_default(&s);
    return s;
}

std::vector<unsigned char> hello_modules() {
    std::vector<unsigned char> m(21 * 21);
    for (int y = 0; y < 21; y++)
        for (int x = 0; x < 21; x++) m[size_t(y) * 21 + x] = HELLO_L[y][x] == '#';
    return m;
}

std::vector<unsigned char> modules_of(const std::string &text, int ecc, int *n) {
    std::vector<unsigned char> m(QR_MATRIX_BYTES);
    EXPECT_EQ(1, qr_encode_matrix(text.c_str(), ecc, m.data(), n));
    m.resize(size_t(*n) * *n);
    return m;
}

std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(s.substr(at, nl - at));
    EXPECT_EQ(s.size(), at) << "text does not end with a line break";
    return out;
}

// An image of `cols` x `rows` cells, each a SCALE-pixel square, painted grey
// by paint(x, y) (rows here are module rows).
template <class F> Image draw(int cols, int rows, F paint) {
    Image img;
    img.width = cols * SCALE;
    img.height = rows * SCALE;
    img.rgba.assign(size_t(img.width) * img.height * 4, 255);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            unsigned char *p = &img.rgba[(size_t(y) * img.width + x) * 4];
            unsigned char rgb[3];
            paint(x / SCALE, y / SCALE, rgb);
            std::memcpy(p, rgb, 3);
        }
    return img;
}

// Terminal half blocks: a block's lit half is the terminal's foreground
// (light), the rest its background (dark), as on a dark terminal.
Image draw_utf8(const std::string &text) {
    std::vector<std::vector<int>> cells;  // per line, per column: lit bits (1 upper, 2 lower)
    for (const std::string &line : lines_of(text)) {
        std::vector<int> row;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                row.push_back(0);
                i++;
                continue;
            }
            const std::string ch = line.substr(i, 3);
            row.push_back(ch == "\u2580" ? 1 : ch == "\u2584" ? 2 : ch == "\u2588" ? 3 : -100);
            i += 3;
        }
        cells.push_back(row);
    }
    const int cols = cells.empty() ? 0 : int(cells[0].size());
    for (const auto &r : cells) EXPECT_EQ(cols, int(r.size()));
    return draw(cols, int(cells.size()) * 2, [&](int x, int y, unsigned char *rgb) {
        const int lit = cells[y / 2][x];
        EXPECT_GE(lit, 0);
        const bool on = (lit >> (y % 2)) & 1;
        rgb[0] = rgb[1] = rgb[2] = on ? 255 : 0;
    });
}

// The RGB of an xterm-256 palette index (16..255), as xterm draws it.
std::array<int, 3> xterm_rgb(int i) {
    static const int LEVELS[6] = {0, 95, 135, 175, 215, 255};
    if (i >= 232) return {8 + 10 * (i - 232), 8 + 10 * (i - 232), 8 + 10 * (i - 232)};
    i -= 16;
    return {LEVELS[i / 36], LEVELS[i / 6 % 6], LEVELS[i % 6]};
}

// ANSI: each U+2580 cell is the current foreground above the current
// background (24-bit or 256-colour escapes).
Image draw_ansi(const std::string &text, std::vector<std::array<int, 3>> *colours = nullptr) {
    struct cell {
        std::array<int, 3> up, low;
    };
    std::vector<std::vector<cell>> rows;
    for (const std::string &line : lines_of(text)) {
        std::array<int, 3> fg{0, 0, 0}, bg{0, 0, 0};
        std::vector<cell> row;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b') {
                const size_t m = line.find('m', i);
                const std::string seq = line.substr(i + 2, m - i - 2);
                int a, r, g, b, idx;
                if (std::sscanf(seq.c_str(), "%d;2;%d;%d;%d", &a, &r, &g, &b) == 4) {
                    (a == 38 ? fg : bg) = {r, g, b};
                    if (colours) colours->push_back({r, g, b});
                } else if (std::sscanf(seq.c_str(), "%d;5;%d", &a, &idx) == 2 && idx >= 16 && idx <= 255) {
                    (a == 38 ? fg : bg) = xterm_rgb(idx);
                    if (colours) colours->push_back(xterm_rgb(idx));
                } else {
                    EXPECT_EQ("0", seq);
                    EXPECT_EQ(line.size(), m + 1) << "reset only at the end of a line";
                }
                i = m + 1;
                continue;
            }
            EXPECT_EQ("\u2580", line.substr(i, 3));
            row.push_back({fg, bg});
            i += 3;
        }
        rows.push_back(row);
    }
    return draw(int(rows.at(0).size()), int(rows.size()) * 2, [&](int x, int y, unsigned char *rgb) {
        const cell &c = rows[y / 2][x];
        const auto &v = y % 2 ? c.low : c.up;
        for (int k = 0; k < 3; k++) rgb[k] = static_cast<unsigned char>(v[k]);
    });
}

Image draw_txt(const std::string &text) {
    const auto rows = lines_of(text);
    return draw(int(rows.at(0).size()), int(rows.size()), [&](int x, int y, unsigned char *rgb) {
        EXPECT_TRUE(rows[y][x] == '0' || rows[y][x] == '1');
        rgb[0] = rgb[1] = rgb[2] = rows[y][x] == '1' ? 0 : 255;
    });
}

// Our own decoder on the redrawn image.
std::string our_reading(const Image &img) {
    if (qr_decode_run_rgba(img.rgba.data(), img.width, img.height) != 1) return "<none>";
    return qr_decode_result();
}

std::string render(const std::vector<unsigned char> &m, int n, int margin, const qr_style &s, const char *kind) {
    std::string out = "poison";
    qr_err err;
    EXPECT_EQ(0, qr_text_render(m.data(), n, margin, s, kind, out, err)) << err.msg;
    EXPECT_FALSE(err.failed());
    return out;
}

// The exact characters for a fixed symbol: the first two lines of each kind
// (quiet zone, then the top finder rows).
TEST(TextRender, ExactCharacters) {
    const auto m = hello_modules();
    const qr_style s = default_style();
    const std::string txt = render(m, 21, 1, s, "txt");
    const auto t = lines_of(txt);
    ASSERT_EQ(23u, t.size());
    EXPECT_EQ(std::string(23, '0'), t[0]);
    EXPECT_EQ("0" + std::string("111111100100101111111") + "0", t[1]);
    EXPECT_EQ(t[0], t[22]);

    // margin 1: line 0 holds the quiet row over the first finder row;
    // 23 rows make 12 lines, the last holding only the bottom quiet row.
    const auto u = lines_of(render(m, 21, 1, s, "utf8"));
    ASSERT_EQ(12u, u.size());
    std::string want0 = "\u2588";  // quiet column: light above and below
    for (char c : std::string(HELLO_L[0])) want0 += c == '#' ? "\u2580" : "\u2588";
    want0 += "\u2588";
    EXPECT_EQ(want0, u[0]);
    std::string last;
    for (int x = 0; x < 23; x++) last += "\u2580";  // quiet row above, nothing below
    EXPECT_EQ(last, u[11]);

    const std::string a = render(m, 21, 0, s, "ansi");
    EXPECT_EQ(0u, a.rfind("\x1b[38;2;0;0;0m\x1b[48;2;0;0;0m\u2580", 0)) << a.substr(0, 40);
    // 256 colours: black is 16 and white 231 of the cube. The first cell is
    // the finder's corner (dark over dark); the next has light below it, so
    // only the background changes.
    const std::string p = render(m, 21, 0, s, "ansi256");
    EXPECT_EQ(0u, p.rfind("\x1b[38;5;16m\x1b[48;5;16m\u2580\x1b[48;5;231m\u2580", 0)) << p.substr(0, 80);
    EXPECT_EQ(std::string::npos, p.find(";2;")) << "no 24-bit escape in the 256-colour form";
}

// The palette index is the nearest by squared distance over the cube and the
// grey ramp (lower index on ties), as a search over all 240 entries finds it.
TEST(TextRender, Xterm256Nearest) {
    auto brute = [](qr_rgb c) {
        int best = -1, best_d = 1 << 30;
        for (int i = 16; i < 256; i++) {
            const auto v = xterm_rgb(i);
            const int d = (c.r - v[0]) * (c.r - v[0]) + (c.g - v[1]) * (c.g - v[1]) + (c.b - v[2]) * (c.b - v[2]);
            if (d < best_d) best_d = d, best = i;
        }
        return best;
    };
    const struct {
        qr_rgb c;
        int want;
    } fixed[] = {{{0, 0, 0}, 16},       {{255, 255, 255}, 231}, {{255, 0, 0}, 196},
                 {{128, 128, 128}, 244}, {{95, 135, 175}, 67},   {{8, 8, 8}, 232},
                 {{238, 238, 238}, 255}, {{115, 115, 115}, 243}, {{26, 54, 93}, 237}};
    for (const auto &f : fixed) {
        SCOPED_TRACE(std::to_string(f.c.r) + "," + std::to_string(f.c.g) + "," + std::to_string(f.c.b));
        EXPECT_EQ(f.want, qr_xterm256_index(f.c));
    }
    int wrong = 0;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 7) wrong += qr_xterm256_index({r, g, b}) != brute({r, g, b});
    EXPECT_EQ(0, wrong);
}

struct kind_case {
    const char *kind;
    Image (*draw)(const std::string &);
};

// Every kind, at several sizes and margins, reads back with ZBar and with our decoder.
TEST(TextRender, RedrawnTextScans) {
    const kind_case kinds[] = {{"utf8", draw_utf8},
                               {"ansi", [](const std::string &t) { return draw_ansi(t); }},
                               {"ansi256", [](const std::string &t) { return draw_ansi(t); }},
                               {"txt", draw_txt}};
    const struct {
        std::string text;
        int ecc, margin;
    } texts[] = {{"HELLO", 0, 4}, {"https://example.com/terminal?q=1", 1, 2}, {std::string(300, 'x'), 3, 1}};
    const qr_style s = default_style();
    for (const auto &t : texts)
        for (const auto &k : kinds) {
            SCOPED_TRACE(std::string(k.kind) + " " + t.text.substr(0, 12));
            int n = 0;
            const auto m = modules_of(t.text, t.ecc, &n);
            const Image img = k.draw(render(m, n, t.margin, s, k.kind));
            EXPECT_EQ((n + 2 * t.margin + (std::string(k.kind) == "txt" ? 0 : (n + 2 * t.margin) % 2)) * SCALE,
                      img.height);
            EXPECT_TRUE(vqr_test::zbar_reads(img, t.text));
            EXPECT_EQ(t.text, our_reading(img));
        }
}

// ANSI takes the style's colours: ring, centre and data modules each their
// own, the background where modules are light, white for a transparent one;
// a gradient gives several shades. The result still scans.
TEST(TextRender, AnsiUsesTheStyleColours) {
    qr_style s = default_style();
    s.dot_fill.color = {26, 54, 93};
    s.corner_square_fill.color = {124, 58, 237};
    s.corner_dot_fill.color = {200, 0, 0};
    s.background_fill.color = {247, 249, 252};
    const auto m = hello_modules();
    std::vector<std::array<int, 3>> seen;
    Image img = draw_ansi(render(m, 21, 2, s, "ansi"), &seen);
    auto at = [&](int mx, int my) {
        const unsigned char *p = img.px((mx + 2) * SCALE, (my + 2) * SCALE);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ((std::array<int, 3>{247, 249, 252}), at(-1, -1));
    EXPECT_EQ((std::array<int, 3>{124, 58, 237}), at(0, 0));    // ring
    EXPECT_EQ((std::array<int, 3>{200, 0, 0}), at(3, 3));       // centre
    EXPECT_EQ((std::array<int, 3>{124, 58, 237}), at(14, 0));   // top-right ring
    EXPECT_EQ((std::array<int, 3>{26, 54, 93}), at(8, 8));      // a data module of HELLO_L
    EXPECT_TRUE(vqr_test::zbar_reads(img, "HELLO"));

    s.background_alpha = 0;
    img = draw_ansi(render(m, 21, 2, s, "ansi"));
    EXPECT_EQ((std::array<int, 3>{255, 255, 255}), at(-1, -1));

    s.dot_fill.kind = QR_FILL_LINEAR;
    s.dot_fill.start = {0, 0, 0};
    s.dot_fill.end = {0, 0, 160};
    s.dot_fill.angle = 0;
    seen.clear();
    img = draw_ansi(render(m, 21, 2, s, "ansi"), &seen);
    std::set<std::array<int, 3>> shades(seen.begin(), seen.end());
    EXPECT_GT(shades.size(), 6u);
    EXPECT_EQ("HELLO", our_reading(img));
}

TEST(TextRender, Refusals) {
    const auto m = hello_modules();
    const qr_style s = default_style();
    const struct {
        int n, margin;
        const char *kind;
        const char *msg;
    } cases[] = {{10, 4, "txt", "text: bad symbol size"},
                 {178, 4, "txt", "text: bad symbol size"},
                 {21, -1, "utf8", "text: margin out of range 0..1000"},
                 {21, 4, "png", "text: unknown kind 'png'"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        std::string out = "poison";
        qr_err err;
        EXPECT_EQ(-1, qr_text_render(m.data(), c.n, c.margin, s, c.kind, out, err));
        EXPECT_EQ(c.msg, err.msg);
        EXPECT_EQ("", out);
    }
}

}  // namespace
