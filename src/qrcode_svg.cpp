// qrcode_svg.cpp: the SVG text buffer, its fragments, the per-module document
// builder (style and matrix as arguments) and the process-wide SVG entry
// points with the library's one SVG slot (g_svg_buf, g_svg_len), which
// change only in qr_svg_build.
// No C++ call here can throw: every failure is a -1 with a message, never a partial document.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "qrcode_fileio.h"
#include "qrcode_internal.h"

char *g_svg_buf = nullptr;
size_t g_svg_len = 0;

// ---------------------------------------------------------------- text buffer

// Appends s. On -1 (the text would need more than QR_SVG_MAX_CAP bytes, or
// realloc failed) the buffer is exactly as before.
int sb_add(qr_strbuf *sb, const char *s) {
    const size_t n = std::strlen(s);
    if (n >= QR_SVG_MAX_CAP) return -1;  // also keeps len + n + 1 from wrapping
    const size_t need = sb->len + n + 1;
    if (need > sb->cap) {
        if (need > QR_SVG_MAX_CAP) return -1;
        size_t cap = sb->cap ? sb->cap : QR_SVG_INITIAL_CAP;
        while (cap < need) {
            // Past half the cap one doubling would overshoot it: stop at the cap.
            if (cap > QR_SVG_MAX_CAP / 2) {
                cap = QR_SVG_MAX_CAP;
                break;
            }
            cap *= 2;
        }
        char *grown = static_cast<char *>(std::realloc(sb->data, cap));
        if (grown == nullptr) return -1;
        sb->data = grown;
        sb->cap = cap;
    }
    std::memcpy(sb->data + sb->len, s, n);
    sb->len += n;
    sb->data[sb->len] = 0;
    return 0;
}

// Formats into a 4096-byte stack area; a piece that does not fit whole is
// refused, so the document never holds a cut element.
int sb_addf(qr_strbuf *sb, const char *fmt, ...) {
    char scratch[4096];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= int(sizeof scratch)) return -1;
    return sb_add(sb, scratch);
}

// ---------------------------------------------------------------- fragments

// One gradient definition over the box, placed where the raster gradient of
// the same fill lies: centre on the box's pixel grid, linear span w along the
// angle, radial radius w/2. Solid fills write nothing.
int grad_def(qr_strbuf *sb, const qr_fill *fill, int id, float x, float y, float w, float h) {
    const float cx = x + (w - 1.0f) * 0.5f;
    const float cy = y + (h - 1.0f) * 0.5f;
    const qr_rgb &a = fill->start;
    if (fill->kind == QR_FILL_LINEAR) {
        const float half = w * 0.5f;
        float s = 0.0f, c = 1.0f;
        // The raster reads a fill whose angle is not finite (inf, NaN) as its
        // start colour throughout (t is NaN, taken as 0): the same here, with
        // the vector of angle 0 and both stops the start colour, instead of
        // "nan" in the document.
        const bool finite = std::isfinite(fill->angle);
        if (finite) sincosf(fill->angle * 0.017453292f, &s, &c);
        const qr_rgb &b = finite ? fill->end : fill->start;
        const float x1 = cx - c * half, y1 = cy - s * half;
        const float x2 = cx + c * half, y2 = cy + s * half;
        return sb_addf(sb,
                       "<linearGradient id=\"g%d\" gradientUnits=\"userSpaceOnUse\" x1=\"%.2f\" "
                       "y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"><stop offset=\"0\" "
                       "stop-color=\"#%02x%02x%02x\"/><stop offset=\"1\" "
                       "stop-color=\"#%02x%02x%02x\"/></linearGradient>",
                       id, double(x1), double(y1), double(x2), double(y2), a.r, a.g, a.b, b.r,
                       b.g, b.b);
    }
    if (fill->kind == QR_FILL_RADIAL) {
        const float r = w * 0.5f;
        return sb_addf(sb,
                       "<radialGradient id=\"g%d\" gradientUnits=\"userSpaceOnUse\" cx=\"%.2f\" "
                       "cy=\"%.2f\" r=\"%.2f\"><stop offset=\"0\" stop-color=\"#%02x%02x%02x\"/>"
                       "<stop offset=\"1\" stop-color=\"#%02x%02x%02x\"/></radialGradient>",
                       id, double(cx), double(cy), double(r), a.r, a.g, a.b, fill->end.r,
                       fill->end.g, fill->end.b);
    }
    return 0;
}

