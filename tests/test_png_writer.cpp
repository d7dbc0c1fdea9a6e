// The PNG writer: every file it writes is read back by two independent
// decoders (libpng, which checks every CRC and the zlib checksum, and
// stb_image) to exactly the canvas pixels, in the RGBA and the compact form.
#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qrcode_encode.h"
#include "qrcode_png.h"
#include "test_decode_images.h"
#include "test_support.h"

using vqr_test::Image;

namespace {

// ---------------------------------------------------------------- readers
struct mem_source {
    // The unread rest of the PNG. read_mem moves p forward and lowers left by the same count, so
    // left is 0 exactly when the decoder has consumed the whole buffer.
    const unsigned char *p;
    size_t left;
};

// Feeds libpng from memory. png_error does not return: it goes through on_png_error and jumps out
// of this function, so the copy below never runs with fewer than n bytes left.
void read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto *src = static_cast<mem_source *>(png_get_io_ptr(png));
    if (n > src->left) png_error(png, "read past the end");
    std::memcpy(out, src->p, n);
    src->p += n;
    src->left -= n;
}

// libpng requires that an error handler does not return. The message goes into the caller's string
// first, since after the jump only that string tells what failed; the jump lands in the setjmp of
// libpng_decode.
void on_png_error(png_structp png, png_const_charp msg) {
    *static_cast<std::string *>(png_get_error_ptr(png)) = msg;
    std::longjmp(png_jmpbuf(png), 1);
}
// Unlike the error handler this one returns, so decoding goes on; the text it leaves in *why then
// makes libpng_decode drop the image. A second warning replaces the first.
void on_png_warning(png_structp png, png_const_charp msg) {
    // A warning (a bad ancillary CRC, extra data) is a fault of ours too.
    *static_cast<std::string *>(png_get_error_ptr(png)) = std::string("warning: ") + msg;
}

// libpng's classic reader, expanding every colour type to RGBA8 (palette and
// tRNS to alpha, low bit depths to 8, grey to RGB, a filler alpha of 255).
// Returns an empty image and sets *why on any error or warning.
Image libpng_decode(const std::string &bytes, std::string *why) {
    Image img;
    mem_source src{reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, why, on_png_error, on_png_warning);
    png_infop info = png_create_info_struct(png);
    // Everything the jump can skip is made before setjmp.
    std::vector<unsigned char> px;
    std::vector<png_bytep> rows;
    png_uint_32 w = 0, h = 0;
    // setjmp returns 0 when called directly and 1 when on_png_error jumps back. The jump itself
    // frees nothing that libpng allocated, so this branch destroys the structs before it gives up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Image{};
    }
    png_set_read_fn(png, &src, read_mem);
    png_read_info(png, info);
    w = png_get_image_width(png, info);
    h = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Applies the three transforms above to info. Without it png_get_rowbytes would still describe
    // the row as stored, for example 3 bytes for 21 pixels at one bit each, and the check below
    // would fail.
    png_read_update_info(png, info);
    // Guards the buffer: each row gets w * 4 bytes, and a 16-bit file, at 8 bytes a pixel, would
    // make png_read_image write past them.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "not RGBA8 after expansion");
    px.resize(size_t(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; y++) rows[y] = px.data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    // Reads on to IEND. The chunks after the pixels are checked only here, and without this call
    // their bytes would still count in src.left.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (src.left != 0) {
        *why = "bytes after IEND";
        return Image{};
    }
    if (!why->empty()) return Image{};  // a warning
    img.width = int(w);
    img.height = int(h);
    img.rgba = std::move(px);
    return img;
}

struct png_header {
    int depth = 0, colour_type = -1;
    std::vector<std::string> chunks;
};

