// SVG output: the text buffer, the fragment writers, whole documents compared
// with texts written out by hand, the logo data URI and the SVG slot.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdarg>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qrcode_internal.h"
#include "style_shims.h"
#include "svg_fixtures.h"
#include "test_support.h"

namespace {

using vqr_test::HELLO_L;

// HELLO at level H: what a logo raises any lower level to.
const char *const HELLO_H[21] = {
    "#######..#..#.#######", "#.....#...#...#.....#", "#.###.#.....#.#.###.#",
    "#.###.#..##.#.#.###.#", "#.###.#.##.##.#.###.#", "#.....#..###..#.....#",
    "#######.#.#.#.#######", "........##..#........", "..##..###.#####.#....",
    ".##.##..##.###.#.####", "..###.#...###..##.#..", "###.##...#..#.#...##.",
    "#..########.##..#.#..", "........###....#..##.", "#######.#...#...#..##",
    "#.....#..#.###...#..#", "#.###.#..#..###..#..#", "#.###.#.#...###.#..#.",
    "#.###.#.#.#.##..#.#..", "#.....#..##..#..##...", "#######......#.#...#.",
};

// HELLO fits the smallest QR symbol, 21 modules a side. The matrices hold 21 strings of 21
// characters, and `dark`, `modules` and `finders` take their bounds from this constant, so they
// work for texts of that size only.
constexpr int N = 21;

// Declared apart from its definition because GCC does not accept an attribute after the parameter
// list of a function definition. It lets the compiler check the arguments against the format:
// argument 1 is the format, and the values start at argument 2.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    // Longer results are silently cut at 4,095 characters. That is enough for one element, but not
    // for a run of them, so callers join module text with `+` and never pass it through `%s` here.
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The element text of every figure, as the document must spell it.
struct FigureText {
    // Also the key that `modules` puts into its `seen` set, so it must be unique or
    // EveryFigureTextOccurs would count two rows as one.
    const char *name;
    // What `figure_text` matches on. Which of these fields count depends on the kind, and the
    // others stay 0. The leaf row has kind -1 because a leaf is known by its variant alone.
    int kind, cx, cy, variant;
    const char *tag;   // element name
    const char *rest;  // everything after the placement attribute
};
// All shapes are drawn in a unit cell from (0, 0) to (1, 1), and the placement attribute scales
// and moves them. The strings are compared byte by byte, so the mix of `0.5`, `0.50` and `0` is
// part of the expected output and can't be tidied.
const FigureText FIGURES[] = {
    {"leaf", -1, 0, 0, QR_FIGURE_LEAF_MARK, "path",
     " d=\"M 0.5 0 H 1 V 0.5 A 0.5 0.5 0 0 1 0.5 1 H 0 V 0.5 A 0.5 0.5 0 0 1 0.5 0 Z\"/>"},
    {"square", QR_FIGURE_SQUARE, 0, 0, 0, "path", " d=\"M 0 0 H 1 V 1 H 0 Z\"/>"},
    {"circle", QR_FIGURE_CIRCLE, 0, 0, 0, "circle", " cx=\"0.5\" cy=\"0.5\" r=\"0.50\"/>"},
    {"corner top-left", QR_FIGURE_ROUNDED_CORNER, 0, 0, 0, "path",
     " d=\"M 0.50 0 H 1 V 1 H 0 V 0.50 A 0.50 0.50 0 0 1 0.50 0 Z\"/>"},
    {"corner top-right", QR_FIGURE_ROUNDED_CORNER, 1, 0, 0, "path",
     " d=\"M 0 0 H 0.50 A 0.50 0.50 0 0 1 1 0.50 V 1 H 0 Z\"/>"},
    {"corner bottom-left", QR_FIGURE_ROUNDED_CORNER, 0, 1, 0, "path",
     " d=\"M 0 0 H 1 V 1 H 0.50 A 0.50 0.50 0 0 1 0 0.50 Z\"/>"},
    {"corner bottom-right", QR_FIGURE_ROUNDED_CORNER, 1, 1, 0, "path",
     " d=\"M 0 0 H 1 V 0.50 A 0.50 0.50 0 0 1 0.50 1 H 0 Z\"/>"},
    {"end, neighbour up", QR_FIGURE_ROUNDED_END, 0, 0, 0, "path",
     " d=\"M 0 0 H 1 V 0.50 A 0.50 0.50 0 0 1 0 0.50 Z\"/>"},
    {"end, neighbour right", QR_FIGURE_ROUNDED_END, 0, 0, 1, "path",
     " d=\"M 1 1 H 0.50 A 0.50 0.50 0 0 1 0.50 0.00 H 1 Z\"/>"},
    {"end, neighbour down", QR_FIGURE_ROUNDED_END, 0, 0, 2, "path",
     " d=\"M 0 1 V 0.50 A 0.50 0.50 0 0 1 1 0.50 V 1 Z\"/>"},
    {"end, neighbour left", QR_FIGURE_ROUNDED_END, 0, 0, 3, "path",
     " d=\"M 0 0 H 0.50 A 0.50 0.50 0 0 1 0.50 1 H 0 Z\"/>"},
    {"quarter top-left", QR_FIGURE_QUARTER_DISC, 0, 0, 0, "path",
     " d=\"M 0 0 L 1.00 0 A 1.00 1.00 0 0 1 0 1.00 Z\"/>"},
    {"quarter top-right", QR_FIGURE_QUARTER_DISC, 1, 0, 0, "path",
     " d=\"M 1.00 0 V 1.00 A 1.00 1.00 0 0 1 0 0 Z\"/>"},
    {"quarter bottom-right", QR_FIGURE_QUARTER_DISC, 1, 1, 0, "path",
     " d=\"M 1.00 1.00 H 0 A 1.00 1.00 0 0 1 1.00 0 Z\"/>"},
    {"quarter bottom-left", QR_FIGURE_QUARTER_DISC, 0, 1, 0, "path",
     " d=\"M 0 1.00 V 0 A 1.00 1.00 0 0 1 1.00 1.00 Z\"/>"},
};

// Finds the row for a figure chosen by the library. Squares and circles match on kind alone,
// rounded ends on the variant, and corners and quarter discs on `cx` and `cy`. For example, a
// rounded end with variant 2 gives "end, neighbour down". A figure without a row gives a null
// pointer, which the caller must check.
const FigureText *figure_text(const qr_dot_figure &f) {
    for (const auto &t : FIGURES) {
        // The leaf is settled before the kind is looked at. The `continue` keeps a leaf figure
        // from matching the row of whatever kind it carries.
        if (f.variant == QR_FIGURE_LEAF_MARK) {
            if (t.variant == QR_FIGURE_LEAF_MARK) return &t;
            continue;
        }
        if (t.kind != f.kind) continue;
        if (f.kind == QR_FIGURE_SQUARE || f.kind == QR_FIGURE_CIRCLE) return &t;
        if (f.kind == QR_FIGURE_ROUNDED_END && t.variant == f.variant) return &t;
        if ((f.kind == QR_FIGURE_ROUNDED_CORNER || f.kind == QR_FIGURE_QUARTER_DISC) &&
            t.cx == f.cx && t.cy == f.cy)
            return &t;
    }
    return nullptr;
}

using vqr_test::RING_PATHS;

using vqr_test::CENTRES;

// The pixel size and the viewBox are the same number, so one user unit is one pixel and all other
// coordinates in the document can be read as pixels. The only line break in the expected text is
// the one after the XML declaration.
std::string header(int side) {
    return fmt("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\">",
               side, side, side, side);
}

// `fill` brings its own leading space. The transform scales first and then moves, so with x = 16,
// y = 16 and scale 4 the unit cell's corner (1, 1) lands at (20, 20).
std::string place(const std::string &fill, int x, int y, int scale) {
    return fill + fmt(" transform=\"translate(%d %d) scale(%d)\"", x, y, scale);
}

// Positions outside the symbol count as light, so edge modules can ask for their four neighbours
// without special cases. The range tests must stay ahead of the array access.
bool dark(const char *const rows[], int r, int c) {
    return r >= 0 && c >= 0 && r < N && c < N && rows[r][c] == '#';
}

// One element per dark module outside the finders, in row order.
std::string modules(const char *const rows[], int dot_style, const std::string &fill, int scale,
                    int quiet, std::set<std::string> *seen = nullptr) {
    std::string out;
    for (int r = 0; r < N; r++)
        for (int c = 0; c < N; c++) {
            if (!dark(rows, r, c)) continue;
            // Skips the 7 x 7 squares at top left, top right and bottom left: rows and columns 0
            // to 6 and 14 to 20. `finders` draws those as whole shapes, so they would otherwise
            // appear twice.
            if ((r <= 6 && c <= 6) || (r <= 6 && c >= N - 7) || (r >= N - 7 && c <= 6)) continue;
            // Neighbour bits: left 1, up 2, right 4, down 8. A module whose only dark neighbour is
            // above it has mask 2.
            const int mask = (dark(rows, r, c - 1) ? 1 : 0) | (dark(rows, r - 1, c) ? 2 : 0) |
                             (dark(rows, r, c + 1) ? 4 : 0) | (dark(rows, r + 1, c) ? 8 : 0);
            qr_dot_figure fig;
            // The choice of figure comes from the library itself, so the documents check how it is
            // spelled and placed, not whether the choice is right. FigureOnKnownModules pins some
            // choices by hand.
            select_dot_figure(&fig, dot_style, mask);
            const FigureText *t = figure_text(fig);
            if (t == nullptr) {
                // A fatal assertion needs a function returning void, so the failure is recorded
                // and the text so far is returned. The document comparison then fails as well.
                ADD_FAILURE() << "no text for figure kind " << fig.kind;
                return out;
            }
            if (seen) seen->insert(t->name);
            // Columns give x and rows give y, in pixels. Column 9 with scale 4 and a quiet zone of
            // 16 starts at 16 + 9 * 4 = 52.
            out += std::string("<") + t->tag +
                   place(fill, quiet + c * scale, quiet + r * scale, scale) + t->rest;
        }
    return out;
}

// Elements of a gradient fill: clipped, with one symbol-sized rectangle
// carrying the gradient in document coordinates.
std::string clipped(int id, const std::string &elements, int quiet, int symbol,
                    bool evenodd = false) {
    // A negative id stands for a solid fill, whose elements are written as they are.
    if (id < 0) return elements;
    // Each element has its own transform, so a gradient set on it directly would be scaled and
    // moved along with it. Using the shapes as a clip and painting one untransformed rectangle
    // lets a single gradient run across the whole symbol. Rings need the even-odd rule here too,
    // or their holes would be filled.
    return fmt("<clipPath id=\"c%d\"%s>", id, evenodd ? " clip-rule=\"evenodd\"" : "") + elements +
           fmt("</clipPath><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"url(#g%d)\" "
               "clip-path=\"url(#c%d)\"/>",
               quiet, quiet, symbol, symbol, id, id);
}

// The three finder patterns. With solid fills ring and centre alternate; when
// either is a gradient the rings come first, then the centres.
std::string finders(int ring, int centre, const std::string &ring_fill,
                    const std::string &centre_fill, int scale, int quiet, int ring_id = -1,
                    int centre_id = -1) {
    std::string rings[3], centres[3];
    // Column first, then row: top left (0, 0), top right (14, 0), bottom left (0, 14). This is
    // also the order in which the document lists them.
    const int origins[3][2] = {{0, 0}, {N - 7, 0}, {0, N - 7}};
    for (int i = 0; i < 3; i++) {
        const int x = quiet + origins[i][0] * scale, y = quiet + origins[i][1] * scale;
        // A ring is an outer and an inner outline in one path, and the even-odd rule is what
        // leaves the space between ring and centre open.
        rings[i] = "<path" + place(ring_fill, x, y, scale) + " fill-rule=\"evenodd\" d=\"" +
                   RING_PATHS[ring] + "\"/>";
        // The centre is a 3 x 3 shape that begins two modules inside the ring. With scale 4 the
        // ring at 16 has its centre at 24.
        centres[i] = std::string("<") + CENTRES[centre][0] +
                     place(centre_fill, x + 2 * scale, y + 2 * scale, scale) + CENTRES[centre][1];
    }
    if (ring_id < 0 && centre_id < 0)
        return rings[0] + centres[0] + rings[1] + centres[1] + rings[2] + centres[2];
    // One gradient is enough to bring about this order. If just the ring has one, `clipped` gets
    // -1 for the centres and returns them as plain elements, still after all the rings.
    return clipped(ring_id, rings[0] + rings[1] + rings[2], quiet, N * scale, true) +
           clipped(centre_id, centres[0] + centres[1] + centres[2], quiet, N * scale);
}

// The leading space belongs to the value, as in every fill string here, because `place` puts it
// straight after the element name.
const std::string BLACK = " fill=\"#000000\"";
// Fits only the usual geometry of these tests, module size 4 and margin 4: 21 * 4 + 2 * 4 * 4 =
// 116. Tests with another size write their own rectangle.
const std::string WHITE_BG = "<rect x=\"0\" y=\"0\" width=\"116\" height=\"116\" fill=\"#ffffff\"/>";

// Whole-string comparison that points at the first difference instead of
// printing two 20 kB documents.
void expect_doc(const std::string &want, const char *got) {
    // A fatal assertion leaves this helper but not the test that called it. Callers that go on to
    // read `g_svg_buf` have to allow for a null pointer.
    ASSERT_NE(got, nullptr) << qr_last_error();
    const std::string g(got);
    if (g == want) return;
    size_t i = 0;
    while (i < g.size() && i < want.size() && g[i] == want[i]) i++;
    // Shows up to 60 bytes before the difference and about 100 after it. The start never exceeds
    // the length of either string, even when one is a prefix of the other, so `substr` can't
    // throw.
    const size_t from = i > 60 ? i - 60 : 0;
    ADD_FAILURE() << "documents differ at byte " << i << " (lengths " << g.size() << " and "
                  << want.size() << ")\n want: ..." << want.substr(from, 160) << "\n  got: ..."
                  << g.substr(from, 160);
}

// A second encoder, separate from the library's, so that the data URI is not checked against
// itself. SvgBase64 tests it against known pairs.
std::string base64(const std::string &bytes) {
    static const char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as `i + 2 < size` because `size - 2` would wrap round for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter: a plain `char` of 0x80 or more may be negative, and its sign bits
        // would spill over the other bytes. Traced for "foo": 0x666f6f splits into 25, 38, 61 and
        // 47, which gives "Zm9v".
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        out += {T[v >> 18], T[(v >> 12) & 63], T[(v >> 6) & 63], T[v & 63]};
    }
    // One byte left over: its 8 bits fill two characters, the second padded with zero bits, and
    // two `=` complete the group. "f" becomes "Zg==".
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {T[v >> 18], T[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        // Two bytes left over: 16 bits need three characters and one `=`. "fo" becomes "Zm8=".
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {T[v >> 18], T[(v >> 12) & 63], T[(v >> 6) & 63], '='};
    }
    return out;
}

using vqr_test::unbase64;

// PNG bytes of an RGBA image through the library's own writer.
std::string png_of(int w, int h, std::vector<unsigned char> &px) {
    // The canvas only points at the caller's pixels, which is why `px` is a non-const reference
    // and must outlive the write.
    qr_canvas c = {w, h, px.data()};
    unsigned char *png = nullptr;
    int len = 0;
    EXPECT_EQ(0, qr_png_write_mem(&c, &png, &len));
    // The writer hands over a malloc'd buffer that the caller has to free, so the bytes are copied
    // into a string first. The length is passed explicitly because PNG data contains zero bytes.
    std::string bytes(reinterpret_cast<char *>(png), size_t(len));
    std::free(png);
    return bytes;
}

// Gives a repeatable RGBA image, row by row, that differs by column and row, so swapped axes or
// channels would show. The colour values wrap at 256. With a width of 1, `w / 2` is 0 and the
// whole image is translucent.
std::vector<unsigned char> pattern(int w, int h) {
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *p = &px[(size_t(y) * w + x) * 4];
            p[0] = (unsigned char)(x * 7);
            p[1] = (unsigned char)(y * 13);
            p[2] = (unsigned char)((x ^ y) * 3);
            p[3] = (unsigned char)(x < w / 2 ? 255 : 96);  // keep a translucent half
        }
    return px;
}

// Style, logo and background live in the global `g_style`, so each test starts from the defaults
// and leaves them behind. Tests that change or depend on the style must use this fixture. Those
// that touch only buffers or pure text writers use a plain TEST.
class Svg : public ::testing::Test {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_init(); }
};

