// The compact PNG of a plain two-colour symbol made straight from the module
// matrix (qr_png_plain_symbol) against the reference path it stands in for:
// draw the canvas, then qr_png_encode(QR_PNG_AUTO). Every byte must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qrcode_encode.h"
#include "qrcode_internal.h"
#include "qrcode_png.h"
#include "qrcode_symbols.h"
#include "veltrana_qrcode.h"

namespace {

qr_rgb rgb(int r, int g, int b) { return {r, g, b}; }

qr_style default_style() {
    qr_style s;
    qr_style_set_default(&s);
    return s;
}

// Foreground (dots, ring, centre) and background colours.
qr_style coloured(qr_rgb fg, qr_rgb bg) {
    qr_style s = default_style();
    s.dot_fill.color = s.corner_square_fill.color = s.corner_dot_fill.color = fg;
    s.background_fill.color = bg;
    return s;
}

std::vector<unsigned char> reference(const qr_style &s, const qr_matrix &m, int module, int margin) {
    qr_owned_canvas canvas;
    qr_err err;
    EXPECT_EQ(qr_raster_draw(s, m.modules.data(), m.size, module, margin, canvas, err), 1) << err.msg;
    qr_malloc_ptr<unsigned char> png;
    size_t len = 0;
    EXPECT_EQ(qr_png_encode(&canvas.c, QR_PNG_AUTO, &png, &len, err), 0) << err.msg;
    return std::vector<unsigned char>(png.get(), png.get() + len);
}

// rc of qr_png_plain_symbol, with its bytes in *bytes when it wrote any.
int plain(const qr_style &s, const qr_matrix &m, int module, int margin,
          std::vector<unsigned char> *bytes) {
    qr_malloc_ptr<unsigned char> png;
    size_t len = 0;
    qr_err err;
    const int rc = qr_png_plain_symbol(s, m.modules.data(), m.size, module, margin, &png, &len, err);
    EXPECT_GE(rc, 0) << err.msg;
    if (rc == 0) bytes->assign(png.get(), png.get() + len);
    return rc;
}

qr_matrix qr_symbol(const char *text, int version) {
    qr_symbol_req req;
    req.min_version = version;
    req.exact = true;
    qr_matrix m;
    qr_err err;
    EXPECT_EQ(qr_symbol_build(text, req, m, err), 1) << err.msg;
    return m;
}

qr_matrix micro_symbol(const char *text, int version) {
    qr_matrix m;
    qr_err err;
    EXPECT_EQ(qr_micro_build(text, 0, version, m, err), 1) << err.msg;
    return m;
}

struct named_style {
    const char *name;
    qr_style style;
};

std::vector<named_style> plain_styles() {
    return {
        {"default", default_style()},
        {"white on black", coloured(rgb(255, 255, 255), rgb(0, 0, 0))},
        {"navy on cream", coloured(rgb(0, 0, 128), rgb(255, 250, 230))},
        {"light on dark", coloured(rgb(240, 240, 200), rgb(20, 30, 60))},
        {"grey levels", coloured(rgb(85, 85, 85), rgb(170, 170, 170))},
        {"one colour", coloured(rgb(9, 9, 9), rgb(9, 9, 9))},
        {"out of range channels", coloured(rgb(256 + 7, -1, 300), rgb(1, 2, 3))},
    };
}

}  // namespace

// Every plain style at module sizes 1, 3, 10, margins 0 and 4, versions 1,
// 10 and 40, and Micro QR (whose small canvases are padded to 21 pixels).
TEST(PngPlain, MatchesTheDrawnCanvasByteForByte) {
    std::vector<std::pair<std::string, qr_matrix>> symbols;
    symbols.emplace_back("v1", qr_symbol("HELLO", 1));
    symbols.emplace_back("v10", qr_symbol("https://example.com/products/item?id=4", 10));
    symbols.emplace_back("v40", qr_symbol("version forty", 40));
    symbols.emplace_back("M1", micro_symbol("12345", 1));
    symbols.emplace_back("M4", micro_symbol("MICRO", 4));
    for (const named_style &ns : plain_styles()) {
        for (const auto &[sym, m] : symbols) {
            for (int module : {1, 3, 10}) {
                for (int margin : {0, 4}) {
                    SCOPED_TRACE(std::string(ns.name) + " " + sym + " module " +
                                 std::to_string(module) + " margin " + std::to_string(margin));
                    std::vector<unsigned char> fast;
                    ASSERT_EQ(plain(ns.style, m, module, margin, &fast), 0);
                    EXPECT_EQ(fast, reference(ns.style, m, module, margin));
                }
            }
        }
    }
}