// A rectangle in the style's background; nothing for a solid background of alpha 0.
int bg_rect(qr_strbuf *sb, const qr_style &style, int x, int y, int w, int h, int grad_id) {
    const qr_fill &bg = style.background_fill;
    if (bg.kind != QR_FILL_SOLID)
        return sb_addf(sb, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"url(#g%d)\"/>",
                       x, y, w, h, grad_id);
    const int a = style.background_alpha;
    const qr_rgb &c = bg.color;
    if (a <= 0) return 0;
    if (a < 255)
        return sb_addf(sb,
                       "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#%02x%02x%02x\" "
                       "fill-opacity=\"%.4f\"/>",
                       x, y, w, h, c.r, c.g, c.b, double(float(a) / 255.0f));
    return sb_addf(sb, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#%02x%02x%02x\"/>",
                   x, y, w, h, c.r, c.g, c.b);
}

// Clockwise outline of a rectangle with four equal corner radii, clamped to
// 0..half the shorter side. out holds at least 256 bytes; longer text is cut.
void rr_subpath(char *out, float x, float y, float w, float h, float r) {
    const float rr = std::fmin(std::fmin(w, h) * 0.5f, std::fmax(r, 0.0f));
    const float R = x + w, B = y + h;
    const double d = rr;
    std::snprintf(out, 256,
                  "M %.2f %.2f H %.2f A %.2f %.2f 0 0 1 %.2f %.2f V %.2f A %.2f %.2f 0 0 1 %.2f "
                  "%.2f H %.2f A %.2f %.2f 0 0 1 %.2f %.2f V %.2f A %.2f %.2f 0 0 1 %.2f %.2f Z",
                  double(x + rr), double(y), double(R - rr), d, d, double(R), double(y + rr),
                  double(B - rr), d, d, double(R - rr), double(B), double(x + rr), d, d, double(x),
                  double(B - rr), double(y + rr), d, d, double(x + rr), double(y));
}