// ---------------------------------------------------------------- text buffer

struct sb_holder {
    // Starts as the empty buffer: no block, no text, no capacity. The destructor also runs when an
    // ASSERT leaves the test early. Since it calls `free`, any block put in by hand must come from
    // `malloc`.
    qr_strbuf sb{nullptr, 0, 0};
    ~sb_holder() { std::free(sb.data); }
};

// The capacity has to hold the text and its NUL, and it doubles until it does. Adding 1,000,000
// bytes to 65,536 goes through 131,072, 262,144 and 524,288 to 1,048,576. When doubling would pass
// 33,554,432, the capacity becomes exactly that: 20,000,000 does not go to 40,000,000.
TEST(SvgStrbuf, GrowsByDoublingFromTheFirstBlock) {
    struct Case { size_t start_cap, prefill, add, want_cap; };
    const Case cases[] = {
        {0, 0, 1, 65536},                // an empty buffer gets the first block
        {0, 0, 65535, 65536},            // exactly fills it with the NUL
        {0, 0, 65536, 131072},           // one more byte doubles
        {65536, 65535, 1, 131072},       // 65,535 + 1 byte + NUL
        {65536, 0, 1000000, 1048576},    // several doublings in one append
        {0, 0, 16777216, 33554432},      // from 16 MiB doubling reaches the cap exactly
        {20000000, 0, 20000000, 33554432},  // past half the cap: straight to the cap
        {3, 0, 25165824, 33554432},      // 3 * 2^23 is past half the cap: to the cap
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_cap << "/" << c.prefill << "+" << c.add);
        sb_holder h;
        // A starting capacity of 0 leaves the holder empty, to test the first allocation.
        // Otherwise a block of exactly that size is set up by hand, and `prefill` must be smaller
        // than it to leave room for the NUL.
        if (c.start_cap) {
            h.sb.data = static_cast<char *>(std::malloc(c.start_cap));
            h.sb.cap = c.start_cap;
            std::memset(h.sb.data, 'p', c.prefill);
            h.sb.data[c.prefill] = 0;
            h.sb.len = c.prefill;
        }
        const std::string add(c.add, 'a');
        ASSERT_EQ(0, sb_add(&h.sb, add.c_str()));
        EXPECT_EQ(c.want_cap, h.sb.cap);
        EXPECT_EQ(c.prefill + c.add, h.sb.len);
        // The last byte and the NUL are checked because a block one byte too small would go wrong
        // there first.
        EXPECT_EQ(0, h.sb.data[h.sb.len]);
        EXPECT_EQ('a', h.sb.data[h.sb.len - 1]);
    }
}

