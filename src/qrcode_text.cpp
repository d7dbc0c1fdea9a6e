// qrcode_text.cpp: the text forms of a symbol (terminal half blocks, ANSI
// colour, 0/1 rows) for qr_make's "utf8", "ansi" and "txt" formats.
// Reads only its arguments; the output string is its one allocation.

#include "qrcode_text.h"

#include "qrcode_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int FINDER = 7;  // a finder pattern is 7 x 7 modules
constexpr int MAX_MARGIN = 1000;

// What a dark module at (x, y) of an n-module symbol belongs to: 0 data,
// 1 finder ring, 2 finder centre. The colours follow the same split as the
// raster renderer.
int module_part(int x, int y, int n) {
    const bool micro = n < 21;  // Micro QR: one finder, top left
    if (micro) return x < FINDER && y < FINDER ? (x >= 2 && x <= 4 && y >= 2 && y <= 4 ? 2 : 1) : 0;
    const int fx = x < FINDER ? x : x >= n - FINDER ? x - (n - FINDER) : -1;
    const int fy = y < FINDER ? y : y >= n - FINDER ? y - (n - FINDER) : -1;
    if (fx < 0 || fy < 0 || (x >= n - FINDER && y >= n - FINDER)) return 0;
    return fx >= 2 && fx <= 4 && fy >= 2 && fy <= 4 ? 2 : 1;
}

qr_rgb fill_at(const qr_fill &fill, int x, int y, int w) {
    if (fill.kind == QR_FILL_SOLID) return fill.color;
    const float t = fill.kind == QR_FILL_LINEAR ? qr_linear_t(&fill, x, y, w, w)
                                                 : qr_radial_t(&fill, x, y, w, w);
    qr_rgb c{};
    qr_gradient_sample(&fill, &c.r, &c.g, &c.b, t);
    return c;
}

// The colour of cell (x, y) of the w-module image (quiet zone included).
qr_rgb cell_color(const unsigned char *modules, int n, int margin, const qr_style &s, int x,
                  int y) {
    const int w = n + 2 * margin;
    const int mx = x - margin, my = y - margin;
    if (mx >= 0 && my >= 0 && mx < n && my < n && modules[size_t(my) * n + mx]) {
        const int part = module_part(mx, my, n);
        const qr_fill &f = part == 0 ? s.dot_fill : part == 1 ? s.corner_square_fill
                                                              : s.corner_dot_fill;
        return fill_at(f, x, y, w);
    }
    if (s.background_alpha < 128) return qr_rgb{255, 255, 255};
    return fill_at(s.background_fill, x, y, w);
}

bool dark_at(const unsigned char *modules, int n, int margin, int x, int y) {
    const int mx = x - margin, my = y - margin;
    return mx >= 0 && my >= 0 && mx < n && my < n && modules[size_t(my) * n + mx] != 0;
}

void render_txt(const unsigned char *modules, int n, int margin, std::string &out) {
    const int w = n + 2 * margin;
    out.reserve(size_t(w) * (w + 1));
    for (int y = 0; y < w; y++) {
        for (int x = 0; x < w; x++) out += dark_at(modules, n, margin, x, y) ? '1' : '0';
        out += '\n';
    }
}

void render_utf8(const unsigned char *modules, int n, int margin, std::string &out) {
    // Indexed by (upper light) | (lower light) << 1.
    static constexpr const char *CELLS[4] = {" ", "\u2580", "\u2584", "\u2588"};
    const int w = n + 2 * margin;
    out.reserve(size_t(w) * 3 * ((w + 1) / 2) + size_t(w));
    for (int y = 0; y < w; y += 2) {
        for (int x = 0; x < w; x++) {
            const bool up = !dark_at(modules, n, margin, x, y);
            // Below the last row is the terminal itself: nothing drawn.
            const bool low = y + 1 < w && !dark_at(modules, n, margin, x, y + 1);
            out += CELLS[int(up) | int(low) << 1];
        }
        out += '\n';
    }
}