// ---------------------------------------------------------------- document builder
namespace {

constexpr const char *BUILD_FAILED = "qr_svg: failed while building SVG document";

constexpr char B64TABLE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The path text of one data-module figure in unit coordinates, into out[256].
// Returns false for a kind the figure selection never produces.
bool figure_path(const qr_dot_figure &f, char *out) {
    const double p = f.radius;
    const double q = double(1.0f - f.radius);
    if (f.variant == QR_FIGURE_LEAF_MARK) {  // before the kind: a leaf is marked, not kinded
        std::snprintf(out, 256, "%s",
                      "M 0.5 0 H 1 V 0.5 A 0.5 0.5 0 0 1 0.5 1 H 0 V 0.5 A 0.5 0.5 0 0 1 0.5 0 Z");
        return true;
    }
    switch (f.kind) {
    case QR_FIGURE_SQUARE:
        std::snprintf(out, 256, "M 0 0 H 1 V 1 H 0 Z");
        return true;
    case QR_FIGURE_ROUNDED_CORNER:
        if (f.cx == 0 && f.cy == 0)
            std::snprintf(out, 256, "M %.2f 0 H 1 V 1 H 0 V %.2f A %.2f %.2f 0 0 1 %.2f 0 Z", p,
                          p, p, p, p);
        else if (f.cy == 0)
            std::snprintf(out, 256, "M 0 0 H %.2f A %.2f %.2f 0 0 1 1 %.2f V 1 H 0 Z", q, p, p, p);
        else if (f.cx == 0)
            std::snprintf(out, 256, "M 0 0 H 1 V 1 H %.2f A %.2f %.2f 0 0 1 0 %.2f Z", p, p, p, q);
        else
            std::snprintf(out, 256, "M 0 0 H 1 V %.2f A %.2f %.2f 0 0 1 %.2f 1 H 0 Z", q, p, p, q);
        return true;
    case QR_FIGURE_ROUNDED_END:
        switch (f.variant) {
        case 0:
            std::snprintf(out, 256, "M 0 0 H 1 V %.2f A %.2f %.2f 0 0 1 0 %.2f Z", 0.5, p, p, 0.5);
            return true;
        case 1:
            // From the bottom-right corner, left to the arc, round through the
            // left edge's midpoint to the top edge, right to the corner.
            std::snprintf(out, 256, "M 1 1 H %.2f A %.2f %.2f 0 0 1 %.2f %.2f H 1 Z", 0.5, p, p,
                          0.5, 0.0);
            return true;
        case 2:
            std::snprintf(out, 256, "M 0 1 V %.2f A %.2f %.2f 0 0 1 1 %.2f V 1 Z", 0.5, p, p, 0.5);
            return true;
        case 3:
            std::snprintf(out, 256, "M 0 0 H %.2f A %.2f %.2f 0 0 1 %.2f 1 H 0 Z", 0.5, p, p, 0.5);
            return true;
        default:
            return false;
        }
    case QR_FIGURE_QUARTER_DISC:
        if (f.cx == 0 && f.cy == 0)
            std::snprintf(out, 256, "M 0 0 L %.2f 0 A %.2f %.2f 0 0 1 0 %.2f Z", p, p, p, p);
        else if (f.cy == 0)
            std::snprintf(out, 256, "M %.2f 0 V %.2f A %.2f %.2f 0 0 1 0 0 Z", p, p, p, p);
        else if (f.cx == 1)
            std::snprintf(out, 256, "M %.2f %.2f H 0 A %.2f %.2f 0 0 1 %.2f 0 Z", p, p, p, p, p);
        else
            std::snprintf(out, 256, "M 0 %.2f V 0 A %.2f %.2f 0 0 1 %.2f %.2f Z", p, p, p, p, p);
        return true;
    default:
        return false;
    }
}

// One data module: a circle element for the circle figure, a path otherwise.
int dot_element(qr_strbuf *sb, const qr_dot_figure &f, const char *place) {
    if (f.variant != QR_FIGURE_LEAF_MARK && f.kind == QR_FIGURE_CIRCLE)
        return sb_addf(sb, "<circle%s cx=\"0.5\" cy=\"0.5\" r=\"%.2f\"/>", place, double(f.radius));
    char path[256];
    if (!figure_path(f, path)) return -1;
    return sb_addf(sb, "<path%s d=\"%s\"/>", place, path);
}

// Outer 7x7 outline then inner 5x5 outline; even-odd makes the inner a hole.
bool ring_path(int style, char *out /* 512 */) {
    char a[256], b[256];
    switch (style) {
    case QR_CORNER_SQUARE_SQUARE:
        std::snprintf(out, 512, "M 0 0 H 7 V 7 H 0 Z M 1 1 H 6 V 6 H 1 Z");
        return true;
    case QR_CORNER_SQUARE_CIRCLE: {
        static const char *const CIRCLE =
            "M %.2f %.2f A %.2f %.2f 0 1 0 %.2f %.2f A %.2f %.2f 0 1 0 %.2f %.2f Z";
        std::snprintf(a, sizeof a, CIRCLE, 0.0, 3.5, 3.5, 3.5, 7.0, 3.5, 3.5, 3.5, 0.0, 3.5);
        std::snprintf(b, sizeof b, CIRCLE, 1.0, 3.5, 2.5, 2.5, 6.0, 3.5, 2.5, 2.5, 1.0, 3.5);
        break;
    }
    case QR_CORNER_SQUARE_ROUNDED:
    case QR_CORNER_SQUARE_ROUNDED_SMALL:  // rounded outline, square hole
        rr_subpath(a, 0, 0, 7, 7, style == QR_CORNER_SQUARE_ROUNDED ? 1.0f : 0.5f);
        std::snprintf(out, 512, "%s M 1 1 H 6 V 6 H 1 Z", a);
        return true;
    case QR_CORNER_SQUARE_ROUNDED_LARGE:
    case QR_CORNER_SQUARE_ROUNDED_SOFT: {  // rounded outline, rounded hole
        const bool large = style == QR_CORNER_SQUARE_ROUNDED_LARGE;
        rr_subpath(a, 0, 0, 7, 7, large ? 2.5f : 1.0f);
        rr_subpath(b, 1, 1, 5, 5, large ? 1.5f : 0.5f);
        break;
    }
    default:
        return false;
    }
    std::snprintf(out, 512, "%s %s", a, b);
    return true;
}

int centre_element(qr_strbuf *sb, int style, const char *place) {
    switch (style) {
    case QR_CORNER_DOT_SQUARE:
        return sb_addf(sb, "<path%s d=\"M 0 0 H 3 V 3 H 0 Z\"/>", place);
    case QR_CORNER_DOT_CIRCLE:
        return sb_addf(sb, "<circle%s cx=\"1.5\" cy=\"1.5\" r=\"1.5\"/>", place);
    case QR_CORNER_DOT_ROUNDED: {
        char path[256];
        rr_subpath(path, 0, 0, 3, 3, 0.75f);
        return sb_addf(sb, "<path%s d=\"%s\"/>", place, path);
    }
    default:
        return -1;
    }
}

void fill_attr(char *out /* 64 */, const qr_fill &fill, int id) {
    if (fill.kind != QR_FILL_SOLID)
        std::snprintf(out, 64, " fill=\"url(#g%d)\"", id);
    else
        std::snprintf(out, 64, " fill=\"#%02x%02x%02x\"", fill.color.r, fill.color.g,
                      fill.color.b);
}

void placement(char *out /* 160 */, const char *fill, int x, int y, int scale) {
    std::snprintf(out, 160, "%s transform=\"translate(%d %d) scale(%d)\"", fill, x, y, scale);
}

// Base64 of bytes, appended in pieces well under sb_addf's limit.
int add_base64(qr_strbuf *sb, const unsigned char *p, size_t len) {
    char piece[4097];
    size_t k = 0;
    for (size_t i = 0; i < len; i += 3) {
        const unsigned v0 = p[i];
        const unsigned v1 = i + 1 < len ? p[i + 1] : 0;
        const unsigned v2 = i + 2 < len ? p[i + 2] : 0;
        const unsigned v = (v0 << 16) | (v1 << 8) | v2;
        piece[k++] = B64TABLE[(v >> 18) & 63];
        piece[k++] = B64TABLE[(v >> 12) & 63];
        piece[k++] = i + 1 < len ? B64TABLE[(v >> 6) & 63] : '=';
        piece[k++] = i + 2 < len ? B64TABLE[v & 63] : '=';
        if (k == sizeof piece - 1) {
            piece[k] = 0;
            if (sb_add(sb, piece) != 0) return -1;
            k = 0;
        }
    }
    piece[k] = 0;
    return k ? sb_add(sb, piece) : 0;
}

// The logo plate and the image element with the logo re-encoded as PNG.
// The loader's or the writer's message goes into err.
int add_logo(qr_strbuf *sb, const qr_style &style, int side, int symbol, int bg_id, qr_err &err) {
    unsigned char *raw = nullptr;
    int w0 = 0, h0 = 0;
    if (qr_png_read_file(style.logo_path, &raw, &w0, &h0, err) != 0) return -1;
    qr_malloc_ptr<unsigned char> pixels(raw);
    if (w0 <= 0 || h0 <= 0) return err.set(QR_READ_FAILED);

    const qr_canvas canvas = {w0, h0, pixels.get()};
    unsigned char *png_raw = nullptr;
    int png_len = 0;
    if (qr_png_write_mem(&canvas, &png_raw, &png_len, err) != 0) return -1;
    qr_malloc_ptr<unsigned char> png(png_raw);
    pixels.reset();  // the PNG bytes are all that is embedded

    const int box = int(float(symbol) * style.logo_ratio + 0.5f);
    // In 64 bits: a huge padding must not wrap the room around to a large value.
    const long long room_ll = (long long)box - 2LL * (long long)style.logo_padding;
    const float room = float(room_ll < 8 ? 8 : room_ll);
    float s = room / float(w0);
    if (s * float(h0) > room) s = room / float(h0);
    if (s < 0.05f) s = 0.05f;

    int pos = (side - box) / 2;
    if (pos < 0) pos = 0;
    if (bg_rect(sb, style, pos, pos, box, box, bg_id) != 0) return -1;

    int w = int(float(w0) * s + 0.5f);
    int h = int(float(h0) * s + 0.5f);
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (sb_addf(sb,
                "<image x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" "
                "preserveAspectRatio=\"xMidYMid meet\" xlink:href=\"data:image/png;base64,",
                (side - w) / 2, (side - h) / 2, w, h) != 0)
        return -1;
    if (add_base64(sb, png.get(), size_t(png_len)) != 0) return -1;
    return sb_add(sb, "\"/>");
}

// Elements painted with a gradient go into a clip path, and one rectangle
// over the symbol carries the gradient through it. A gradient in user space
// is resolved in the coordinates of the element that references it, so a
// module's own translate/scale would squeeze the symbol-wide gradient into
// the unit square and every module would show one flat end colour. A solid
// fill (id < 0) draws its elements directly: these two write nothing.
int open_clip(qr_strbuf *sb, int id, bool evenodd) {
    if (id < 0) return 0;
    return evenodd ? sb_addf(sb, "<clipPath id=\"c%d\" clip-rule=\"evenodd\">", id)
                   : sb_addf(sb, "<clipPath id=\"c%d\">", id);
}

int close_clip(qr_strbuf *sb, int id, int quiet, int symbol) {
    if (id < 0) return 0;
    return sb_addf(sb,
                   "</clipPath><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" "
                   "fill=\"url(#g%d)\" clip-path=\"url(#c%d)\"/>",
                   quiet, quiet, symbol, symbol, id, id);
}

// The body of the build: the whole document into sb, or -1 with sb holding a
// partial text that the caller frees. Only the logo step writes a message.
int build_document(qr_strbuf *sb, const qr_style &st, const unsigned char *m, int n, int scale,
                   int quiet, qr_err &logo_err) {
    const int symbol = n * scale;
    const int side = symbol + 2 * quiet < 21 ? 21 : symbol + 2 * quiet;

    // Ids in the order dot, ring, centre, background, skipping solid fills.
    const qr_fill *fills[4] = {&st.dot_fill, &st.corner_square_fill, &st.corner_dot_fill,
                               &st.background_fill};
    int ids[4];
    int next = 0;
    for (int i = 0; i < 4; i++) ids[i] = fills[i]->kind != QR_FILL_SOLID ? next++ : -1;

    if (sb_addf(sb,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "
                "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">",
                side, side, side, side) != 0)
        return -1;

    if (sb_add(sb, "<defs>") != 0) return -1;
    int defs = 0;
    for (int i = 0; i < 3 && defs == 0; i++)
        if (ids[i] >= 0)
            defs = grad_def(sb, fills[i], ids[i], float(quiet), float(quiet), float(symbol),
                            float(symbol));
    if (defs == 0 && ids[3] >= 0)
        defs = grad_def(sb, fills[3], ids[3], 0.0f, 0.0f, float(side), float(side));
    if (sb_add(sb, "</defs>") != 0 || defs != 0) return -1;

    if (bg_rect(sb, st, 0, 0, side, side, ids[3]) != 0) return -1;

    char dot_fill[64], ring_fill[64], centre_fill[64], place[160];
    fill_attr(dot_fill, st.dot_fill, ids[0]);
    fill_attr(ring_fill, st.corner_square_fill, ids[1]);
    fill_attr(centre_fill, st.corner_dot_fill, ids[2]);

    if (open_clip(sb, ids[0], false) != 0) return -1;
    for (int row = 0; row < n; row++) {
        const unsigned char *line = m + size_t(row) * n;
        for (int col = 0; col < n; col++) {
            if (!line[col]) continue;
            if (qr_in_finder_area(row, col, n)) continue;
            const int mask = qr_module_neighbors(m, n, row, col);
            qr_dot_figure fig;
            select_dot_figure(&fig, st.dot_style, mask);
            placement(place, dot_fill, quiet + col * scale, quiet + row * scale, scale);
            if (dot_element(sb, fig, place) != 0) return -1;
        }
    }

    if (close_clip(sb, ids[0], quiet, symbol) != 0) return -1;

    char ring[512];
    if (!ring_path(st.corner_square_style, ring)) return -1;
    const int origins[3][2] = {{0, 0}, {n - 7, 0}, {0, n - 7}};  // column, row
    auto add_ring = [&](const int o[2]) {
        const int X = quiet + o[0] * scale, Y = quiet + o[1] * scale;
        placement(place, ring_fill, X, Y, scale);
        return sb_addf(sb, "<path%s fill-rule=\"evenodd\" d=\"%s\"/>", place, ring);
    };
    auto add_centre = [&](const int o[2]) {
        const int X = quiet + o[0] * scale, Y = quiet + o[1] * scale;
        placement(place, centre_fill, X + 2 * scale, Y + 2 * scale, scale);
        return centre_element(sb, st.corner_dot_style, place);
    };
    if (ids[1] < 0 && ids[2] < 0) {
        for (int k = 0; k < qr_finder_count(n); k++)
            if (add_ring(origins[k]) != 0 || add_centre(origins[k]) != 0) return -1;
    } else {
        // A gradient part needs its three elements in one clip; rings and
        // centres never overlap, so drawing all rings first looks the same.
        if (open_clip(sb, ids[1], true) != 0) return -1;
        for (int k = 0; k < qr_finder_count(n); k++)
            if (add_ring(origins[k]) != 0) return -1;
        if (close_clip(sb, ids[1], quiet, symbol) != 0) return -1;
        if (open_clip(sb, ids[2], false) != 0) return -1;
        for (int k = 0; k < qr_finder_count(n); k++)
            if (add_centre(origins[k]) != 0) return -1;
        if (close_clip(sb, ids[2], quiet, symbol) != 0) return -1;
    }

    if (st.logo_path[0] != 0 && st.logo_ratio > 0.0f)
        if (add_logo(sb, st, side, symbol, ids[3], logo_err) != 0) return -1;

    return sb_add(sb, "</svg>");
}

}  // namespace

