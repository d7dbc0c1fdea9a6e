// qrcode_svg_compact.cpp: the compact SVG document (see qrcode_svg_compact.h).
//
// Picture: the same figures as the raster (select_dot_figure over the
// neighbour mask, rings and centres in the finder areas), the gradient boxes
// of the raster (data modules and background over the symbol and the canvas,
// each finder's ring and centre over that finder's own box) and the logo on a
// plate of background.
//
// Seams: every module of one fill is a subpath of one <path>, all wound
// clockwise (holes counter-clockwise), so an anti-aliasing renderer sums the
// coverage of touching figures before it blends and shows no hairline where
// they meet, at any scale. Squares are merged into region outlines or row
// runs, whichever text is shorter.
//
// Size: relative commands, the letter of a repeated command left out, the
// closing edge left to the fill's implicit close, numbers with no more
// digits than they need. Paths with half-module corners are written in
// half-module units (transform scale(.5)), where every coordinate is whole.
#include "qrcode_svg_compact.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qrcode_png.h"


namespace {

// ---------------------------------------------------------------- numbers

// Digits of a non-negative integer into buf; returns the count.
int format_digits(char *buf, long long v) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = 0; i < k; i++) buf[i] = digits[k - 1 - i];
    return k;
}

// v with at most `decimals` (0..6) fractional digits, trailing zeros and a
// leading "0" before the point dropped. Writes buf[32], returns the length;
// *printed is the value the text stands for (the nearest double to it, as a
// reader's strtod gives), *has_dot whether it has a fractional part.
int format_number(char *buf, double v, int decimals, double *printed = nullptr,
                  bool *has_dot = nullptr) {
    static const long long POW10[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    int len = 0;
    // Whole numbers, nearly every coordinate of a path: no rounding needed.
    if (v == double(static_cast<long long>(v)) && std::fabs(v) < 1e15) {
        long long q = static_cast<long long>(v);
        if (q < 0) {
            buf[len++] = '-';
            q = -q;
        }
        len += format_digits(buf + len, q);
        buf[len] = 0;
        if (printed) *printed = double(static_cast<long long>(v));
        if (has_dot) *has_dot = false;
        return len;
    }
    const long long scale = POW10[decimals];
    const long long rounded = std::llround(v * double(scale));
    long long q = rounded;
    if (q < 0) {
        buf[len++] = '-';
        q = -q;
    }
    long long ip = q / scale, fp = q % scale;
    if (ip > 0 || fp == 0) len += format_digits(buf + len, ip);
    if (fp > 0) {
        int d = decimals;
        while (fp % 10 == 0) {
            fp /= 10;
            d--;
        }
        buf[len++] = '.';
        for (int i = d - 1; i >= 0; i--) buf[len + i] = char('0' + fp % 10), fp /= 10;
        len += d;
    }
    if (len == 1 && buf[0] == '-') buf[0] = '0';  // a tiny negative rounded to zero
    buf[len] = 0;
    // Both operands are exact, so the quotient is the double nearest to the text.
    if (printed) *printed = double(rounded) / double(scale);
    if (has_dot) *has_dot = rounded % scale != 0;
    return len;
}

void put_number(std::string &s, double v, int decimals) {
    char buf[32];
    s.append(buf, size_t(format_number(buf, v, decimals)));
}

void put_int(std::string &s, long long v) { put_number(s, double(v), 0); }

// "#rgb" when each channel's two hex digits are equal, else "#rrggbb".
void put_colour(std::string &s, qr_rgb c) {
    static const char HEX[] = "0123456789abcdef";
    const int ch[3] = {c.r & 255, c.g & 255, c.b & 255};
    const bool shortens = ch[0] % 17 == 0 && ch[1] % 17 == 0 && ch[2] % 17 == 0;
    s += '#';
    for (int v : ch) {
        if (shortens) {
            s += HEX[v / 17];
        } else {
            s += HEX[v >> 4];
            s += HEX[v & 15];
        }
    }
}

// ---------------------------------------------------------------- path text

// Path data with the current point tracked, so that every subpath starts
// with a relative move, and with separators only where two numbers would
// otherwise run together.
struct path_writer {
    std::string s;
    double x = 0, y = 0;       // current point
    char last_cmd = 0;         // letter of the last command written
    bool after_number = false; // the text ends in a number
    bool number_has_dot = false;
    int decimals = 3;          // fractional digits kept
    // Measuring: whole numbers and letters are counted in `measured`
    // instead of written (only the whole-number commands measure).
    bool measuring = false;
    size_t measured = 0;

    void cmd(char c) {
        // A repeated command needs no letter, except a move (its repeats are lines).
        if (c == last_cmd && c != 'm') return;
        if (measuring)
            measured++;
        else
            s += c;
        last_cmd = c;
        after_number = false;
    }
    // Writes v as it will be read, and returns that value: the current
    // point follows the printed numbers, so rounding never accumulates
    // along relative commands.
    double number(double v) {
        char buf[32];
        double printed = 0;
        bool dot = false;
        const int len = format_number(buf, v, decimals, &printed, &dot);
        if (after_number && buf[0] != '-' && !(buf[0] == '.' && number_has_dot)) s += ' ';
        s.append(buf, size_t(len));
        after_number = true;
        number_has_dot = dot;
        return printed;
    }
    // The same for a whole number, without the rounding steps: the merged
    // squares, most of a document, are all whole numbers.
    void whole(int v) {
        if (measuring) {
            const int a = v < 0 ? -v : v;
            int digits = 1;
            for (int t = a; t >= 10; t /= 10) digits++;
            measured += size_t((after_number && v >= 0) + (v < 0) + digits);
            after_number = true;
            number_has_dot = false;
            return;
        }
        char buf[16];
        int len = 0;
        if (v < 0) {
            buf[len++] = '-';
            v = -v;
        }
        if (v < 10) {
            buf[len++] = char('0' + v);
        } else if (v < 100) {
            buf[len++] = char('0' + v / 10);
            buf[len++] = char('0' + v % 10);
        } else {
            len += format_digits(buf + len, v);
        }
        if (after_number && buf[0] != '-') s += ' ';
        s.append(buf, size_t(len));
        after_number = true;
        number_has_dot = false;
    }
    // Moves and lines between whole points, while the current point is whole.
    void move_to_whole(int tx, int ty) {
        cmd('m');
        whole(tx - int(x));
        whole(ty - int(y));
        x = tx;
        y = ty;
    }
    void h_whole(int d) {
        cmd('h');
        whole(d);
        x += d;
    }
    void v_whole(int d) {
        cmd('v');
        whole(d);
        y += d;
    }
    void move_to(double tx, double ty) {
        cmd('m');
        x += number(tx - x);
        y += number(ty - y);
    }
    void h(double d) {
        cmd('h');
        x += number(d);
    }
    void v(double d) {
        cmd('v');
        y += number(d);
    }
    // A circular arc of radius r to the point (dx, dy) away; sweep 1 turns
    // clockwise on screen.
    void arc(double r, int sweep, double dx, double dy) {
        cmd('a');
        number(r);
        number(r);
        number(0);
        // Flags are single characters and need no separator from what follows.
        if (after_number) s += ' ';
        s += '0';
        s += char('0' + sweep);
        after_number = false;
        x += number(dx);
        y += number(dy);
    }
    // From the current point, at angle a0 (degrees, clockwise on screen
    // from +x) on the circle about (cx, cy), along it to angle a1 in
    // `pieces` arcs. Chromium flattens each curve into a few chords, which
    // shows on large radii; shorter arcs keep it within a fraction of a
    // pixel of the true outline.
    void arc_around(double cx, double cy, double r, double a0, double a1, int pieces) {
        const int sweep = a1 > a0 ? 1 : 0;
        for (int i = 1; i <= pieces; i++) {
            const double a = (a0 + (a1 - a0) * i / pieces) * 0.017453292519943295;
            const double tx = i == pieces && std::fmod(a1, 90.0) == 0 ? cx + r * quarter_cos(a1)
                                                                      : cx + r * std::cos(a);
            const double ty = i == pieces && std::fmod(a1, 90.0) == 0 ? cy + r * quarter_sin(a1)
                                                                      : cy + r * std::sin(a);
            arc(r, sweep, tx - x, ty - y);
        }
    }
    // cos and sin of a multiple of 90 degrees, exactly.
    static double quarter_cos(double deg) {
        static const double C[4] = {1, 0, -1, 0};
        return C[((long(deg) / 90) % 4 + 4) % 4];
    }
    static double quarter_sin(double deg) {
        static const double S[4] = {0, 1, 0, -1};
        return S[((long(deg) / 90) % 4 + 4) % 4];
    }
};

// ---------------------------------------------------------------- shapes

// Arcs per quarter circle for a radius of r modules: large radii need
// short arcs for Chromium to draw them true (see arc_around).
int pieces_for(double r_modules) { return r_modules <= 0.5 ? 1 : int(std::ceil(r_modules * 2 - 1e-9)); }

// Clockwise rounded rectangle from (x, y + r); the closing edge up the left
// side is the implicit close. r > 0; k arcs per corner.
void rounded_rect_cw(path_writer &p, double x, double y, double w, double h, double r, int k) {
    p.move_to(x, y + r);
    p.arc_around(x + r, y + r, r, 180, 270, k);
    if (w > 2 * r) p.h(x + w - r - p.x);
    p.arc_around(x + w - r, y + r, r, 270, 360, k);
    if (h > 2 * r) p.v(y + h - r - p.y);
    p.arc_around(x + w - r, y + h - r, r, 0, 90, k);
    if (w > 2 * r) p.h(x + r - p.x);
    p.arc_around(x + r, y + h - r, r, 90, 180, k);
}

// Counter-clockwise rounded rectangle (a hole) from (x + r, y); r > 0.
void rounded_rect_ccw(path_writer &p, double x, double y, double w, double h, double r, int k) {
    p.move_to(x + r, y);
    p.arc_around(x + r, y + r, r, 270, 180, k);
    if (h > 2 * r) p.v(y + h - r - p.y);
    p.arc_around(x + r, y + h - r, r, 180, 90, k);
    if (w > 2 * r) p.h(x + w - r - p.x);
    p.arc_around(x + w - r, y + h - r, r, 90, 0, k);
    if (h > 2 * r) p.v(y + r - p.y);
    p.arc_around(x + w - r, y + r, r, 0, -90, k);
}

void rect_cw(path_writer &p, double x, double y, double w, double h) {
    p.move_to(x, y);
    p.h(w);
    p.v(h);
    p.h(-w);
}

void rect_ccw(path_writer &p, double x, double y, double w, double h) {
    p.move_to(x, y);
    p.v(h);
    p.h(w);
    p.v(-h);
}

// Circle about (cx, cy): from its top, clockwise when cw, else
// counter-clockwise; two half-circle arcs, or k arcs per quarter.
void circle(path_writer &p, double cx, double cy, double r, bool cw, int k = 1) {
    p.move_to(cx, cy - r);
    if (k > 1) {
        p.arc_around(cx, cy, r, 270, cw ? 630 : -90, 4 * k);
        return;
    }
    p.arc(r, cw ? 1 : 0, 0, 2 * r);
    p.arc(r, cw ? 1 : 0, 0, -2 * r);
}

// A finder ring whose 7 x 7 box starts at (x, y), in units of u per module;
// the same outlines as ring_reach draws.
void ring_path(path_writer &p, int style, double x, double y, double u) {
    double outer_r = 0, hole_r = 0;
    switch (style) {
    case QR_CORNER_SQUARE_CIRCLE:
        circle(p, x + 3.5 * u, y + 3.5 * u, 3.5 * u, true, pieces_for(3.5));
        circle(p, x + 3.5 * u, y + 3.5 * u, 2.5 * u, false, pieces_for(2.5));
        return;
    case QR_CORNER_SQUARE_ROUNDED: outer_r = 1.0; break;
    case QR_CORNER_SQUARE_ROUNDED_LARGE: outer_r = 2.5; hole_r = 1.5; break;
    case QR_CORNER_SQUARE_ROUNDED_SMALL: outer_r = 0.5; break;
    case QR_CORNER_SQUARE_ROUNDED_SOFT: outer_r = 1.0; hole_r = 0.5; break;
    default:  // square, and what the raster draws for an unknown style
        rect_cw(p, x, y, 7 * u, 7 * u);
        rect_ccw(p, x + u, y + u, 5 * u, 5 * u);
        return;
    }
    rounded_rect_cw(p, x, y, 7 * u, 7 * u, outer_r * u, pieces_for(outer_r));
    if (hole_r > 0)
        rounded_rect_ccw(p, x + u, y + u, 5 * u, 5 * u, hole_r * u, pieces_for(hole_r));
    else
        rect_ccw(p, x + u, y + u, 5 * u, 5 * u);
}

// A finder centre whose 3 x 3 box starts at (x, y); as centre_reach draws.
void centre_path(path_writer &p, int style, double x, double y, double u) {
    switch (style) {
    case QR_CORNER_DOT_CIRCLE: circle(p, x + 1.5 * u, y + 1.5 * u, 1.5 * u, true, pieces_for(1.5)); return;
    case QR_CORNER_DOT_ROUNDED: rounded_rect_cw(p, x, y, 3 * u, 3 * u, 0.75 * u, pieces_for(0.75)); return;
    default: rect_cw(p, x, y, 3 * u, 3 * u); return;
    }
}

bool is_circle(const qr_dot_figure &f) {
    return f.kind == QR_FIGURE_CIRCLE && f.variant != QR_FIGURE_LEAF_MARK;
}

bool is_plain_square(const qr_dot_figure &f) {
    return f.kind == QR_FIGURE_SQUARE && f.variant != QR_FIGURE_LEAF_MARK;
}

// One non-square dot figure of the module whose top-left corner is (x, y),
// in half-module units (a module is 2 x 2): the outline that figure_reach
// covers, clockwise, its last straight edge left to the implicit close.
void figure_path(path_writer &p, const qr_dot_figure &f, double x, double y) {
    if (f.variant == QR_FIGURE_LEAF_MARK) {  // top-left and bottom-right quadrants round
        p.move_to(x, y + 1);
        p.arc(1, 1, 1, -1);
        p.h(1);
        p.v(1);
        p.arc(1, 1, -1, 1);
        p.h(-1);
        return;
    }
    switch (f.kind) {
    case QR_FIGURE_CIRCLE:
        circle(p, x + 1, y + 1, 1, true);
        return;
    case QR_FIGURE_ROUNDED_CORNER:  // the quadrant (cx, cy) is round
        if (f.cx == 0 && f.cy == 0) {
            p.move_to(x, y + 1);
            p.arc(1, 1, 1, -1);
            p.h(1);
            p.v(2);
            p.h(-2);
        } else if (f.cy == 0) {
            p.move_to(x, y);
            p.h(1);
            p.arc(1, 1, 1, 1);
            p.v(1);
            p.h(-2);
        } else if (f.cx == 0) {
            p.move_to(x, y);
            p.h(2);
            p.v(2);
            p.h(-1);
            p.arc(1, 1, -1, -1);
        } else {
            p.move_to(x, y);
            p.h(2);
            p.v(1);
            p.arc(1, 1, -1, 1);
            p.h(-1);
        }
        return;
    case QR_FIGURE_ROUNDED_END:  // the half away from the one neighbour is round
        switch (f.variant) {
        case 0:  // neighbour above
            p.move_to(x, y);
            p.h(2);
            p.v(1);
            p.arc(1, 1, -2, 0);
            return;
        case 1:  // neighbour right
            p.move_to(x + 2, y + 2);
            p.h(-1);
            p.arc(1, 1, 0, -2);
            p.h(1);
            return;
        case 2:  // neighbour below
            p.move_to(x, y + 2);
            p.v(-1);
            p.arc(1, 1, 2, 0);
            p.v(1);
            return;
        default:  // neighbour left
            p.move_to(x, y);
            p.h(1);
            p.arc(1, 1, 0, 2);
            p.h(-1);
            return;
        }
    case QR_FIGURE_QUARTER_DISC: {  // radius one module about the corner (cx, cy)
        const int k = pieces_for(1.0);
        if (f.cx == 0 && f.cy == 0) {
            p.move_to(x, y);
            p.h(2);
            p.arc_around(x, y, 2, 0, 90, k);
        } else if (f.cy == 0) {
            p.move_to(x + 2, y);
            p.v(2);
            p.arc_around(x + 2, y, 2, 90, 180, k);
        } else if (f.cx != 0) {
            p.move_to(x + 2, y + 2);
            p.h(-2);
            p.arc_around(x + 2, y + 2, 2, 180, 270, k);
        } else {
            p.move_to(x, y + 2);
            p.v(-2);
            p.arc_around(x, y + 2, 2, 270, 360, k);
        }
        return;
    }
    default:
        p.move_to(x, y);
        p.h(2);
        p.v(2);
        p.h(-2);
        return;
    }
}

// ---------------------------------------------------------------- merged squares

// Row runs: one clockwise rectangle per horizontal run of cells.
void squares_as_runs(path_writer &p, const std::vector<unsigned char> &cells, int n, int ox,
                     int oy, int u) {
    for (int r = 0; r < n; r++) {
        const unsigned char *row = cells.data() + size_t(r) * n;
        for (int c = 0; c < n;) {
            if (!row[c]) {
                c++;
                continue;
            }
            int e = c;
            while (e < n && row[e]) e++;
            p.move_to_whole((ox + c) * u, (oy + r) * u);
            p.h_whole((e - c) * u);
            p.v_whole(u);
            p.h_whole(-(e - c) * u);
            c = e;
        }
    }
}

// Region outlines: the boundary of the union of cells, outer edges clockwise
// and holes counter-clockwise (the cells always on the right of the walk),
// one subpath per boundary loop.
void squares_as_outlines(path_writer &p, const std::vector<unsigned char> &cells, int n, int ox,
                         int oy, int u) {
    enum { RIGHT = 0, DOWN = 1, LEFT = 2, UP = 3 };
    static const int DX[4] = {1, 0, -1, 0}, DY[4] = {0, 1, 0, -1};
    const int nv = n + 1;
    std::vector<unsigned char> out(size_t(nv) * nv, 0);  // outgoing edge bits per vertex
    // The cells with a light border, so that no neighbour test needs a bounds check.
    const int w = n + 2;
    std::vector<unsigned char> padded(size_t(w) * w, 0);
    for (int r = 0; r < n; r++)
        std::memcpy(&padded[size_t(r + 1) * w + 1], &cells[size_t(r) * n], size_t(n));
    for (int r = 0; r < n; r++) {
        const unsigned char *at = &padded[size_t(r + 1) * w + 1];
        unsigned char *top = &out[size_t(r) * nv], *bottom = top + nv;
        for (int c = 0; c < n; c++) {
            if (!at[c]) continue;
            if (!at[c - w]) top[c] |= 1 << RIGHT;
            if (!at[c + 1]) top[c + 1] |= 1 << DOWN;
            if (!at[c + w]) bottom[c + 1] |= 1 << LEFT;
            if (!at[c - 1]) bottom[c] |= 1 << UP;
        }
    }
    for (int vy = 0; vy < nv; vy++)
        for (int vx = 0; vx < nv; vx++) {
            unsigned char &bits = out[size_t(vy) * nv + vx];
            if (bits == 0) continue;
            // The first vertex of a loop in scan order is a corner of it
            // where the walk turns from up to right.
            int dir = (bits & (1 << RIGHT)) ? RIGHT : __builtin_ctz(bits);
            p.move_to_whole((ox + vx) * u, (oy + vy) * u);
            int x = vx, y = vy, len = 0, seg_dir = dir;
            for (;;) {
                out[size_t(y) * nv + x] &= static_cast<unsigned char>(~(1 << dir));
                x += DX[dir];
                y += DY[dir];
                len++;
                if (x == vx && y == vy) break;  // the last edge is the implicit close
                // Next edge: a right turn first, so that two regions touching
                // at a corner stay separate loops, then straight, then left.
                const unsigned char here = out[size_t(y) * nv + x];
                const int right = (dir + 1) & 3, left = (dir + 3) & 3;
                const int next = (here & (1 << right)) ? right
                                 : (here & (1 << dir)) ? dir
                                 : (here & (1 << left)) ? left
                                                        : -1;
                if (next < 0) break;  // cannot happen on a closed boundary
                if (next != seg_dir) {
                    if (seg_dir == RIGHT || seg_dir == LEFT)
                        p.h_whole(DX[seg_dir] * len * u);
                    else
                        p.v_whole(DY[seg_dir] * len * u);
                    seg_dir = next;
                    len = 0;
                }
                dir = next;
            }
            // Where the loop ended: the start of its closing segment.
            p.x = (ox + x - DX[seg_dir] * len) * u;
            p.y = (oy + y - DY[seg_dir] * len) * u;
            if (x != vx || y != vy) {  // an open walk (never expected): close it explicitly
                p.s += 'z';
                p.last_cmd = 'z';
                p.after_number = false;
                p.x = (ox + vx) * u;
                p.y = (oy + vy) * u;
            }
            vx--;  // a saddle vertex may start a second loop
        }
}

// ---------------------------------------------------------------- fills

// A fill as drawn: a solid colour, or a gradient whose direction is finite.
// A linear gradient with a non-finite direction paints t = 0 everywhere in
// the raster (its parameter is NaN, clamped to 0), so it is its start colour.
struct paint {
    bool gradient = false;
    int kind = QR_FILL_SOLID;
    qr_rgb colour = {0, 0, 0};
    qr_rgb start = {0, 0, 0}, end = {0, 0, 0};
    qr_linear_dir dir = {1, 0};
};

paint paint_of(const qr_fill &f) {
    paint p;
    if (f.kind == QR_FILL_SOLID) {
        p.colour = f.color;
        return p;
    }
    p.kind = f.kind == QR_FILL_RADIAL ? QR_FILL_RADIAL : QR_FILL_LINEAR;
    p.start = f.start;
    p.end = f.end;
    if (p.kind == QR_FILL_LINEAR) {
        p.dir = qr_linear_dir_of(&f);
        if (!std::isfinite(p.dir.cos_a) || !std::isfinite(p.dir.sin_a)) {
            p.colour = f.start;
            return p;
        }
    }
    p.gradient = true;
    return p;
}

bool same_solid(const paint &a, const paint &b) {
    return !a.gradient && !b.gradient && a.colour.r == b.colour.r && a.colour.g == b.colour.g &&
           a.colour.b == b.colour.b;
}

// A gradient over the square box (x, y, w) in user units, placed where the
// raster's parameter puts it: centred on the box, a linear one spanning w
// along its direction, a radial one of radius w / 2.
void gradient_def(std::string &s, const paint &p, const char *id, double x, double y, double w) {
    const double cx = x + w * 0.5, cy = y + w * 0.5, half = w * 0.5;
    if (p.kind == QR_FILL_RADIAL) {
        s += "<radialGradient id=\"";
        s += id;
        s += "\" gradientUnits=\"userSpaceOnUse\" cx=\"";
        put_number(s, cx, 3);
        s += "\" cy=\"";
        put_number(s, cy, 3);
        s += "\" r=\"";
        put_number(s, half, 3);
    } else {
        const double c = double(p.dir.cos_a) * half, sn = double(p.dir.sin_a) * half;
        s += "<linearGradient id=\"";
        s += id;
        s += "\" gradientUnits=\"userSpaceOnUse\" x1=\"";
        put_number(s, cx - c, 3);
        s += "\" y1=\"";
        put_number(s, cy - sn, 3);
        s += "\" x2=\"";
        put_number(s, cx + c, 3);
        s += "\" y2=\"";
        put_number(s, cy + sn, 3);
    }
    s += "\">";
    if (p.start.r == 0 && p.start.g == 0 && p.start.b == 0) {
        s += "<stop/>";  // offset 0 and black are the defaults
    } else {
        s += "<stop stop-color=\"";
        put_colour(s, p.start);
        s += "\"/>";
    }
    s += "<stop offset=\"1\"";
    if (p.end.r != 0 || p.end.g != 0 || p.end.b != 0) {
        s += " stop-color=\"";
        put_colour(s, p.end);
        s += '"';
    }
    s += "/>";
    s += p.kind == QR_FILL_RADIAL ? "</radialGradient>" : "</linearGradient>";
}

// ---------------------------------------------------------------- document parts

// One path element: its paint (solid colour or gradient id), its units.
struct shape_group {
    paint fill;
    std::string gradient_id;  // set for a gradient fill
    double unit = 1;          // user units per module: 1, or 2 for half-module paths
    path_writer path;
};

void put_fill_attr(std::string &s, const shape_group &g) {
    if (g.fill.gradient) {
        s += " fill=\"url(#";
        s += g.gradient_id;
        s += ")\"";
    } else if (g.fill.colour.r != 0 || g.fill.colour.g != 0 || g.fill.colour.b != 0) {
        s += " fill=\"";
        put_colour(s, g.fill.colour);
        s += '"';
    }  // black is the default fill
}

void put_path(std::string &s, const shape_group &g) {
    if (g.path.s.empty()) return;
    s += "<path";
    put_fill_attr(s, g);
    if (g.unit != 1) s += " transform=\"scale(.5)\"";
    s += " d=\"";
    s += g.path.s;
    s += "\"/>";
}

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_base64(std::string &s, const unsigned char *p, size_t len) {
    s.reserve(s.size() + (len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < len; i += 3) {
        const unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
        s += B64[v >> 18];
        s += B64[(v >> 12) & 63];
        s += B64[(v >> 6) & 63];
        s += B64[v & 63];
    }
    if (i < len) {
        const unsigned v = (unsigned(p[i]) << 16) | (i + 1 < len ? unsigned(p[i + 1]) << 8 : 0u);
        s += B64[v >> 18];
        s += B64[(v >> 12) & 63];
        s += i + 1 < len ? B64[(v >> 6) & 63] : '=';
        s += '=';
    }
}

}  // namespace

int qr_svg_compact(const qr_style &style, const unsigned char *modules, int n, int module_size,
                   int margin, std::string &out, qr_err &err) {
    if (modules == nullptr || n < 11 || n > QR_MAX_SIZE) return err.set("qr_svg: bad symbol");
    const int m = module_size < 1 ? 1 : module_size;
    const int q = margin < 0 ? 0 : margin;
    const long long across = n + 2LL * q;
    if (across * m > INT32_MAX || across > INT32_MAX / 4) return err.set("qr_svg: image too large");
    const int side_px = int(across * m);

    // ---- logo: read first, so that a failure leaves nothing half done
    const bool has_logo = style.logo_path[0] != 0 && style.logo_ratio > 0.0f;
    qr_malloc_ptr<unsigned char> logo_png;
    size_t logo_png_len = 0;
    qr_logo_place logo = {};
    if (has_logo) {
        unsigned char *raw = nullptr;
        int lw = 0, lh = 0;
        if (qr_png_read_file(style.logo_path, &raw, &lw, &lh, err) != 0) return -1;
        if (lw <= 0 || lh <= 0) {
            std::free(raw);
            return err.set(QR_READ_FAILED);
        }
        qr_malloc_ptr<unsigned char> pixels(raw);
        logo = qr_logo_placement(style, side_px, side_px, n * m, lw, lh);
        // The embedded image is the logo exactly as the raster blends it, at
        // the size it is drawn: both renderers then place it pixel for pixel
        // instead of each resampling it with its own filter.
        std::vector<unsigned char> drawn(size_t(logo.dw) * size_t(logo.dh) * 4);
        qr_logo_resample(pixels.get(), lw, lh, logo, drawn.data());
        // The smallest exact PNG of those pixels: the base64 text is a third
        // larger than the file, and most logos have few colours.
        const qr_canvas canvas = {logo.dw, logo.dh, drawn.data()};
        size_t png_len = 0;
        if (qr_png_encode(&canvas, QR_PNG_AUTO, &logo_png, &png_len, err) != 0) return -1;
        logo_png_len = png_len;
    }

    // ---- figures of the data modules
    const paint dot_paint = paint_of(style.dot_fill);
    const paint ring_paint = paint_of(style.corner_square_fill);
    const paint centre_paint = paint_of(style.corner_dot_fill);
    const int ring_style = style.corner_square_style;
    const int centre_style = style.corner_dot_style;
    const bool ring_square = ring_style < QR_CORNER_SQUARE_CIRCLE || ring_style > QR_CORNER_SQUARE_ROUNDED_SOFT;
    const bool centre_square = centre_style != QR_CORNER_DOT_CIRCLE && centre_style != QR_CORNER_DOT_ROUNDED;
    // Square rings and centres of the dots' colour are exactly the finder's
    // dark modules: they join the merged squares.
    const bool finders_as_squares = ring_square && centre_square && same_solid(dot_paint, ring_paint) &&
                                    same_solid(dot_paint, centre_paint);

    std::vector<unsigned char> squares(size_t(n) * n, 0);
    struct placed_figure {
        int row, col;
        qr_dot_figure fig;
    };
    std::vector<placed_figure> figures;
    // The figure of each neighbour mask, once; a style whose every figure is
    // the plain square needs no mask per module.
    qr_dot_figure by_mask[16];
    bool every_square = true;
    for (int mask = 0; mask < 16; mask++) {
        select_dot_figure(&by_mask[mask], style.dot_style, mask);
        every_square = every_square && is_plain_square(by_mask[mask]);
    }
    for (int row = 0; row < n; row++) {
        const unsigned char *line = modules + size_t(row) * n;
        unsigned char *sq = squares.data() + size_t(row) * n;
        for (int col = 0; col < n; col++) {
            if (!line[col]) continue;
            if (qr_in_finder_area(row, col, n)) {
                sq[col] = finders_as_squares;
            } else if (every_square) {
                sq[col] = 1;
            } else {
                const qr_dot_figure &fig = by_mask[qr_module_neighbors(modules, n, row, col)];
                if (is_plain_square(fig))
                    sq[col] = 1;
                else
                    figures.push_back({row, col, fig});
            }
        }
    }

    // ---- groups: one path per fill
    std::vector<shape_group> groups;
    groups.reserve(8);
    std::string defs;
    auto new_group = [&](const paint &p, double unit, const char *gid) -> shape_group & {
        groups.emplace_back();
        shape_group &g = groups.back();
        g.fill = p;
        g.unit = unit;
        if (p.gradient) g.gradient_id = gid;
        return g;
    };
    // Which finder parts share the dots' path or each other's.
    const bool ring_with_dots = !finders_as_squares && same_solid(ring_paint, dot_paint);
    const bool centre_with_dots = !finders_as_squares && same_solid(centre_paint, dot_paint);
    const bool centre_with_ring = !centre_with_dots && !ring_with_dots && !finders_as_squares &&
                                  same_solid(centre_paint, ring_paint);
    const bool dots_round = !figures.empty() || (ring_with_dots && !ring_square) ||
                            (centre_with_dots && !centre_square);
    const double data_unit = dots_round ? 2 : 1;

    // Data modules.
    {
        shape_group &g = new_group(dot_paint, data_unit, "d");
        if (dot_paint.gradient)
            gradient_def(defs, dot_paint, "d", q * data_unit, q * data_unit, n * data_unit);
        // The outlines are written, the runs only measured; the runs are
        // written instead when they come out shorter.
        path_writer runs, outlines;
        outlines.s.reserve(size_t(n) * size_t(n) * 3);
        runs.measuring = true;
        squares_as_runs(runs, squares, n, q, q, int(data_unit));
        squares_as_outlines(outlines, squares, n, q, q, int(data_unit));
        if (outlines.s.size() <= runs.measured) {
            g.path = std::move(outlines);
        } else {
            g.path = path_writer();
            g.path.s.reserve(runs.measured + size_t(figures.size()) * 24);
            squares_as_runs(g.path, squares, n, q, q, int(data_unit));
        }
        // Circles in one column that touch make one subpath: down the right
        // sides, back up the left ones (each lobe still clockwise), which
        // saves a move per touching pair. Other figures one subpath each.
        std::vector<unsigned char> circle_at(size_t(n) * n, 0);
        for (const placed_figure &f : figures)
            if (is_circle(f.fig)) circle_at[size_t(f.row) * n + f.col] = 1;
        for (const placed_figure &f : figures) {
            if (!is_circle(f.fig)) {
                figure_path(g.path, f.fig, (q + f.col) * 2.0, (q + f.row) * 2.0);
                continue;
            }
            if (f.row > 0 && circle_at[size_t(f.row - 1) * n + f.col]) continue;  // in a chain above
            int len = 1;
            while (f.row + len < n && circle_at[size_t(f.row + len) * n + f.col]) len++;
            g.path.move_to((q + f.col) * 2.0 + 1, (q + f.row) * 2.0);
            for (int i = 0; i < len; i++) g.path.arc(1, 1, 0, 2);
            for (int i = 0; i < len; i++) g.path.arc(1, 1, 0, -2);
        }
    }
    const int origins[3][2] = {{0, 0}, {n - 7, 0}, {0, n - 7}};  // column, row
    // Rings.
    if (!finders_as_squares) {
        const double ru = ring_square && (!centre_with_ring || centre_square) ? 1 : 2;
        size_t solid_group = SIZE_MAX;
        for (int i = 0; i < qr_finder_count(n); i++) {
            const double fx = q + origins[i][0], fy = q + origins[i][1];
            if (ring_with_dots) {
                ring_path(groups[0].path, ring_style, fx * data_unit, fy * data_unit, data_unit);
                continue;
            }
            if (ring_paint.gradient) {
                const char id[3] = {'r', char('0' + i), 0};
                gradient_def(defs, ring_paint, id, fx * ru, fy * ru, 7 * ru);
                shape_group &g = new_group(ring_paint, ru, id);
                ring_path(g.path, ring_style, fx * ru, fy * ru, ru);
                continue;
            }
            if (solid_group == SIZE_MAX) {
                new_group(ring_paint, ru, "");
                solid_group = groups.size() - 1;
            }
            ring_path(groups[solid_group].path, ring_style, fx * ru, fy * ru, ru);
        }
        // Centres.
        const size_t ring_group = solid_group;
        const double cu = centre_with_ring ? ru : (centre_square ? 1 : 2);
        solid_group = SIZE_MAX;
        for (int i = 0; i < qr_finder_count(n); i++) {
            const double cx = q + origins[i][0] + 2, cy = q + origins[i][1] + 2;
            if (centre_with_dots) {
                centre_path(groups[0].path, centre_style, cx * data_unit, cy * data_unit, data_unit);
                continue;
            }
            if (centre_with_ring) {
                centre_path(groups[ring_group].path, centre_style, cx * cu, cy * cu, cu);
                continue;
            }
            if (centre_paint.gradient) {
                const char id[3] = {'c', char('0' + i), 0};
                gradient_def(defs, centre_paint, id, cx * cu, cy * cu, 3 * cu);
                shape_group &g = new_group(centre_paint, cu, id);
                centre_path(g.path, centre_style, cx * cu, cy * cu, cu);
                continue;
            }
            if (solid_group == SIZE_MAX) {
                new_group(centre_paint, cu, "");
                solid_group = groups.size() - 1;
            }
            centre_path(groups[solid_group].path, centre_style, cx * cu, cy * cu, cu);
        }
    }

    // ---- background
    const int bg_alpha = std::clamp(int(style.background_alpha), 0, 255);
    const paint bg_paint = paint_of(style.background_fill);
    if (bg_alpha > 0 && bg_paint.gradient)
        gradient_def(defs, bg_paint, "b", 0, 0, double(across));

    // ---- the document
    out.clear();
    out.reserve(256 + defs.size() + size_t(logo_png_len) * 4 / 3);
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\"";
    if (has_logo) out += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    out += " width=\"";
    put_int(out, side_px);
    out += "\" height=\"";
    put_int(out, side_px);
    out += "\" viewBox=\"0 0 ";
    put_int(out, across);
    out += ' ';
    put_int(out, across);
    out += "\">";
    const bool clip = has_logo && logo.px1 > logo.px0;
    if (!defs.empty() || clip) {
        out += "<defs>";
        out += defs;
        if (clip) {
            // Everything but the logo plate: the plate shows the background
            // alone, as the raster overwrites it with background. A mask,
            // not a clip path: cairo (librsvg) aborts on a rectilinear clip
            // with a hole over a rectilinear path.
            path_writer k;
            k.decimals = 4;  // pixel edges in module units
            rect_cw(k, 0, 0, double(across), double(across));
            const double s = 1.0 / m;
            k.move_to(logo.px0 * s, logo.py0 * s);
            k.v((logo.py1 - logo.py0) * s);
            k.h((logo.px1 - logo.px0) * s);
            k.v(-(logo.py1 - logo.py0) * s);
            out += "<mask id=\"k\"><path fill=\"#fff\" d=\"";
            out += k.s;
            out += "\"/></mask>";
        }
        out += "</defs>";
    }
    if (bg_alpha > 0) {
        out += "<rect width=\"";
        put_int(out, across);
        out += "\" height=\"";
        put_int(out, across);
        out += '"';
        if (bg_paint.gradient) {
            out += " fill=\"url(#b)\"";
        } else if (bg_paint.colour.r != 0 || bg_paint.colour.g != 0 || bg_paint.colour.b != 0) {
            out += " fill=\"";
            put_colour(out, bg_paint.colour);
            out += '"';
        }
        if (bg_alpha < 255) {
            // The fewest decimals that still give back the alpha byte.
            for (int d = 1; d <= 4; d++) {
                const double scale = std::pow(10.0, d);
                const double op = std::round(bg_alpha / 255.0 * scale) / scale;
                if (int(op * 255.0 + 0.5) == bg_alpha || d == 4) {
                    out += " fill-opacity=\"";
                    put_number(out, op, d);
                    out += '"';
                    break;
                }
            }
        }
        out += "/>";
    }
    if (clip) out += "<g mask=\"url(#k)\">";
    for (const shape_group &g : groups) put_path(out, g);
    if (clip) out += "</g>";
    if (has_logo) {
        // In pixel units, where the raster's logo box is whole numbers.
        out += "<svg viewBox=\"0 0 ";
        put_int(out, side_px);
        out += ' ';
        put_int(out, side_px);
        out += "\"><image x=\"";
        put_int(out, logo.lx0);
        out += "\" y=\"";
        put_int(out, logo.ly0);
        out += "\" width=\"";
        put_int(out, logo.dw);
        out += "\" height=\"";
        put_int(out, logo.dh);
        out += "\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,";
        put_base64(out, logo_png.get(), size_t(logo_png_len));
        out += "\"/></svg>";
    }
    out += "</svg>";
    return 1;
}