// The cube's six levels per channel.
constexpr int CUBE[6] = {0, 95, 135, 175, 215, 255};

int nearest_level(int v) {
    int best = 0;
    for (int i = 1; i < 6; i++)
        if (std::abs(CUBE[i] - v) < std::abs(CUBE[best] - v)) best = i;
    return best;
}

int dist2(qr_rgb a, int r, int g, int b) {
    return (a.r - r) * (a.r - r) + (a.g - g) * (a.g - g) + (a.b - b) * (a.b - b);
}

// One SGR colour: 24-bit, or the palette index (-1: 24-bit form) for the
// foreground (38) or background (48).
void put_color(std::string &out, int layer, qr_rgb c, bool palette) {
    char esc[48];
    if (palette)
        std::snprintf(esc, sizeof esc, "\x1b[%d;5;%dm", layer, qr_xterm256_index(c));
    else
        std::snprintf(esc, sizeof esc, "\x1b[%d;2;%d;%d;%dm", layer, c.r, c.g, c.b);
    out += esc;
}

// Same colour as drawn: with the palette, colours that map to one index
// need no new escape.
bool same(qr_rgb a, qr_rgb b, bool palette) {
    if (a.r == b.r && a.g == b.g && a.b == b.b) return true;
    return palette && b.r >= 0 && qr_xterm256_index(a) == qr_xterm256_index(b);
}

void render_ansi(const unsigned char *modules, int n, int margin, const qr_style &s, bool palette,
                 std::string &out) {
    const int w = n + 2 * margin;
    for (int y = 0; y < w; y += 2) {
        qr_rgb fg{-1, -1, -1}, bg{-1, -1, -1};
        for (int x = 0; x < w; x++) {
            const qr_rgb up = cell_color(modules, n, margin, s, x, y);
            if (!same(up, fg, palette)) {
                put_color(out, 38, up, palette);
                fg = up;
            }
            if (y + 1 < w) {
                const qr_rgb low = cell_color(modules, n, margin, s, x, y + 1);
                if (!same(low, bg, palette)) {
                    put_color(out, 48, low, palette);
                    bg = low;
                }
            }
            out += "\u2580";
        }
        out += "\x1b[0m\n";
    }
}

}  // namespace

int qr_xterm256_index(qr_rgb c) {
    // The cube is a product of levels, so its nearest entry is the nearest
    // level of each channel on its own.
    const int ri = nearest_level(c.r), gi = nearest_level(c.g), bi = nearest_level(c.b);
    int best = 16 + 36 * ri + 6 * gi + bi;
    int best_d = dist2(c, CUBE[ri], CUBE[gi], CUBE[bi]);
    // Grey k is 8 + 10 k; only the two around the mean can be nearest.
    const int mean = (c.r + c.g + c.b) / 3;
    for (int k = std::max(0, (mean - 8) / 10 - 1); k <= std::min(23, (mean - 8) / 10 + 2); k++) {
        const int v = 8 + 10 * k;
        const int d = dist2(c, v, v, v);
        if (d < best_d) best_d = d, best = 232 + k;
    }
    return best;
}

int qr_text_render(const unsigned char *modules, int n, int margin, const qr_style &style,
                   std::string_view kind, std::string &out, qr_err &err) {
    out.clear();
    if (modules == nullptr || n < 11 || n > QR_MAX_SIZE) return err.set("text: bad symbol size");
    if (margin < 0 || margin > MAX_MARGIN) return err.set("text: margin out of range 0..1000");
    if (kind == "txt")
        render_txt(modules, n, margin, out);
    else if (kind == "utf8")
        render_utf8(modules, n, margin, out);
    else if (kind == "ansi" || kind == "ansi256")
        render_ansi(modules, n, margin, style, kind == "ansi256", out);
    else
        return err.setf("text: unknown kind '%.*s'", int(kind.size()), kind.data());
    return 0;
}