// Styles that draw anything but the plain grid are left to the canvas.
TEST(PngPlain, OtherStylesTakeTheCanvasPath) {
    std::vector<named_style> other;
    auto add = [&](const char *name, auto change) {
        qr_style s = default_style();
        change(s);
        other.push_back({name, s});
    };
    add("rounded dots", [](qr_style &s) { s.dot_style = QR_DOT_ROUNDED; });
    add("circle ring", [](qr_style &s) { s.corner_square_style = QR_CORNER_SQUARE_CIRCLE; });
    add("round centre", [](qr_style &s) { s.corner_dot_style = QR_CORNER_DOT_CIRCLE; });
    add("dot gradient", [](qr_style &s) {
        s.dot_fill.kind = QR_FILL_LINEAR;
        s.dot_fill.start = rgb(0, 0, 0);
        s.dot_fill.end = rgb(0, 0, 0);
    });
    add("background gradient", [](qr_style &s) { s.background_fill.kind = QR_FILL_RADIAL; });
    add("translucent background", [](qr_style &s) { s.background_alpha = 128; });
    add("ring colour", [](qr_style &s) { s.corner_square_fill.color = rgb(200, 0, 0); });
    add("centre colour", [](qr_style &s) { s.corner_dot_fill.color = rgb(0, 0, 200); });
    add("logo", [](qr_style &s) { std::strcpy(s.logo_path, "/nonexistent/logo.png"); });
    const qr_matrix m = qr_symbol("HELLO", 2);
    for (const named_style &ns : other) {
        SCOPED_TRACE(ns.name);
        std::vector<unsigned char> fast;
        EXPECT_EQ(plain(ns.style, m, 4, 2, &fast), 1);
    }
    // A matrix whose finder area is not the usual pattern is not the grid
    // the ring and centre figures draw.
    qr_matrix odd = m;
    odd.modules[size_t(1) * odd.size + 1] = 1;
    std::vector<unsigned char> fast;
    EXPECT_EQ(plain(default_style(), odd, 4, 2, &fast), 1);
}

// Through qr_make: the default compact PNG is the drawn canvas's, with and
// without verify (which draws the canvas to read it back), and "rgba" stays
// the RGBA form.
TEST(PngPlain, QrMakeGivesTheSameBytesAsTheCanvasPath) {
    const char *text = "https://example.com/products/item?id=4";
    qr_symbol_req req;
    qr_matrix m;
    qr_err err;
    ASSERT_EQ(qr_symbol_build(text, req, m, err), 1);
    const std::vector<unsigned char> want = reference(default_style(), m, 10, 4);
    for (const char *opts : {"{}", "{\"png\":\"auto\"}", "{\"verify\":\"read\"}"}) {
        SCOPED_TRACE(opts);
        unsigned char *out = nullptr;
        int len = 0;
        char msg[256] = "";
        ASSERT_EQ(qr_make(text, opts, &out, &len, msg, sizeof msg), 1) << msg;
        EXPECT_EQ(std::vector<unsigned char>(out, out + len), want);
        qr_free_buffer(out);
    }
    unsigned char *out = nullptr;
    int len = 0;
    ASSERT_EQ(qr_make(text, "{\"png\":\"rgba\"}", &out, &len, nullptr, 0), 1);
    ASSERT_GT(len, 26);
    EXPECT_EQ(out[25], 6);  // IHDR colour type: RGBA
    qr_free_buffer(out);
}