// Reads a big-endian number, the byte order of PNG integers. The casts to unsigned char matter
// where char is signed: a byte of 0x80 or more would otherwise spread ones over the higher bytes.
// The caller guarantees four bytes from at.
uint32_t be32(const std::string &s, size_t at) {
    return uint32_t((unsigned char)s[at]) << 24 | uint32_t((unsigned char)s[at + 1]) << 16 |
           uint32_t((unsigned char)s[at + 2]) << 8 | uint32_t((unsigned char)s[at + 3]);
}

// Reads fixed offsets: after 8 signature bytes come the length, the type, the width and the height
// of IHDR at 4 bytes each, so the depth is at 24 and the colour type at 25. 33 bytes is the
// signature plus the whole 25-byte IHDR chunk.
png_header header_of(const std::string &png) {
    png_header h;
    if (png.size() < 33) return h;
    h.depth = (unsigned char)png[24];
    h.colour_type = (unsigned char)png[25];
    // A chunk takes 12 bytes (length, type, CRC) plus its data. IHDR has 13 data bytes, so the
    // walk goes from 8 to 8 + 25 = 33; it stops when fewer than 12 bytes remain.
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at))
        h.chunks.push_back(png.substr(at + 4, 4));
    return h;
}

// A failed encode marks the test as failed and gives an empty string, which expect_reads_back then
// refuses, so callers need no check of their own.
std::string encode(const Image &img, int mode, const qr_png_tuning *tuning = nullptr) {
    qr_canvas c = {img.width, img.height, const_cast<unsigned char *>(img.rgba.data())};
    qr_malloc_ptr<unsigned char> out;
    size_t len = 0;
    qr_err err;
    const int rc = tuning ? qr_png_encode_with(&c, mode, *tuning, &out, &len, err)
                          : qr_png_encode(&c, mode, &out, &len, err);
    EXPECT_EQ(rc, 0) << err.msg;
    if (rc != 0) return {};
    return std::string(reinterpret_cast<char *>(out.get()), len);
}

// The file decodes, with both readers, to exactly img.
void expect_reads_back(const std::string &png, const Image &img, const std::string &what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(png.empty());
    std::string why;
    const Image a = libpng_decode(png, &why);
    EXPECT_TRUE(why.empty()) << "libpng: " << why;
    EXPECT_EQ(a.width, img.width);
    EXPECT_EQ(a.height, img.height);
    EXPECT_TRUE(a.rgba == img.rgba) << "libpng pixels differ";
    const Image b =
        vqr_test::load_image(reinterpret_cast<const unsigned char *>(png.data()), png.size());
    EXPECT_EQ(b.width, img.width);
    EXPECT_EQ(b.height, img.height);
    EXPECT_TRUE(b.rgba == img.rgba) << "stb_image pixels differ";
}

// The RGBA form has to be colour type 6 at depth 8 whatever the pixels are. The compact form's
// type depends on them, so here only its pixels are checked; PngCompact checks the choice itself.
void expect_both_forms_exact(const Image &img, const std::string &what) {
    const std::string rgba = encode(img, QR_PNG_RGBA);
    EXPECT_EQ(header_of(rgba).colour_type, 6);
    EXPECT_EQ(header_of(rgba).depth, 8);
    expect_reads_back(rgba, img, what + " rgba");
    expect_reads_back(encode(img, QR_PNG_AUTO), img, what + " auto");
}

// ---------------------------------------------------------------- style matrix
enum class fill_kind { solid, gradient, logo, transparent };

// Changes only the settings its fill needs, on the global style, so the caller has to run qr_init
// first or the previous fill would show through. logo is read for fill_kind::logo alone.
void apply_fill(fill_kind f, const std::string &logo) {
    switch (f) {
    case fill_kind::solid: break;
    case fill_kind::gradient:
        qr_set_dot_gradient(1, 20, 20, 120, 120, 0, 90, 45.0f);
        qr_set_corner_square_gradient(0, 90, 0, 40, 10, 10, 10, 30.0f);
        qr_set_background_gradient(0, 250, 250, 240, 220, 230, 255, 135.0f);
        break;
    case fill_kind::logo: qr_set_logo(logo.c_str(), 0.25f, 4); break;
    case fill_kind::transparent:
        qr_set_dot_color(30, 30, 30);
        qr_set_background_color(255, 255, 255, 0);
        break;
    }
}