int qr_svg_document(const qr_style &style, const unsigned char *modules, int n, int module_size,
                    int margin, qr_owned_strbuf &out, qr_err &err, std::string *cause) {
    const int scale = module_size > 0 ? module_size : 1;
    const int margin_mod = margin > 0 ? margin : 0;
    // Every coordinate in the document is at most the side; refuse sizes
    // whose side does not fit in an int rather than print wrapped numbers.
    const long long modules_across = n + 2LL * margin_mod;
    if (modules_across > INT32_MAX / scale) return err.set(BUILD_FAILED);
    out.reset();
    out.sb = {static_cast<char *>(std::malloc(QR_SVG_INITIAL_CAP)), 0, QR_SVG_INITIAL_CAP};
    if (out.sb.data == nullptr) return err.set("qr_svg: buffer alloc failed");
    qr_err logo_err;
    if (build_document(&out.sb, style, modules, n, scale, margin_mod * scale, logo_err) != 0) {
        out.reset();
        // Hosts match on the historical message; the cause goes apart.
        if (cause != nullptr && logo_err.failed())
            *cause = logo_err.reason.empty() ? logo_err.msg : logo_err.reason;
        return err.set(BUILD_FAILED);
    }
    return 1;
}

// Builds the document for text into the slot. The slot is emptied first, so
// after a failure it is NULL/0 and an earlier string is gone.
int qr_svg_build(const char *text, int ecc, int module_size, int margin) {
    std::lock_guard lock(qr_api_mutex());
    std::free(g_svg_buf);
    g_svg_buf = nullptr;
    g_svg_len = 0;
    if (text == nullptr || text[0] == 0) {
        qr_set_error("qr_svg: empty text");
        return -1;
    }
    unsigned char matrix[QR_MATRIX_BYTES];
    int n = 0;
    if (qr_encode_matrix(text, ecc, matrix, &n) != 1) return -1;
    qr_owned_strbuf doc;
    qr_err err;
    if (qr_svg_document(g_style, matrix, n, module_size, margin, doc, err) != 1) {
        qr_set_error(err.msg.c_str());
        return -1;
    }
    g_svg_buf = doc.sb.data;
    g_svg_len = doc.sb.len;
    doc.sb.data = nullptr;
    return 1;
}