// The limit counts the NUL: 32 * 1,048,576 = 33,554,432 bytes of storage hold at most 33,554,431
// bytes of text. A refused append must leave pointer, length, capacity and contents as they were,
// so the text already written stays usable.
TEST(SvgStrbuf, CapIsThirtyTwoMebibytesWithTheNul) {
    sb_holder h;
    const std::string most(33554431 - 1, 'x');
    ASSERT_EQ(0, sb_add(&h.sb, most.c_str()));
    ASSERT_EQ(0, sb_add(&h.sb, "y"));  // 33,554,431 bytes of text: the largest allowed
    EXPECT_EQ(33554431u, h.sb.len);
    EXPECT_EQ(33554432u, h.sb.cap);
    // Kept to show that a refused append does not even move the block.
    char *before = h.sb.data;
    EXPECT_EQ(-1, sb_add(&h.sb, "z"));  // need 33,554,433
    EXPECT_EQ(-1, sb_addf(&h.sb, "%d", 7));
    EXPECT_EQ(before, h.sb.data);
    EXPECT_EQ(33554431u, h.sb.len);
    EXPECT_EQ(33554432u, h.sb.cap);
    EXPECT_EQ('y', h.sb.data[h.sb.len - 1]);
    EXPECT_EQ(0, h.sb.data[h.sb.len]);
    EXPECT_EQ(0, sb_add(&h.sb, ""));  // nothing to add still fits

    sb_holder fresh;  // one append too large for an empty buffer leaves it empty
    const std::string too_much(33554432, 'x');
    EXPECT_EQ(-1, sb_add(&fresh.sb, too_much.c_str()));
    EXPECT_EQ(nullptr, fresh.sb.data);
    EXPECT_EQ(0u, fresh.sb.len);
    EXPECT_EQ(0u, fresh.sb.cap);
}

// `sb_addf` formats into a scratch area of 4,096 bytes, NUL included, so one piece may have at
// most 4,095 characters. Anything longer is refused whole rather than cut, and the buffer keeps
// its earlier text. This limit is separate from the total size limit.
TEST(SvgStrbuf, FormattedPieceMustFitTheScratchArea) {
    sb_holder h;
    ASSERT_EQ(0, sb_add(&h.sb, "<"));
    const std::string s4095(4095, 'q');
    EXPECT_EQ(0, sb_addf(&h.sb, "%s", s4095.c_str()));
    EXPECT_EQ(4096u, h.sb.len);
    EXPECT_EQ(-1, sb_addf(&h.sb, "%s!", s4095.c_str()));  // 4,096 characters
    EXPECT_EQ(4096u, h.sb.len);
    EXPECT_EQ(0, h.sb.data[4096]);
    // A normal piece after the refusal shows that the buffer still works. 0.125 is exact in binary
    // and so a true tie at two decimals, which rounds to the even digit: 0.12.
    EXPECT_EQ(0, sb_addf(&h.sb, "%d|%02x|%.2f", -5, 10, 0.125));
    EXPECT_STREQ((std::string("<") + s4095 + "-5|0a|0.12").c_str(), h.sb.data);
}

// ---------------------------------------------------------------- fragments

std::string grad(const qr_fill &f, int id, float x, float y, float w, float h, int *rc = nullptr) {
    sb_holder b;
    const int r = grad_def(&b.sb, &f, id, x, y, w, h);
    if (rc) *rc = r;
    // Fills that need no definition write nothing, and then the buffer never gets a block. The
    // null pointer is turned into an empty string so that callers can compare it.
    return b.sb.data ? b.sb.data : "";
}

// The centre is the middle of the box less half a unit: 4 + 21 / 2 - 0.5 = 14. A linear gradient
// reaches w / 2 to either side of it, here from 3.5 to 24.5. Since y grows downwards, 90 degrees
// runs from top to bottom. A radial one uses w / 2 as its radius and ignores the angle, as the
// case with 33 degrees shows.
TEST(SvgFragments, GradientDefinitions) {
    struct Case { int kind; float angle; float x, y, w, h; int id; const char *want; };
    const Case cases[] = {
        {QR_FILL_LINEAR, 0, 4, 4, 21, 21, 0,
         "<linearGradient id=\"g0\" gradientUnits=\"userSpaceOnUse\" x1=\"3.50\" y1=\"14.00\" "
         "x2=\"24.50\" y2=\"14.00\"><stop offset=\"0\" stop-color=\"#0a0b0c\"/><stop offset=\"1\" "
         "stop-color=\"#ff8001\"/></linearGradient>"},
        {QR_FILL_LINEAR, 90, 4, 4, 21, 21, 3,
         "<linearGradient id=\"g3\" gradientUnits=\"userSpaceOnUse\" x1=\"14.00\" y1=\"3.50\" "
         "x2=\"14.00\" y2=\"24.50\"><stop offset=\"0\" stop-color=\"#0a0b0c\"/><stop offset=\"1\" "
         "stop-color=\"#ff8001\"/></linearGradient>"},
        // 180 degrees runs from right to left; only w sets the length.
        {QR_FILL_LINEAR, 180, 0, 0, 10, 40, 1,
         "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"9.50\" y1=\"19.50\" "
         "x2=\"-0.50\" y2=\"19.50\"><stop offset=\"0\" stop-color=\"#0a0b0c\"/><stop offset=\"1\" "
         "stop-color=\"#ff8001\"/></linearGradient>"},
        {QR_FILL_RADIAL, 33, 0, 0, 100, 100, 2,
         "<radialGradient id=\"g2\" gradientUnits=\"userSpaceOnUse\" cx=\"49.50\" cy=\"49.50\" "
         "r=\"50.00\"><stop offset=\"0\" stop-color=\"#0a0b0c\"/><stop offset=\"1\" "
         "stop-color=\"#ff8001\"/></radialGradient>"},
        // An angle that is not finite (1e39 is inf as a float) is the start
        // colour throughout, as the raster draws it; never "nan".
        {QR_FILL_LINEAR, 1e39f, 4, 4, 21, 21, 4,
         "<linearGradient id=\"g4\" gradientUnits=\"userSpaceOnUse\" x1=\"3.50\" y1=\"14.00\" "
         "x2=\"24.50\" y2=\"14.00\"><stop offset=\"0\" stop-color=\"#0a0b0c\"/><stop offset=\"1\" "
         "stop-color=\"#0a0b0c\"/></linearGradient>"},
        {QR_FILL_LINEAR, std::nanf(""), 4, 4, 21, 21, 5,
         "<linearGradient id=\"g5\" gradientUnits=\"userSpaceOnUse\" x1=\"3.50\" y1=\"14.00\" "
         "x2=\"24.50\" y2=\"14.00\"><stop offset=\"0\" stop-color=\"#0a0b0c\"/><stop offset=\"1\" "
         "stop-color=\"#0a0b0c\"/></linearGradient>"},
        {QR_FILL_SOLID, 0, 0, 0, 100, 100, 0, ""},
        {7, 0, 0, 0, 100, 100, 0, ""},  // unknown kinds write nothing either
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        qr_fill f = {};
        f.kind = c.kind;
        f.angle = c.angle;
        f.start = {10, 11, 12};
        f.end = {255, 128, 1};
        // The solid colour differs from both stops, so it would show in the text if a gradient
        // picked it up.
        f.color = {1, 2, 3};
        int rc = -2;
        EXPECT_EQ(c.want, grad(f, c.id, c.x, c.y, c.w, c.h, &rc));
        EXPECT_EQ(0, rc);
    }
}