// The canvas that qr_encode_to_memory draws for the current style, drawn
// here by the same raster step: its PNG must decode to exactly these pixels,
// and so must both forms of qr_png_encode on it.
void expect_style_exact(const std::string &text, int module, const std::string &what) {
    SCOPED_TRACE(what);
    qr_symbol_req req;
    // qr_encode_to_memory is asked for level 1 below, but the symbol drawn here must have the
    // level that call ends up with, or the two matrices would differ.
    req.ecc = g_style.logo_path[0] != 0 ? 3 : 1;  // a logo raises the level to H
    qr_matrix m;
    qr_err err;
    ASSERT_EQ(qr_symbol_build(text.c_str(), req, m, err), 1) << err.msg;
    qr_owned_canvas c;
    ASSERT_EQ(qr_raster_draw(g_style, m.modules.data(), m.size, module, 4, c, err), 1) << err.msg;
    Image canvas;
    canvas.width = c.c.width;
    canvas.height = c.c.height;
    canvas.rgba.assign(c.c.pixels, c.c.pixels + size_t(c.c.width) * c.c.height * 4);

    int len = 0;
    unsigned char *raw = qr_encode_to_memory(text.c_str(), 1, module, 4, &len);
    ASSERT_NE(raw, nullptr) << qr_last_error();
    const std::string png(reinterpret_cast<char *>(raw), size_t(len));
    qr_free_buffer(raw);
    expect_reads_back(png, canvas, "qr_encode_to_memory");
    expect_both_forms_exact(canvas, "");
}

const std::string TEXT = "https://veltrana.example/qr?id=4711&styled=1";

class PngStyleMatrix : public ::testing::TestWithParam<int> {};

// Every dot shape x ring x centre, in solid colours, gradients (dots,
// rings and background), with a logo and on a transparent background.
TEST_P(PngStyleMatrix, EveryStyleReadsBackExactly) {
    // The directory has to outlive the loops: the style holds only the logo's path, and the file
    // is opened when a symbol is drawn.
    const int dot = GetParam();
    vqr_test::TempDir dir;
    const std::string logo = dir.file("logo.png");
    vqr_decode_test::write_logo(logo);
    for (int ring = 0; ring < 6; ring++)
        for (int centre = 0; centre < 3; centre++)
            for (fill_kind f : {fill_kind::solid, fill_kind::gradient, fill_kind::logo,
                                fill_kind::transparent}) {
                qr_init();
                qr_set_dot_style(dot);
                qr_set_corner_square_style(ring);
                qr_set_corner_dot_style(centre);
                apply_fill(f, logo);
                expect_style_exact(TEXT, 4,
                                   "dot " + std::to_string(dot) + " ring " +
                                       std::to_string(ring) + " centre " +
                                       std::to_string(centre) + " fill " +
                                       std::to_string(int(f)));
            }
    qr_init();
}

INSTANTIATE_TEST_SUITE_P(AllDots, PngStyleMatrix, ::testing::Range(0, 6));

TEST(PngStyles, PresetsVersion40AndOnePixelModules) {
    for (const char *preset : {"modern", "dots", "elegant", "neon", "corporate", "minimal"}) {
        qr_init();
        ASSERT_EQ(qr_apply_preset(preset), 1);
        expect_style_exact(TEXT, 10, preset);
    }
    std::string v40;
    while (qr_get_version(v40.c_str(), 1) < 40) v40 += "veltrana-0123456789-";
    v40.resize(v40.size() - 20);
    while (qr_get_version((v40 + "x").c_str(), 1) == 40) v40 += "x";
    for (bool gradient : {false, true}) {
        qr_init();
        if (gradient) apply_fill(fill_kind::gradient, "");
        expect_style_exact(v40, 4, gradient ? "version 40 gradient" : "version 40");
    }
    qr_init();
    // Version 1 with 4 modules of margin on both sides gives 21 + 8 = 29 pixels a row, which at
    // one bit each is 3 bytes and 5 bits, so the last byte of a row is only partly used.
    expect_style_exact("a", 1, "one pixel per module");
}