const char *qr_svg_buffer() { return g_svg_buf; }

extern "C" {

QR_API const char *qr_encode_to_svg_string(const char *text, int ecc, int module_size,
                                           int margin) {
    return qr_guard_with("qr_encode_to_svg_string", (const char *)nullptr, qr_set_error_str, [&] {
        std::lock_guard lock(qr_api_mutex());
        return qr_svg_build(text, ecc, module_size, margin) == 1 ? (const char *)g_svg_buf
                                                                 : nullptr;
    });
}

QR_API int qr_encode_to_svg_file(const char *text, const char *path, int ecc, int module_size,
                                 int margin) {
    return qr_guard_with("qr_encode_to_svg_file", -1, qr_set_error_str, [&] {
        std::lock_guard lock(qr_api_mutex());
        return qr_svg_write_file(text, path, ecc, module_size, margin);
    });
}

}  // extern "C"

int qr_svg_write_file(const char *text, const char *path, int ecc, int module_size, int margin) {
    if (path == nullptr) {
        qr_set_error("qr_encode_to_svg_file: NULL output path");
        return -1;
    }
    if (qr_svg_build(text, ecc, module_size, margin) != 1) return -1;
    qr_err err;
    const int rc = qr_write_file_atomic(path, g_svg_buf, g_svg_len, false, err);
    if (rc == QR_WRITE_OK) return 1;
    qr_set_error(rc == QR_WRITE_SHORT ? "qr_encode_to_svg_file: short write"
                                      : "qr_encode_to_svg_file: cannot open output path for writing");
    return -1;
}