// The opacity is alpha / 255 with four decimals: 254 gives 0.9961, 128 gives 0.5020 and 1 gives
// 0.0039. From 255 up the attribute is left out, and at 0 or below there is no rectangle at all. A
// gradient ignores alpha and is painted even when alpha is 0.
TEST_F(Svg, BackgroundRectangles) {
    struct Case { int alpha; bool gradient; const char *want; };
    const Case cases[] = {
        {255, false, "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"#102030\"/>"},
        {300, false, "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"#102030\"/>"},
        {254, false,
         "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"#102030\" fill-opacity=\"0.9961\"/>"},
        {128, false,
         "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"#102030\" fill-opacity=\"0.5020\"/>"},
        {1, false,
         "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"#102030\" fill-opacity=\"0.0039\"/>"},
        {0, false, ""},
        {-4, false, ""},
        {0, true, "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"url(#g3)\"/>"},
        {128, true, "<rect x=\"1\" y=\"2\" width=\"30\" height=\"40\" fill=\"url(#g3)\"/>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.alpha << (c.gradient ? " gradient" : " solid"));
        g_style.background_fill.kind = c.gradient ? QR_FILL_RADIAL : QR_FILL_SOLID;
        g_style.background_fill.color = {16, 32, 48};
        g_style.background_alpha = c.alpha;
        sb_holder b;
        // The last argument is the gradient id. It appears as `g3` in the gradient cases and has
        // no effect on solid ones.
        EXPECT_EQ(0, bg_rect(&b.sb, 1, 2, 30, 40, 3));
        EXPECT_EQ(c.want, std::string(b.sb.data ? b.sb.data : ""));
    }
}

// The radius is held between 0 and half the shorter side. For the 10 x 4 box at (1, 2), radius 3
// becomes 2, so the top edge runs from x = 1 + 2 = 3 to 11 - 2 = 9. The arcs are written even when
// the radius is 0, which keeps the text in one fixed form.
TEST(SvgFragments, RoundedRectangleOutlines) {
    struct Case { float x, y, w, h, r; const char *want; };
    const Case cases[] = {
        {0, 0, 3, 3, 0.75f,
         "M 0.75 0.00 H 2.25 A 0.75 0.75 0 0 1 3.00 0.75 V 2.25 A 0.75 0.75 0 0 1 2.25 3.00 "
         "H 0.75 A 0.75 0.75 0 0 1 0.00 2.25 V 0.75 A 0.75 0.75 0 0 1 0.75 0.00 Z"},
        {0, 0, 3, 3, 5,  // radius clamped to half the side: a circle
         "M 1.50 0.00 H 1.50 A 1.50 1.50 0 0 1 3.00 1.50 V 1.50 A 1.50 1.50 0 0 1 1.50 3.00 "
         "H 1.50 A 1.50 1.50 0 0 1 0.00 1.50 V 1.50 A 1.50 1.50 0 0 1 1.50 0.00 Z"},
        {0, 0, 3, 3, -1,  // negative radius: square corners
         "M 0.00 0.00 H 3.00 A 0.00 0.00 0 0 1 3.00 0.00 V 3.00 A 0.00 0.00 0 0 1 3.00 3.00 "
         "H 0.00 A 0.00 0.00 0 0 1 0.00 3.00 V 0.00 A 0.00 0.00 0 0 1 0.00 0.00 Z"},
        {1, 2, 10, 4, 3,  // the shorter side limits the radius
         "M 3.00 2.00 H 9.00 A 2.00 2.00 0 0 1 11.00 4.00 V 4.00 A 2.00 2.00 0 0 1 9.00 6.00 "
         "H 3.00 A 2.00 2.00 0 0 1 1.00 4.00 V 4.00 A 2.00 2.00 0 0 1 3.00 2.00 Z"},
    };
    for (const auto &c : cases) {
        // `rr_subpath` gets no length and may write up to 256 bytes, so no caller may pass a
        // smaller array.
        char out[256];
        rr_subpath(out, c.x, c.y, c.w, c.h, c.r);
        EXPECT_STREQ(c.want, out);
    }
}

// 1e30 with two decimals takes 34 characters, and the outline has more than a dozen such
// coordinates, far beyond 256 bytes. The array is larger than the limit and filled with `#`, so a
// write past byte 255 would be seen instead of damaging the stack.
TEST(SvgFragments, RoundedRectangleTextIsCutAt256Bytes) {
    char out[300];
    std::memset(out, '#', sizeof out);
    rr_subpath(out, 1e30f, 1e30f, 1e30f, 1e30f, 1.0f);
    EXPECT_EQ(255u, std::strlen(out));
    for (size_t i = 256; i < sizeof out; i++) ASSERT_EQ('#', out[i]) << i;
}

// ---------------------------------------------------------------- whole documents

TEST_F(Svg, DefaultStyleHelloDocument) {
    const std::string want = header(116) + "<defs></defs>" + WHITE_BG +
                             modules(HELLO_L, 0, BLACK, 4, 16) +
                             finders(0, 0, BLACK, BLACK, 4, 16) + "</svg>";
    // The arguments after the text are the level (0 is L), the module size in pixels and the
    // margin in modules. A margin of 4 modules at 4 pixels is the 16 that the helpers take as
    // `quiet`.
    expect_doc(want, qr_encode_to_svg_string("HELLO", 0, 4, 4));
    // The length leaves out the terminating NUL.
    EXPECT_EQ(want.size(), g_svg_len);
    // Spot checks written out in full, independent of the helpers above.
    const std::string doc = g_svg_buf;
    EXPECT_NE(doc.find("<path fill=\"#000000\" transform=\"translate(16 16) scale(4)\" "
                       "fill-rule=\"evenodd\" d=\"M 0 0 H 7 V 7 H 0 Z M 1 1 H 6 V 6 H 1 Z\"/>"
                       "<path fill=\"#000000\" transform=\"translate(24 24) scale(4)\" "
                       "d=\"M 0 0 H 3 V 3 H 0 Z\"/>"),
              std::string::npos);
    // The other two finders: 16 + 14 * 4 = 72 for the ring, and 8 more for the centre, 80.
    for (const char *at : {"translate(72 16) scale(4)\" fill-rule", "translate(80 24) scale(4)\" d=",
                           "translate(16 72) scale(4)\" fill-rule", "translate(24 80) scale(4)\" d="})
        EXPECT_NE(doc.find(at), std::string::npos) << at;
    EXPECT_EQ(0u, doc.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
    // Row 0, column 9 is the first dark data module.
    EXPECT_NE(doc.find(WHITE_BG + "<path fill=\"#000000\" transform=\"translate(52 16) scale(4)\" "
                                  "d=\"M 0 0 H 1 V 1 H 0 Z\"/>"),
              std::string::npos);
    // The closing tag has six characters and must be the very end, with no line break after it.
    EXPECT_EQ(doc.size() - 6, doc.rfind("</svg>"));
}

TEST_F(Svg, AllFourFillsAsGradients) {
    // Gradient type 1 is radial, while 0 and 2 both give a linear one here. The four calls use
    // different types, angles and colours, so definitions that changed places would be noticed.
    qr_set_dot_gradient(0, 0, 0, 0, 0, 0, 255, 30.0f);
    qr_set_corner_square_gradient(1, 255, 0, 0, 0, 255, 0, 45.0f);
    qr_set_corner_dot_gradient(2, 16, 32, 48, 1, 2, 3, 90.0f);
    qr_set_background_gradient(0, 255, 255, 255, 200, 220, 240, 180.0f);
    // Dots, rings and centres share the symbol's box, from 16 to 100: centre 57.5, half length 42.
    // At 30 degrees that is 42 * 0.866 = 36.37 across and 21 down, so x runs from 21.13 to 93.87
    // and y from 36.5 to 78.5. The background spans all 116 pixels: half length 58, from 115.5 to
    // -0.5.
    const std::string defs =
        "<defs>"
        "<linearGradient id=\"g0\" gradientUnits=\"userSpaceOnUse\" x1=\"21.13\" y1=\"36.50\" "
        "x2=\"93.87\" y2=\"78.50\"><stop offset=\"0\" stop-color=\"#000000\"/><stop offset=\"1\" "
        "stop-color=\"#0000ff\"/></linearGradient>"
        "<radialGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" cx=\"57.50\" cy=\"57.50\" "
        "r=\"42.00\"><stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" "
        "stop-color=\"#00ff00\"/></radialGradient>"
        "<linearGradient id=\"g2\" gradientUnits=\"userSpaceOnUse\" x1=\"57.50\" y1=\"15.50\" "
        "x2=\"57.50\" y2=\"99.50\"><stop offset=\"0\" stop-color=\"#102030\"/><stop offset=\"1\" "
        "stop-color=\"#010203\"/></linearGradient>"
        "<linearGradient id=\"g3\" gradientUnits=\"userSpaceOnUse\" x1=\"115.50\" y1=\"57.50\" "
        "x2=\"-0.50\" y2=\"57.50\"><stop offset=\"0\" stop-color=\"#ffffff\"/><stop offset=\"1\" "
        "stop-color=\"#c8dcf0\"/></linearGradient>"
        "</defs>";
    const std::string want =
        header(116) + defs + "<rect x=\"0\" y=\"0\" width=\"116\" height=\"116\" fill=\"url(#g3)\"/>" +
        clipped(0, modules(HELLO_L, 0, " fill=\"url(#g0)\"", 4, 16), 16, 84) +
        finders(0, 0, " fill=\"url(#g1)\"", " fill=\"url(#g2)\"", 4, 16, 1, 2) + "</svg>";
    expect_doc(want, qr_encode_to_svg_string("HELLO", 0, 4, 4));
}

// Ids are handed out without gaps in the order dot, ring, centre, background, and -1 marks a solid
// fill. A gradient background therefore gets 0 when it stands alone and 1 when the dots have a
// gradient too, although it is drawn first.
TEST_F(Svg, GradientIdsSkipSolidFills) {
    // Which fills are gradients -> expected ids of dot, ring, centre, background.
    struct Case { bool dot, ring, centre, bg; int ids[4]; };
    const Case cases[] = {
        {false, false, false, true, {-1, -1, -1, 0}},
        {true, false, false, true, {0, -1, -1, 1}},
        {false, true, true, false, {-1, 0, 1, -1}},
        {false, true, false, false, {-1, 0, -1, -1}},
    };
    for (const auto &c : cases) {
        // Clears the gradients of the previous case, since each case only switches fills on.
        qr_init();
        if (c.dot) qr_set_dot_gradient(1, 1, 2, 3, 4, 5, 6, 0);
        if (c.ring) qr_set_corner_square_gradient(0, 1, 2, 3, 4, 5, 6, 0);
        if (c.centre) qr_set_corner_dot_gradient(1, 1, 2, 3, 4, 5, 6, 0);
        if (c.bg) qr_set_background_gradient(1, 250, 250, 250, 255, 255, 255, 0);
        auto fill = [](int id) { return id < 0 ? BLACK : fmt(" fill=\"url(#g%d)\"", id); };
        std::string defs = "<defs>";
        const bool on[4] = {c.dot, c.ring, c.centre, c.bg};
        // These follow the types passed above: the ring gets type 0 and the others type 1.
        const char *kinds[4] = {"radial", "linear", "radial", "radial"};
        for (int i = 0; i < 4; i++) {
            if (!on[i]) continue;
            const qr_fill &f = i == 0 ? g_style.dot_fill
                               : i == 1 ? g_style.corner_square_fill
                               : i == 2 ? g_style.corner_dot_fill
                                        : g_style.background_fill;
            const float box_xy = i == 3 ? 0.0f : 16.0f, box_wh = i == 3 ? 116.0f : 84.0f;
            // The expected definition comes from the library's own `grad_def`, so this test proves
            // ids and order only. The text itself is checked by GradientDefinitions.
            const std::string one = grad(f, c.ids[i], box_xy, box_xy, box_wh, box_wh);
            EXPECT_NE(one.find(kinds[i]), std::string::npos);
            defs += one;
        }
        defs += "</defs>";
        const std::string bg =
            c.bg ? fmt("<rect x=\"0\" y=\"0\" width=\"116\" height=\"116\" fill=\"url(#g%d)\"/>", c.ids[3])
                 : WHITE_BG;
        const std::string want =
            header(116) + defs + bg + clipped(c.ids[0], modules(HELLO_L, 0, fill(c.ids[0]), 4, 16), 16, 84) +
            finders(0, 0, fill(c.ids[1]), fill(c.ids[2]), 4, 16, c.ids[1], c.ids[2]) + "</svg>";
        expect_doc(want, qr_encode_to_svg_string("HELLO", 0, 4, 4));
    }
}

// Runs the same document once per dot style, each time with the fixture's fresh defaults.
class SvgDotStyle : public Svg, public ::testing::WithParamInterface<int> {};

TEST_P(SvgDotStyle, EveryModuleInItsFigure) {
    qr_set_dot_style(GetParam());
    // A colour unlike the finders' black shows that the dot colour doesn't leak into them. 200,
    // 16, 255 is `#c810ff`.
    qr_set_dot_color(200, 16, 255);
    const std::string fill = " fill=\"#c810ff\"";
    const std::string want = header(116) + "<defs></defs>" + WHITE_BG +
                             modules(HELLO_L, GetParam(), fill, 4, 16) +
                             finders(0, 0, BLACK, BLACK, 4, 16) + "</svg>";
    expect_doc(want, qr_encode_to_svg_string("HELLO", 0, 4, 4));
}
// The upper bound is excluded, so the styles are 0 to 5.
INSTANTIATE_TEST_SUITE_P(AllDotStyles, SvgDotStyle, ::testing::Range(0, 6));

TEST_F(Svg, EveryFigureTextOccurs) {
    // The documents above only prove something for figures that HELLO (L and H)
    // actually produces; make sure that is all of them.
    std::set<std::string> seen;
    // Only the names collected in `seen` matter here. The returned text is dropped, so scale 1 and
    // quiet zone 0 are arbitrary. A new row in the table needs a style and matrix that produce it,
    // or this test fails.
    for (int style = 0; style < 6; style++) {
        modules(HELLO_L, style, BLACK, 1, 0, &seen);
        modules(HELLO_H, style, BLACK, 1, 0, &seen);
    }
    for (const auto &t : FIGURES) EXPECT_TRUE(seen.count(t.name)) << t.name;
}

// The positions are 16 + 15 * 4 = 76 and 16 + 9 * 4 = 52. With only the upper neighbour dark the
// mask is 2, so the rounded styles keep a straight top edge, where the module joins its neighbour,
// and curve below it.
TEST_F(Svg, FigureOnKnownModules) {
    // Row 9, column 15 of HELLO at L has one dark neighbour, above it.
    struct Case { int style; const char *want; };
    const Case cases[] = {
        {QR_DOT_ROUNDED, "<path fill=\"#000000\" transform=\"translate(76 52) scale(4)\" "
                         "d=\"M 0 0 H 1 V 0.50 A 0.50 0.50 0 0 1 0 0.50 Z\"/>"},
        {QR_DOT_ROUNDED_LARGE, "<path fill=\"#000000\" transform=\"translate(76 52) scale(4)\" "
                               "d=\"M 0 0 L 1.00 0 A 1.00 1.00 0 0 1 0 1.00 Z\"/>"},
        {QR_DOT_LEAF, "<path fill=\"#000000\" transform=\"translate(76 52) scale(4)\" "
                      "d=\"M 0 0 H 1 V 0.50 A 0.50 0.50 0 0 1 0.50 1 H 0 Z\"/>"},
        {QR_DOT_CIRCLE, "<circle fill=\"#000000\" transform=\"translate(76 52) scale(4)\" "
                        "cx=\"0.5\" cy=\"0.5\" r=\"0.50\"/>"},
    };
    // Checks the premise on the matrix first, so that a change to the table is reported as such
    // and not as a wrong figure.
    ASSERT_TRUE(dark(HELLO_L, 9, 15) && dark(HELLO_L, 8, 15) && !dark(HELLO_L, 10, 15) &&
                !dark(HELLO_L, 9, 14) && !dark(HELLO_L, 9, 16));
    for (const auto &c : cases) {
        qr_set_dot_style(c.style);
        const char *doc = qr_encode_to_svg_string("HELLO", 0, 4, 4);
        ASSERT_NE(doc, nullptr);
        EXPECT_NE(std::string(doc).find(c.want), std::string::npos) << c.want;
    }
}

// The parameter is a pair: ring style, then centre style.
class SvgFinderStyle : public Svg, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(SvgFinderStyle, RingAndCentrePaths) {
    const auto [ring, centre] = GetParam();
    qr_set_corner_square_style(ring);
    qr_set_corner_dot_style(centre);
    // Two near-black and near-white colours that differ from each other and from the dots, so a
    // mix-up of the three fills changes the text.
    qr_set_corner_square_color(1, 2, 3);
    qr_set_corner_dot_color(250, 251, 252);
    // Module size 3 and margin 2: the finder origins move with both.
    const std::string want = header(75) + "<defs></defs>" +
                             "<rect x=\"0\" y=\"0\" width=\"75\" height=\"75\" fill=\"#ffffff\"/>" +
                             modules(HELLO_L, 0, BLACK, 3, 6) +
                             finders(ring, centre, " fill=\"#010203\"", " fill=\"#fafbfc\"", 3, 6) +
                             "</svg>";
    // The side is 21 * 3 + 2 * 2 * 3 = 75 and the quiet zone 2 * 3 = 6 pixels.
    expect_doc(want, qr_encode_to_svg_string("HELLO", 0, 3, 2));
    // `expect_doc` may have failed on a null document without ending this test, hence the check.
    const std::string doc = g_svg_buf ? g_svg_buf : "";
    // The top right ring is at 6 + 14 * 3 = 48. The bottom left centre, checked next, is two
    // modules further in than its ring: x = 6 + 6 = 12 and y = 48 + 6 = 54.
    EXPECT_NE(doc.find("transform=\"translate(48 6) scale(3)\" fill-rule=\"evenodd\""), std::string::npos);
    EXPECT_NE(doc.find("transform=\"translate(12 54) scale(3)\""), std::string::npos);
}
// Six ring styles times three centre styles, 18 documents.
INSTANTIATE_TEST_SUITE_P(AllFinderStyles, SvgFinderStyle,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 3)));

// Module sizes below 1 are drawn as 1 and negative margins as 0, rather than being refused. Module
// -3 with margin 2 gives a side of 21 + 4 = 25, and the first dark module, at column 9, starts at
// 2 + 9 = 11.
TEST_F(Svg, SizeAndMarginClamps) {
    struct Case { int module, margin, side; const char *first_module; };
    const Case cases[] = {
        {1, 0, 21, "translate(9 0) scale(1)"},
        {0, 0, 21, "translate(9 0) scale(1)"},
        {-3, 2, 25, "translate(11 2) scale(1)"},
        {2, -5, 42, "translate(18 0) scale(2)"},
        {5, 1, 115, "translate(50 5) scale(5)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << "," << c.margin);
        const char *doc = qr_encode_to_svg_string("HELLO", 0, c.module, c.margin);
        ASSERT_NE(doc, nullptr);
        const std::string d = doc;
        // Finding the header at position 0 proves that the document starts with it, and so that
        // the side is right.
        EXPECT_EQ(0u, d.find(header(c.side)));
        EXPECT_NE(d.find(fmt("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>"
                             "<path fill=\"#000000\" transform=\"%s\"",
                             c.side, c.side, c.first_module)),
                  std::string::npos);
    }
}

TEST_F(Svg, BackgroundOpacityAndLoadTimeStyle) {
    qr_set_background_color(1, 2, 3, 0);
    std::string d = qr_encode_to_svg_string("HELLO", 0, 4, 4);
    EXPECT_NE(d.find("<defs></defs><path fill=\"#000000\" transform=\"translate(52 16)"), std::string::npos);
    // With solid fills the background is the only source of a rectangle, so an alpha of 0 must
    // leave none anywhere.
    EXPECT_EQ(d.find("<rect"), std::string::npos);

    qr_set_background_color(1, 2, 3, 128);
    d = qr_encode_to_svg_string("HELLO", 0, 4, 4);
    EXPECT_NE(d.find("<defs></defs><rect x=\"0\" y=\"0\" width=\"116\" height=\"116\" "
                     "fill=\"#010203\" fill-opacity=\"0.5020\"/><path"),
              std::string::npos);

    // The all-zero record of a library never initialised: black on nothing.
    std::memset(&g_style, 0, sizeof g_style);
    // Zero is a valid code for every setting involved: square shapes and solid black fills. The
    // background's alpha is 0 too, so its rectangle is absent.
    const std::string want = header(116) + "<defs></defs>" + modules(HELLO_L, 0, BLACK, 4, 16) +
                             finders(0, 0, BLACK, BLACK, 4, 16) + "</svg>";
    expect_doc(want, qr_encode_to_svg_string("HELLO", 0, 4, 4));
}

// The shape codes are not treated alike. An unknown dot style falls back to squares, while an
// unknown ring or centre style makes the whole build fail.
TEST_F(Svg, ShapeCodesOutsideTheirRangesFailTheBuild) {
    struct Case { int dot, ring, centre; bool ok; };
    const Case cases[] = {
        {9, 0, 0, true},    // an unknown dot style draws squares
        {-1, 0, 0, true},
        {0, 6, 0, false},
        {0, -1, 0, false},
        {0, 0, 3, false},
        {0, 0, -2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dot << "/" << c.ring << "/" << c.centre);
        qr_init();
        // Written straight into `g_style`, so the codes reach the builder exactly as given,
        // without going through the setters.
        g_style.dot_style = c.dot;
        g_style.corner_square_style = c.ring;
        g_style.corner_dot_style = c.centre;
        const char *doc = qr_encode_to_svg_string("HELLO", 0, 4, 4);
        if (c.ok) {
            const std::string want = header(116) + "<defs></defs>" + WHITE_BG +
                                     modules(HELLO_L, 0, BLACK, 4, 16) +
                                     finders(0, 0, BLACK, BLACK, 4, 16) + "</svg>";
            expect_doc(want, doc);
        } else {
            EXPECT_EQ(nullptr, doc);
            EXPECT_STREQ("qr_svg: failed while building SVG document", qr_last_error());
            // A failed build must not leave half a document behind: pointer and length are both
            // reset.
            EXPECT_EQ(nullptr, g_svg_buf);
            EXPECT_EQ(0u, g_svg_len);
        }
    }
}

// The side is (21 + 2 * margin) * module and has to fit a 32-bit int. The first call would need 29
// * 2^27 = 3,892,314,112.
TEST_F(Svg, HugeGeometryIsRefusedNotWrapped) {
    EXPECT_EQ(nullptr, qr_encode_to_svg_string("HELLO", 0, 1 << 27, 4));
    EXPECT_STREQ("qr_svg: failed while building SVG document", qr_last_error());
    // The side would be 2^32 + 84. Cut to 32 bits this is a harmless-looking 84, so a check made
    // after the multiplication could not notice it.
    EXPECT_EQ(nullptr, qr_encode_to_svg_string("HELLO", 0, 4, 1 << 29));
    EXPECT_EQ(nullptr, qr_encode_to_svg_string("HELLO", 0, INT32_MAX, INT32_MAX));
    EXPECT_EQ(nullptr, qr_encode_to_svg_string("HELLO", 0, 1, 1073741814));  // side 2^31 + 1
    EXPECT_EQ(nullptr, g_svg_buf);
    // 21 + 2 * 1,073,741,813 is exactly 2,147,483,647, so the limit itself is still allowed. One
    // more unit of margin, as in the call above, passes it.
    ASSERT_NE(nullptr, qr_encode_to_svg_string("HELLO", 0, 1, 1073741813));  // side 2^31 - 1
    EXPECT_EQ(0u, std::string(g_svg_buf).find(header(2147483647)));
    // The largest side that fits an int is still drawn.
    const char *doc = qr_encode_to_svg_string("HELLO", 0, 102261126, 0);  // 21 * m <= INT_MAX
    ASSERT_NE(doc, nullptr) << qr_last_error();
    EXPECT_EQ(0u, std::string(doc).find(header(2147483646)));
}

// ---------------------------------------------------------------- logo

struct LogoFile {
    // Must be declared before `path`. Members are initialised in the order of declaration, and
    // `path` is built from `dir`.
    vqr_test::TempDir dir;
    std::string path;
    std::string png;  // the bytes the library re-encodes the pixels into
    std::vector<unsigned char> px;
    LogoFile(int w, int h) : path(dir.file("logo.png")), px(pattern(w, h)) {
        // Set in the body because it needs the finished pixels. The same bytes go into the file
        // and into the expected data URI.
        png = png_of(w, h, px);
        vqr_test::write_file(path, png);
    }
};

// Guards the helpers that the logo tests rely on. The lengths cover all three padding cases, and
// the last pair has bytes above 0x7f, which would come out wrong if they were treated as signed.
TEST(SvgBase64, ReferenceEncoderMatchesKnownVectors) {
    const char *pairs[][2] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                              {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto &p : pairs) {
        EXPECT_EQ(p[1], base64(p[0]));
        EXPECT_EQ(p[0], unbase64(p[1]));
    }
}

TEST_F(Svg, LogoDocumentWithPlateAndDataUri) {
    // 200 x 100 on symbol 84, ratio 0.3, padding 5: box 25, room 15, scale
    // 0.075, image 15 x 8; side 116 centres the plate at 45 and the image at (50, 54).
    LogoFile logo(200, 100);
    qr_set_logo(logo.path.c_str(), 0.3f, 5);
    // Step by step: 0.3 * 84 = 25.2 is rounded to 25, and 5 off each side leaves 15. The scale is
    // the smaller of 15 / 200 and 15 / 100, and the height 7.5 is rounded to 8. Positions are
    // halved and cut: (116 - 25) / 2 is 45, (116 - 15) / 2 is 50, and (116 - 8) / 2 is 54. Plate
    // and image come last, so they cover the modules beneath.
    const std::string want =
        header(116) + "<defs></defs>" + WHITE_BG + modules(HELLO_H, 0, BLACK, 4, 16) +
        finders(0, 0, BLACK, BLACK, 4, 16) +
        "<rect x=\"45\" y=\"45\" width=\"25\" height=\"25\" fill=\"#ffffff\"/>"
        "<image x=\"50\" y=\"54\" width=\"15\" height=\"8\" preserveAspectRatio=\"xMidYMid meet\" "
        "xlink:href=\"data:image/png;base64," +
        base64(logo.png) + "\"/></svg>";
    expect_doc(want, qr_encode_to_svg_string("HELLO", 0, 4, 4));  // L is raised to H

    // The embedded image is the logo at its own resolution, alpha included.
    const std::string doc = g_svg_buf ? g_svg_buf : "";
    const size_t at = doc.find("base64,");
    ASSERT_NE(at, std::string::npos);
    // Takes what lies between `base64,`, which is 7 characters long, and the closing quote. Base64
    // text has no quotes, so the first one found ends it.
    const std::string png = unbase64(doc.substr(at + 7, doc.find('"', at) - at - 7));
    const vqr_test::Image img =
        vqr_test::load_image(reinterpret_cast<const unsigned char *>(png.data()), png.size());
    ASSERT_EQ(200, img.width);
    ASSERT_EQ(100, img.height);
    // PNG is lossless, so every pixel must match, including the translucent half. This would fail
    // if the image had been shrunk to the 15 x 8 shown or blended with the plate.
    EXPECT_EQ(logo.px, img.rgba);
}

TEST_F(Svg, LogoBase64PaddingForEveryLengthResidue) {
    // Logos of growing width until PNG lengths of all three residues mod 3 are seen.
    std::set<size_t> residues;
    for (int w = 1; w < 64 && residues.size() < 3; w++) {
        LogoFile logo(w, 3);
        // The insertion reports whether this remainder is new. Widths that add nothing are
        // skipped, so at most three documents are built.
        if (!residues.insert(logo.png.size() % 3).second) continue;
        SCOPED_TRACE(testing::Message() << "width " << w << ", " << logo.png.size() << " bytes");
        qr_set_logo(logo.path.c_str(), 0.5f, 0);
        const char *doc = qr_encode_to_svg_string("HELLO", 2, 4, 4);
        ASSERT_NE(doc, nullptr) << qr_last_error();
        // The tail holds the complete encoded image and the closing tags, so comparing the end of
        // the document covers the last base64 group and its padding.
        const std::string tail = "base64," + base64(logo.png) + "\"/></svg>";
        const std::string d = doc;
        ASSERT_GE(d.size(), tail.size());
        EXPECT_EQ(tail, d.substr(d.size() - tail.size()));
    }
    // Makes sure the loop did not simply run out of widths before it had seen all three
    // remainders.
    EXPECT_EQ(3u, residues.size());
}

TEST_F(Svg, LogoGeometry) {
    struct Case { int w0, h0; float ratio; int padding; int module, margin; const char *want; };
    // In the first case 84 * 0.05 gives a box of 4, but the room stays 8. As 8 / 1000 is below
    // 0.05, the image is 50 wide and overlaps its plate, centred at (116 - 50) / 2 = 33. In the
    // second the room is 42 - 2 = 40, and 40 / 40 is smaller than 40 / 10. In the last, 10.5 is
    // rounded up to 11 and the side is 21, so the image starts at 13 / 2, cut to 6.
    const Case cases[] = {
        // tiny ratio: room at least 8, scale at least 0.05: 50 x 50 over a 4 x 4 plate
        {1000, 1000, 0.05f, 0, 4, 4,
         "<rect x=\"56\" y=\"56\" width=\"4\" height=\"4\" fill=\"#ffffff\"/>"
         "<image x=\"33\" y=\"33\" width=\"50\" height=\"50\""},
        // tall logo: the height limits the scale
        {10, 40, 0.5f, 1, 4, 4,
         "<rect x=\"37\" y=\"37\" width=\"42\" height=\"42\" fill=\"#ffffff\"/>"
         "<image x=\"53\" y=\"38\" width=\"10\" height=\"40\""},
        // a padding larger than the box leaves the room at 8
        {16, 16, 0.5f, 1000, 1, 0,
         "<rect x=\"5\" y=\"5\" width=\"11\" height=\"11\" fill=\"#ffffff\"/>"
         "<image x=\"6\" y=\"6\" width=\"8\" height=\"8\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        LogoFile logo(c.w0, c.h0);
        qr_set_logo(logo.path.c_str(), c.ratio, c.padding);
        const char *doc = qr_encode_to_svg_string("HELLO", 0, c.module, c.margin);
        ASSERT_NE(doc, nullptr) << qr_last_error();
        EXPECT_NE(std::string(doc).find(std::string(c.want) +
                                        " preserveAspectRatio=\"xMidYMid meet\" xlink:href=\""
                                        "data:image/png;base64,"),
                  std::string::npos);
    }
}

// The plate is painted with the background's own fill, not with a fixed white. In the gradient
// case it refers to the same `g0` as the background, so its colours match those around it.
TEST_F(Svg, LogoPlateShowsTheBackground) {
    LogoFile logo(8, 8);
    // mode 0: transparent background, no plate at all; 1 translucent; 2 gradient
    struct Case { int mode; const char *plate; };
    const Case cases[] = {
        {0, nullptr},
        {1, "<rect x=\"45\" y=\"45\" width=\"25\" height=\"25\" fill=\"#0a141e\" fill-opacity=\"0.5020\"/><image"},
        {2, "<rect x=\"45\" y=\"45\" width=\"25\" height=\"25\" fill=\"url(#g0)\"/><image"},
    };
    for (const auto &c : cases) {
        // Resets the background of the previous case. As the logo is part of the style, it has to
        // be set again afterwards.
        qr_init();
        qr_set_logo(logo.path.c_str(), 0.3f, 0);
        if (c.mode == 0) qr_set_background_color(10, 20, 30, 0);
        if (c.mode == 1) qr_set_background_color(10, 20, 30, 128);
        if (c.mode == 2) qr_set_background_gradient(1, 255, 255, 255, 0, 0, 0, 0);
        const char *doc = qr_encode_to_svg_string("HELLO", 0, 4, 4);
        ASSERT_NE(doc, nullptr) << qr_last_error();
        const std::string d = doc;
        if (c.mode == 0) {
            EXPECT_EQ(d.find("<rect"), std::string::npos);
            // The last finder centre ends in `Z"/>`, so this shows the image following it
            // directly, with no plate in between.
            EXPECT_NE(d.find("Z\"/><image x="), std::string::npos);
        } else {
            EXPECT_NE(d.find(c.plate), std::string::npos) << c.plate;
        }
    }
}

TEST_F(Svg, UnreadableLogoFailsTheBuild) {
    vqr_test::TempDir dir;
    const std::string text_file = dir.file("notes.txt");
    vqr_test::write_file(text_file, "not an image at all");
    for (const std::string &path : {dir.file("missing.png"), text_file}) {
        // A successful build fills the slot first. Without it, the null checks below would also
        // pass if the failing build had never touched the slot.
        ASSERT_NE(nullptr, qr_encode_to_svg_string("HELLO", 0, 4, 4));
        qr_set_logo(path.c_str(), 0.2f, 2);
        EXPECT_EQ(nullptr, qr_encode_to_svg_string("HELLO", 0, 4, 4));
        EXPECT_STREQ("qr_svg: failed while building SVG document", qr_last_error());
        EXPECT_EQ(nullptr, g_svg_buf);
        EXPECT_EQ(0u, g_svg_len);
        // Removes the logo, or the successful build at the start of the next round would fail.
        qr_set_logo(nullptr, 0, 0);
    }
}

TEST_F(Svg, LogoPastTheDocumentCapFailsWithNothingHandedOver) {
    // 3000 x 3000 noise: deflate cannot shrink it, so its base64 text alone
    // is over 32 MiB. PPM keeps the file quick to write.
    vqr_test::TempDir dir;
    const int side = 3000;
    std::string ppm = "P6\n3000 3000\n255\n";
    // 3000 * 3000 * 3 = 27,000,000 bytes of noise. Base64 turns 3 bytes into 4 characters, so they
    // would need 36,000,000, against a limit of 33,554,432.
    ppm.resize(ppm.size() + size_t(side) * side * 3);
    // State of a xorshift generator. A fixed seed makes the file the same on every run. It must
    // not be 0, because the generator would then yield nothing but zeros.
    uint32_t x = 2463534242u;
    // The header takes up 17 bytes: 3 for the format line, 10 for the dimensions and 4 for the
    // maximum value. The noise must start right after it.
    for (size_t i = 17; i < ppm.size(); i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ppm[i] = char(x);
    }
    const std::string path = dir.file("noise.ppm");
    vqr_test::write_file(path, ppm);
    ASSERT_NE(nullptr, qr_encode_to_svg_string("HELLO", 0, 4, 4));
    qr_set_logo(path.c_str(), 0.3f, 0);
    EXPECT_EQ(nullptr, qr_encode_to_svg_string("HELLO", 0, 4, 4));
    EXPECT_STREQ("qr_svg: failed while building SVG document", qr_last_error());
    EXPECT_EQ(nullptr, g_svg_buf);
    EXPECT_EQ(0u, g_svg_len);
}

// ---------------------------------------------------------------- the SVG slot

TEST_F(Svg, SlotIsReleasedByEveryBuildExceptANullPath) {
    const char *first = qr_encode_to_svg_string("first", 1, 4, 4);
    ASSERT_NE(first, nullptr);
    // The returned pointer is the slot itself, not a copy. It is valid only until the next build,
    // so a caller who wants to keep the text has to copy it, as is done below.
    EXPECT_EQ(first, g_svg_buf);
    EXPECT_EQ(first, qr_svg_buffer());
    EXPECT_EQ(std::strlen(first), g_svg_len);
    const std::string first_text = first;

    // A NULL path is refused before the slot is touched.
    EXPECT_EQ(-1, qr_encode_to_svg_file("other", nullptr, 1, 4, 4));
    EXPECT_STREQ("qr_encode_to_svg_file: NULL output path", qr_last_error());
    EXPECT_EQ(first, g_svg_buf);
    EXPECT_EQ(first_text, first);

    // qr_cleanup leaves it alone too.
    qr_cleanup();
    EXPECT_EQ(first, g_svg_buf);
    EXPECT_EQ(first_text, first);
    qr_init();

    // A second string replaces the first.
    const char *second = qr_encode_to_svg_string("second text", 1, 4, 4);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, g_svg_buf);
    EXPECT_EQ(std::strlen(second), g_svg_len);
    EXPECT_NE(first_text, std::string(second));

    // Failing builds empty the slot.
    struct Fail { const char *text; const char *message; };
    // Lower-case letters need byte mode, which holds at most 2,331 bytes at level M in the largest
    // version.
    const std::string too_long(3000, 'a');
    const Fail fails[] = {
        {nullptr, "qr_svg: empty text"},
        {"", "qr_svg: empty text"},
        {too_long.c_str(), "qr_encode: text too long to fit in any QR version (max 40)"},
    };
    for (const auto &f : fails) {
        // The slot is refilled before each of the three entry points, because each failure empties
        // it and would hide what the next one does.
        ASSERT_NE(nullptr, qr_encode_to_svg_string("refill", 1, 4, 4));
        EXPECT_EQ(nullptr, qr_encode_to_svg_string(f.text, 1, 4, 4));
        EXPECT_STREQ(f.message, qr_last_error());
        EXPECT_EQ(nullptr, g_svg_buf);
        EXPECT_EQ(0u, g_svg_len);
        EXPECT_EQ(nullptr, qr_svg_buffer());

        ASSERT_NE(nullptr, qr_encode_to_svg_string("refill", 1, 4, 4));
        // Here -1 stands for failure and 1 for success, as the call after the loop shows, so the
        // result can't be tested as a plain truth value.
        EXPECT_EQ(-1, qr_svg_build(f.text, 1, 4, 4));
        EXPECT_EQ(nullptr, g_svg_buf);

        vqr_test::TempDir dir;
        ASSERT_NE(nullptr, qr_encode_to_svg_string("refill", 1, 4, 4));
        EXPECT_EQ(-1, qr_encode_to_svg_file(f.text, dir.file("x.svg").c_str(), 1, 4, 4));
        EXPECT_STREQ(f.message, qr_last_error());
        EXPECT_EQ(nullptr, g_svg_buf);
        // The build comes before the file is opened, so a text that can't be encoded doesn't leave
        // an empty file behind.
        EXPECT_FALSE(vqr_test::file_exists(dir.file("x.svg")));
    }
    EXPECT_EQ(1, qr_svg_build("direct", 1, 4, 4));
    EXPECT_EQ(qr_svg_buffer(), g_svg_buf);
    EXPECT_EQ(std::strlen(g_svg_buf), g_svg_len);
}

TEST_F(Svg, FileHoldsExactlyTheDocument) {
    vqr_test::TempDir dir;
    const std::string path = dir.file("out.svg");
    vqr_test::write_file(path, std::string(100000, 'z'));  // truncated, not appended to
    ASSERT_EQ(1, qr_encode_to_svg_file("HELLO", path.c_str(), 0, 4, 4)) << qr_last_error();
    const std::string want = header(116) + "<defs></defs>" + WHITE_BG +
                             modules(HELLO_L, 0, BLACK, 4, 16) +
                             finders(0, 0, BLACK, BLACK, 4, 16) + "</svg>";
    // The file gets the document alone, with neither the NUL nor a line break added at the end.
    EXPECT_EQ(want, vqr_test::read_file(path));
    ASSERT_NE(g_svg_buf, nullptr);  // and the document stays in the slot
    // Built from pointer and length, so a wrong `g_svg_len` would show up too.
    EXPECT_EQ(want, std::string(g_svg_buf, g_svg_len));
}

TEST_F(Svg, FileErrorsKeepTheDocumentInTheSlot) {
    vqr_test::TempDir dir;
    // The parent directories don't exist, so opening fails. By then the document is complete, and
    // it stays in the slot where the caller can still fetch it.
    EXPECT_EQ(-1, qr_encode_to_svg_file("HELLO", dir.file("no/such/dir.svg").c_str(), 0, 4, 4));
    EXPECT_STREQ("qr_encode_to_svg_file: cannot open output path for writing", qr_last_error());
    ASSERT_NE(g_svg_buf, nullptr);
    EXPECT_EQ(0u, std::string(g_svg_buf).find("<?xml"));

    // Tested only where the device exists, as on Linux. It can be opened normally, so this reaches
    // the write error rather than the open error above.
    if (vqr_test::file_exists("/dev/full")) {  // every write fails with ENOSPC
        EXPECT_EQ(-1, qr_encode_to_svg_file("HELLO", "/dev/full", 0, 4, 4));
        EXPECT_STREQ("qr_encode_to_svg_file: short write", qr_last_error());
        EXPECT_NE(g_svg_buf, nullptr);
    }
}

}  // namespace
