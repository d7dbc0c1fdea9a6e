// qrcode_png_plain.cpp: the compact PNG of a plain two-colour symbol straight
// from its module matrix, without drawing the RGBA canvas. A style qualifies
// only when the raster is provably the module grid itself: square dots, a
// square ring and centre all in one solid colour, an opaque solid
// background, no logo. The bytes are those of qr_raster_draw followed by
// qr_png_encode(QR_PNG_AUTO) (tests/test_png_plain.cpp holds it to that).
#include <cstring>
#include <vector>

#include "qrcode_encode.h"
#include "qrcode_png.h"

namespace {

// The canvas holds RGBA bytes; the writer reads each pixel as one
// little-endian word.
uint32_t opaque_word(qr_rgb c) {
    return uint32_t((unsigned char)c.r) | uint32_t((unsigned char)c.g) << 8 |
           uint32_t((unsigned char)c.b) << 16 | 0xff000000u;
}

bool same_rgb(qr_rgb a, qr_rgb b) {
    return (unsigned char)a.r == (unsigned char)b.r && (unsigned char)a.g == (unsigned char)b.g &&
           (unsigned char)a.b == (unsigned char)b.b;
}

// The one colour of the symbol's figures, when the style draws every dark
// module as a full square of it and nothing else on an opaque solid ground.
bool plain_style(const qr_style &s) {
    return s.dot_style == QR_DOT_SQUARE && s.corner_square_style == QR_CORNER_SQUARE_SQUARE &&
           s.corner_dot_style == QR_CORNER_DOT_SQUARE && s.dot_fill.kind == QR_FILL_SOLID &&
           s.corner_square_fill.kind == QR_FILL_SOLID && s.corner_dot_fill.kind == QR_FILL_SOLID &&
           s.background_fill.kind == QR_FILL_SOLID && s.background_alpha == 255 &&
           s.logo_path[0] == 0 && same_rgb(s.dot_fill.color, s.corner_square_fill.color) &&
           same_rgb(s.dot_fill.color, s.corner_dot_fill.color);
}

// The ring and centre figures stand in for the matrix's finder areas, so the
// grid equals the raster only where those areas hold the usual pattern.
bool usual_finders(const unsigned char *modules, int n) {
    const int origins[3][2] = {{0, 0}, {n - 7, 0}, {0, n - 7}};
    if (n < 7) return false;
    for (int k = 0; k < qr_finder_count(n); k++) {
        for (int r = 0; r < 7; r++) {
            for (int c = 0; c < 7; c++) {
                const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
                const bool centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
                const bool dark = modules[(origins[k][1] + r) * n + origins[k][0] + c] != 0;
                if (dark != (ring || centre)) return false;
            }
        }
    }
    return true;
}

}  // namespace

int qr_png_plain_symbol(const qr_style &style, const unsigned char *modules, int n,
                        int module_size, int margin, qr_malloc_ptr<unsigned char> *out,
                        size_t *out_len, qr_err &err) {
    if (modules == nullptr || n < 1 || !plain_style(style) || !usual_finders(modules, n)) return 1;
    // The canvas geometry of qr_raster_draw; whatever it would refuse is
    // left to it, for its message.
    constexpr int64_t MAX_SIDE = 23170;
    const int64_t m = module_size < 1 ? 1 : module_size;
    const int64_t q = margin < 0 ? 0 : margin;
    if (m > MAX_SIDE || q > MAX_SIDE) return 1;
    const int64_t qpx = q * m;
    int64_t side = n * m + 2 * qpx;
    if (side < 21) side = 21;
    if (side * 4 * side > INT32_MAX) return 1;
    // The module size the render derives from the canvas.
    if ((side - 2 * qpx) / n != m) return 1;

    const int w = int(side);
    const uint32_t fg = opaque_word(style.dot_fill.color);
    const uint32_t bg = opaque_word(style.background_fill.color);
    // Index 0 is the colour of the top-left pixel; the other one is always
    // there too (the finder has both), unless the two are the same.
    const bool dark_first = qpx == 0;  // the finder's corner module
    const uint32_t colours[2] = {dark_first ? fg : bg, dark_first ? bg : fg};
    const int count = fg == bg ? 1 : 2;
    const unsigned char dark = count == 2 && !dark_first ? 1 : 0;
    const unsigned char light = count == 2 && dark_first ? 1 : 0;

    // One index row per module row, and one for the quiet zone.
    const size_t row_len = size_t(w);
    std::vector<unsigned char> idx((size_t(n) + 1) * row_len, light);
    for (int r = 0; r < n; r++) {
        unsigned char *row = idx.data() + (size_t(r) + 1) * row_len + size_t(qpx);
        const unsigned char *mod = modules + size_t(r) * size_t(n);
        for (int c = 0; c < n; c++)
            if (mod[c]) std::memset(row + size_t(c) * size_t(m), dark, size_t(m));
    }
    // Pixel rows are compared through their module rows (index row 0 is
    // the quiet zone's): two rows are equal exactly when their modules are
    // dark at the same places, or when the image has one colour.
    auto module_rows_equal = [&](int a, int b) {  // -1: the quiet zone
        if (count == 1) return true;
        for (int c = 0; c < n; c++) {
            const bool da = a >= 0 && modules[size_t(a) * n + c] != 0;
            const bool db = b >= 0 && modules[size_t(b) * n + c] != 0;
            if (da != db) return false;
        }
        return true;
    };
    std::vector<const unsigned char *> rows(row_len);
    std::vector<uint8_t> same(row_len, 0);
    const int64_t top = qpx, bottom = qpx + n * m;
    int64_t prev_r = -2;
    for (int64_t y = 0; y < side; y++) {
        const int64_t r = y >= top && y < bottom ? (y - top) / m : -1;
        rows[size_t(y)] = idx.data() + size_t(r + 1) * row_len;
        if (y > 0) same[size_t(y)] = r == prev_r || module_rows_equal(int(r), int(prev_r));
        prev_r = r;
    }
    qr_png_indexed img;
    img.width = w;
    img.height = w;
    img.colours = colours;
    img.colour_count = count;
    img.rows = rows.data();
    img.same = same.data();
    return qr_png_encode_indexed(img, out, out_len, err);
}