// The default style is black on white: one bit per pixel and no palette,
// smaller than the RGBA form by far.
TEST(PngStyles, DefaultStyleIsOneBitGrey) {
    qr_init();
    int len = 0;
    unsigned char *raw = qr_encode_to_memory(TEXT.c_str(), 1, 10, 4, &len);
    ASSERT_NE(raw, nullptr);
    std::string why;
    const Image canvas = libpng_decode(std::string(reinterpret_cast<char *>(raw), size_t(len)), &why);
    qr_free_buffer(raw);
    const std::string png = encode(canvas, QR_PNG_AUTO);
    const png_header h = header_of(png);
    EXPECT_EQ(h.colour_type, 0);
    EXPECT_EQ(h.depth, 1);
    EXPECT_EQ(h.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_LT(png.size() * 5, encode(canvas, QR_PNG_RGBA).size());
}

// ---------------------------------------------------------------- synthetic canvases
Image make(int w, int h, const std::function<uint32_t(int, int)> &px) {
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t v = px(x, y);  // 0xRRGGBBAA
            unsigned char *p = &img.rgba[(size_t(y) * w + x) * 4];
            p[0] = (unsigned char)(v >> 24);
            p[1] = (unsigned char)(v >> 16);
            p[2] = (unsigned char)(v >> 8);
            p[3] = (unsigned char)v;
        }
    return img;
}

// Spreads v over red, green and blue and sets alpha to 255: grey(85) is 0x555555ff. v has to lie
// in 0 to 255, or it would carry into the next channel.
uint32_t grey(int v) { return uint32_t(v) * 0x01010100u | 0xffu; }

struct synthetic_case {
    const char *name;
    int w, h;
    std::function<uint32_t(int, int)> px;
    int colour_type, depth;  // what the compact form must choose
};

TEST(PngCompact, PicksTheSmallestExactColourType) {
    // Grey needs levels that the depth can hold exactly: multiples of 255, 85 or 17 for 1, 2 or 4
    // bits. x * 3 gives 3, which is none of these, hence 8 bits. Palettes hold 2, 4, 16 or 256
    // colours, so a seventeenth colour moves the depth from 4 to 8. The 257 pairs of grey and
    // alpha are one too many for a palette, hence type 4.
    const synthetic_case cases[] = {
        {"one pixel", 1, 1, [](int, int) { return 0x12345678u; }, 3, 1},
        {"one white pixel", 1, 1, [](int, int) { return grey(255); }, 0, 1},
        {"black and white", 13, 9, [](int x, int y) { return grey((x * y) % 3 ? 255 : 0); }, 0, 1},
        {"two colours, repeated rows", 9, 17,
         [](int x, int y) { return (x + y / 4) % 2 ? 0xff0000ffu : 0x0000ff80u; }, 3, 1},
        {"two with transparent", 70, 3, [](int x, int) { return x % 7 ? 0xffffff00u : 0x000000ffu; }, 3, 1},
        {"four greys", 11, 5, [](int x, int y) { return grey(85 * ((x + y) % 4)); }, 0, 2},
        {"three colours", 10, 10, [](int x, int) { return 0x10203000u + uint32_t(x % 3) * 0x40; }, 3, 2},
        {"sixteen greys", 33, 4, [](int x, int) { return grey(17 * (x % 16)); }, 0, 4},
        {"five colours", 7, 7, [](int x, int y) { return 0xff00ffffu - uint32_t((x * y) % 5) * 0x100; }, 3, 4},
        {"grey off the 4-bit levels", 18, 2, [](int x, int) { return grey(x * 3); }, 0, 8},
        {"seventeen colours", 17, 3, [](int x, int) { return 0x00800000u + uint32_t(x) * 0x010000ffu; }, 3, 8},
        {"256 colours", 16, 16, [](int x, int y) { return uint32_t(y * 16 + x) << 8 | 0xffu; }, 3, 8},
        {"257 grey levels with alpha", 257, 2, [](int x, int) { return uint32_t(x % 256) * 0x01010100u | uint32_t(x == 256 ? 7 : 255); }, 4, 8},
        {"opaque gradient", 300, 3, [](int x, int y) { return uint32_t(x) << 24 | uint32_t(y) << 16 | uint32_t(x ^ y) << 8 | 0xffu; }, 2, 8},
        {"translucent gradient", 300, 3, [](int x, int y) { return uint32_t(x) << 24 | uint32_t(y) << 16 | 0x4000u | uint32_t(x % 251); }, 6, 8},
    };
    for (const synthetic_case &k : cases) {
        const Image img = make(k.w, k.h, k.px);
        expect_both_forms_exact(img, k.name);
        const png_header h = header_of(encode(img, QR_PNG_AUTO));
        EXPECT_EQ(h.colour_type, k.colour_type) << k.name;
        EXPECT_EQ(h.depth, k.depth) << k.name;
    }
}

// Every width up to a few bytes of packed samples, so each row ends at every
// bit position, at each depth.
TEST(PngCompact, EveryRowEndPacks) {
    for (int w = 1; w <= 19; w++) {
        // Row 0 starts with the red, (0 + 0) % 3 = 0, and row 1 with the black, so both colours
        // are present even at width 1.
        const Image two = make(w, 3, [](int x, int y) { return (x + y) % 3 ? grey(0) : 0xff000080u; });
        const Image four = make(w, 3, [](int x, int y) { return grey(85 * ((x + 2 * y) % 4)); });
        const Image many = make(w, 4, [](int x, int y) { return grey(17 * ((x * 5 + y) % 16)); });
        for (const Image *img : {&two, &four, &many})
            expect_reads_back(encode(*img, QR_PNG_AUTO), *img, "width " + std::to_string(w));
    }
}

// Each row filter and deflater, on rows that repeat and rows that do not.
TEST(PngTuning, EveryChoiceRoundTrips) {
    const Image img = make(37, 40, [](int x, int y) {
        // Rows 0 to 19 form five groups of four identical rows; from row 20 on each row differs
        // from the one above it.
        const int yy = y < 20 ? y / 4 : y;  // repeated rows, then a gradient
        return uint32_t(x * 7 + yy * 3) << 24 | uint32_t(x ^ yy) << 16 | uint32_t(yy * 11) << 8 |
               uint32_t((x + yy) % 3 == 0 ? 0 : 40 * x + yy);
    });
    const Image opaque = make(37, 9, [](int x, int y) { return uint32_t(x * 5) << 24 | uint32_t(y) << 16 | 0xffu; });
    // Noise does not compress: the output block has to grow several times.
    const Image noise = make(160, 150, [](int x, int y) {
        // A fixed integer hash in wrapping unsigned arithmetic: the pixels look random but are the
        // same in every run, so a failure can be repeated.
        uint32_t v = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u + 1);
        v ^= v >> 13;
        return v * 2246822519u;
    });
    for (int rows : {QR_PNG_ROWS_NONE, QR_PNG_ROWS_SUB, QR_PNG_ROWS_UP})
        for (bool copy : {false, true})
        for (int deflater : {QR_PNG_DEFLATE_ISAL, QR_PNG_DEFLATE_ZLIB, QR_PNG_DEFLATE_OWN})
            for (int level : {0, 1, 3, 9, 16}) {
                // The same levels go to each deflater. 16 is above zlib's highest level, 9, and
                // must still give a file that both readers accept.
                const qr_png_tuning t = {rows, copy, deflater, level};
                const std::string what = "rows " + std::to_string(rows) + " copy " +
                                         std::to_string(copy) + " deflater " +
                                         std::to_string(deflater) + " level " +
                                         std::to_string(level);
                for (const Image *i : {&img, &opaque, &noise})
                    for (int mode : {QR_PNG_RGBA, QR_PNG_AUTO})
                        expect_reads_back(encode(*i, mode, &t), *i, what);
            }
}

// The strictest checker we know, on one file of each colour type.
TEST(PngTuning, PngcheckFindsNothingToReport) {
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pngcheck";
    vqr_test::TempDir dir;
    // In the compact form these become colour types 0, 3, 2, 4 and 6, in this order. The last
    // three are 300 pixels wide so that they have more than 256 colours and no palette can hold
    // them.
    const Image imgs[] = {
        make(21, 21, [](int x, int y) { return grey((x / 3 + y / 3) % 2 ? 255 : 0); }),
        make(21, 5, [](int x, int) { return 0xff000000u | uint32_t(x % 3) * 0x7f; }),
        make(300, 2, [](int x, int y) { return uint32_t(x) << 24 | uint32_t(y) << 8 | 0xffu; }),
        make(300, 2, [](int x, int) { return uint32_t(x % 256) * 0x01010100u | uint32_t(x % 200); }),
        make(300, 2, [](int x, int y) { return uint32_t(x) << 24 | uint32_t(y) << 8 | uint32_t(x % 7); }),
    };
    int i = 0;
    for (const Image &img : imgs)
        for (int mode : {QR_PNG_RGBA, QR_PNG_AUTO}) {
            const std::string path = dir.file("c" + std::to_string(i++) + ".png");
            vqr_test::write_file(path, encode(img, mode));
            EXPECT_EQ(std::system(("pngcheck -q " + path + " >/dev/null").c_str()), 0) << path;
        }
}

// ---------------------------------------------------------------- failures
TEST(PngEncode, FailuresKeepTheHistoricalTextsAndLeaveTheOutputsAlone) {
    unsigned char px[4] = {1, 2, 3, 4};
    const qr_canvas good = {1, 1, px}, no_pixels = {1, 1, nullptr}, empty = {0, 1, px},
                    flat = {1, 0, px};
    struct failing {
        const qr_canvas *c;
        int mode;
        bool null_out, null_len;
        const char *msg;
    };
    // A null canvas, null pixels or a null output counts as bad arguments; a side of 0 or an
    // unknown mode is a failed encode.
    const failing cases[] = {
        {nullptr, QR_PNG_RGBA, false, false, QR_PNG_BAD_ARGS},
        {&no_pixels, QR_PNG_AUTO, false, false, QR_PNG_BAD_ARGS},
        {&good, QR_PNG_RGBA, true, false, QR_PNG_BAD_ARGS},
        {&good, QR_PNG_RGBA, false, true, QR_PNG_BAD_ARGS},
        {&empty, QR_PNG_AUTO, false, false, QR_PNG_FAILED},
        {&flat, QR_PNG_RGBA, false, false, QR_PNG_FAILED},
        {&good, 7, false, false, QR_PNG_FAILED},
    };
    for (const failing &k : cases) {
        qr_malloc_ptr<unsigned char> out;
        // A marker value: if it is still there after the call, the failure did not write len.
        size_t len = 77;
        qr_err err;
        EXPECT_EQ(qr_png_encode(k.c, k.mode, k.null_out ? nullptr : &out,
                                k.null_len ? nullptr : &len, err),
                  -1);
        EXPECT_EQ(err.msg, k.msg);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 77u);
    }
    // The loop compares with the two constants, so it would still pass if their wording changed;
    // these lines pin the texts themselves.
    EXPECT_STREQ(QR_PNG_FAILED, "qr_png_write_mem: stbi_write_png_to_mem failed");
    EXPECT_STREQ(QR_PNG_BAD_ARGS, "qr_png_write_mem: bad args");
}

}  // namespace
