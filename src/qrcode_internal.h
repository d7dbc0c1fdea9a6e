// Internal types, process-wide state and the operations that the library's
// source files share. Nothing here is exported: the build hides every symbol
// except the qr_ functions of include/veltrana_qrcode.h. Tests link the static
// build of the same objects and reach these declarations directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "veltrana_qrcode.h"
#include "qrcode_core.h"

// ---------------------------------------------------------------- ownership
// Heap blocks that cross the C boundary (PNG bytes, stb images, the SVG text)
// come from malloc and are released with free; these wrappers make every
// early return release them.
struct qr_free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <class T>
using qr_malloc_ptr = std::unique_ptr<T, qr_free_deleter>;

struct qr_file_closer {
    void operator()(std::FILE *f) const noexcept { if (f) std::fclose(f); }
};
using qr_file_ptr = std::unique_ptr<std::FILE, qr_file_closer>;

// ---------------------------------------------------------------- style
struct qr_rgb {
    int32_t r, g, b;
};

enum qr_fill_kind : int32_t {
    QR_FILL_SOLID = 0,
    QR_FILL_LINEAR = 1,
    QR_FILL_RADIAL = 2,
};

struct qr_fill {
    int32_t kind;  // qr_fill_kind
    float angle;   // degrees, stored as given
    qr_rgb start;
    qr_rgb end;
    qr_rgb color;
};

enum qr_dot_style : int32_t {
    QR_DOT_SQUARE = 0,
    QR_DOT_ROUNDED = 1,
    QR_DOT_CIRCLE = 2,
    QR_DOT_LEAF = 3,
    QR_DOT_LEAF_LARGE = 4,
    QR_DOT_ROUNDED_LARGE = 5,
};

enum qr_corner_square_style : int32_t {
    QR_CORNER_SQUARE_SQUARE = 0,
    QR_CORNER_SQUARE_CIRCLE = 1,
    QR_CORNER_SQUARE_ROUNDED = 2,
    QR_CORNER_SQUARE_ROUNDED_LARGE = 3,
    QR_CORNER_SQUARE_ROUNDED_SMALL = 4,
    QR_CORNER_SQUARE_ROUNDED_SOFT = 5,
};

enum qr_corner_dot_style : int32_t {
    QR_CORNER_DOT_SQUARE = 0,
    QR_CORNER_DOT_CIRCLE = 1,
    QR_CORNER_DOT_ROUNDED = 2,
};

constexpr int QR_LOGO_PATH_MAX = 1024;

struct qr_style {
    int32_t dot_style;
    qr_fill dot_fill;
    int32_t corner_square_style;
    qr_fill corner_square_fill;
    int32_t corner_dot_style;
    qr_fill corner_dot_fill;
    qr_fill background_fill;
    int32_t background_alpha;
    char logo_path[QR_LOGO_PATH_MAX];  // a logo is in force when [0] != 0
    float logo_ratio;
    int32_t logo_padding;
};

// ---------------------------------------------------------------- state
extern int g_initialized;
extern char g_last_error[512];
extern qr_style g_style;

void qr_set_error(const char *message);
// The report function for qr_guard_with in the process-wide entry points.
inline void qr_set_error_str(const std::string &message) { qr_set_error(message.c_str()); }
// The default style: what qr_init, qr_cleanup, qr_reset_style and the
// uninitialised-state reset write.
void qr_style_set_default(qr_style *style);
// Applies the default style while the library is not initialised.
void qr_uninit_reset();
// Writes the named preset's shapes and fills into style (the logo cleared);
// 0, or -1 for an unknown name with style untouched.
int qr_style_apply_preset(qr_style *style, const char *preset_name);

// ---------------------------------------------------------------- matrix
constexpr int QR_MAX_SIZE = 177;
constexpr int QR_MATRIX_BYTES = QR_MAX_SIZE * QR_MAX_SIZE;  // 31329

// qrcodegen's symbol for text at level 0..3 (L, M, Q, H): versions 1 to 40,
// automatic mask, no level boost. qrcode holds qrcodegen_BUFFER_LEN_MAX bytes.
bool qr_encode_symbol(const char *text, int level, uint8_t *qrcode);
int qr_encode_matrix(const char *text, int ecc, unsigned char *modules, int *size);

// ---------------------------------------------------------------- raster pipeline
int qr_encode_run(const char *text, int ecc, int module_size, int margin,
                  unsigned char **out_png, int *out_len);
int qr_encode_file(const char *text, int ecc, int module_size, int margin, const char *path);

// ---------------------------------------------------------------- canvas
struct qr_canvas {
    int32_t width;
    int32_t height;
    unsigned char *pixels;  // RGBA8, straight alpha, row-major
};

int qr_canvas_init(qr_canvas *canvas, int width, int height);
// The same for a canvas that qr_render_background(canvas, *style) comes to
// first: its pixels are left unset where that pass stores every one of them
// (an opaque solid background), zeroed otherwise (style NULL: always).
int qr_canvas_init_for(qr_canvas *canvas, int width, int height, const qr_style *style);
void qr_canvas_free(qr_canvas *canvas);
void blend_px(qr_canvas *canvas, int x, int y, unsigned char r, unsigned char g,
              unsigned char b, unsigned char a);
float qr_linear_t(const qr_fill *fill, int x, int y, int w, int h);
// qr_linear_t with its trigonometry done once per fill rather than per pixel;
// qr_linear_t itself is this, so both give the same t bit for bit.
struct qr_linear_dir {
    float cos_a, sin_a;
};
qr_linear_dir qr_linear_dir_of(const qr_fill *fill);
inline float qr_linear_t_dir(qr_linear_dir d, int x, int y, int w, int h) {
    float t = ((float(x) - float(w - 1) * 0.5f) * d.cos_a +
               (float(y) - float(h - 1) * 0.5f) * d.sin_a) / float(w) + 0.5f;
    if (!(t >= 0.0f)) t = 0.0f;  // NaN too
    if (t > 1.0f) t = 1.0f;
    return t;
}
float qr_radial_t(const qr_fill *fill, int x, int y, int w, int h);
// The body of qr_radial_t, inline for the render loops.
inline float qr_radial_t_at(int x, int y, int w, int h) {
    const float dx = float(x) - float(w - 1) * 0.5f;
    const float dy = float(y) - float(h - 1) * 0.5f;
    const float rx = float(w) * 0.5f;
    const float ry = float(h) * 0.5f;
    const float t = __builtin_sqrtf(dx * dx / (rx * rx) + dy * dy / (ry * ry));
    return t > 1.0f ? 1.0f : t;
}
void qr_gradient_sample(const qr_fill *fill, int *r, int *g, int *b, float t);
// The body of qr_gradient_sample, inline for the render loops.
inline void qr_gradient_rgb(const qr_fill *fill, int *r, int *g, int *b, float t) {
    // Written so that NaN (from a NaN or infinite angle) ends as 0: the
    // conversions below would otherwise be undefined.
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    *r = int(float(fill->end.r - fill->start.r) * t + float(fill->start.r) + 0.5f);
    *g = int(float(fill->end.g - fill->start.g) * t + float(fill->start.g) + 0.5f);
    *b = int(float(fill->end.b - fill->start.b) * t + float(fill->start.b) + 0.5f);
}
void qr_render_background(qr_canvas *canvas, const qr_style &style);

// ---------------------------------------------------------------- render driver and shapes
struct qr_element {
    int32_t shape;
    const qr_fill *fill;  // points into the style being drawn
    qr_rgb color;         // copy of fill->color
};

// The 7 x 7 finder areas of an n x n symbol, drawn by the ring and centre
// styles, not as data modules: top left, top right, bottom left for QR; top
// left alone for Micro QR, whose symbols are the ones below 21 modules.
inline int qr_finder_count(int size) { return size < 21 ? 1 : 3; }
inline bool qr_in_finder_area(int row, int col, int size) {
    if (size < 21) return row <= 6 && col <= 6;
    return (row <= 6 && col <= 6) || (row <= 6 && col >= size - 7) ||
           (row >= size - 7 && col <= 6);
}

enum : int {
    QR_NEIGHBOR_LEFT = 1,
    QR_NEIGHBOR_UP = 2,
    QR_NEIGHBOR_RIGHT = 4,
    QR_NEIGHBOR_DOWN = 8,
};

enum qr_figure_kind : int32_t {
    QR_FIGURE_SQUARE = 0,
    QR_FIGURE_CIRCLE = 1,
    QR_FIGURE_ROUNDED_CORNER = 2,
    QR_FIGURE_ROUNDED_END = 3,
    QR_FIGURE_QUARTER_DISC = 4,
};
constexpr int32_t QR_FIGURE_LEAF_MARK = 100;

struct qr_dot_figure {
    int32_t kind;  // qr_figure_kind
    float radius;
    int32_t cx;
    int32_t cy;
    int32_t variant;
};

qr_dot_figure *select_dot_figure(qr_dot_figure *fig, int style, int mask);
// The neighbour mask of module (row, col) of an n x n matrix: a QR_NEIGHBOR_*
// bit for each dark 4-neighbour (outside the matrix is light); 0 for a NULL
// matrix. Formed once per module by the drivers, never per pixel.
int qr_module_neighbors(const unsigned char *modules, int size, int row, int col);
void qr_shape_sample(const qr_element *elem, int mask, int x, int y, int ox, int oy, float u,
                     float v, float module, int w, int h, unsigned char out[4]);
void qr_corner_sample(int part, const qr_element *elem, int x, int y, int ox, int oy, float u,
                      float v, float module, int w, int h, unsigned char out[4]);
// Pieces of the two samplers for a driver that caches per module or per box.
// qr_figure_alpha and qr_corner_alpha give exactly the alpha byte (out[3]) that
// qr_shape_sample (for the figure its mask selects) and qr_corner_sample write
// at (u, v) for that module size; they depend on nothing else, so a table of
// them per figure and pixel offset reproduces every sample. qr_element_color
// gives out[0..2] wherever the alpha is not 0 (the gradient at (x-ox, y-oy) in
// a w x h box, or the solid colour).
int qr_figure_alpha(const qr_dot_figure *fig, float u, float v, float module);
int qr_corner_alpha(int part, int shape, float u, float v, float module);
void qr_element_color(const qr_element *elem, int x, int y, int ox, int oy, int w, int h,
                      unsigned char rgb[3]);
int qr_render_styled(qr_canvas *canvas, const qr_style &style, const unsigned char *modules,
                     int size, int quiet_px, qr_err &err);
// The same drawing, one sampler call per pixel and no caching: the reference
// that the cached driver must match byte for byte.
int qr_render_styled_direct(qr_canvas *canvas, const qr_style &style,
                            const unsigned char *modules, int size, int quiet_px, qr_err &err);
int qr_logo_composite(qr_canvas *canvas, const qr_style *style, int symbol_px, qr_err &err);
// Where qr_logo_composite puts the logo on a cw x ch canvas whose symbol is
// symbol_px wide: the plate [px0, px1) x [py0, py1), the logo's dw x dh box
// at (lx0, ly0) and its scale from the lw x lh source.
struct qr_logo_place {
    float scale;
    int dw, dh;
    int px0, py0, px1, py1;
    int lx0, ly0;
};
qr_logo_place qr_logo_placement(const qr_style &style, int cw, int ch, int symbol_px, int lw,
                                int lh);
// The logo as qr_logo_composite blends it: dw x dh straight-alpha RGBA8
// into out (dw * dh * 4 bytes), the same bilinear samples.
void qr_logo_resample(const unsigned char *logo, int lw, int lh, const qr_logo_place &p,
                      unsigned char *out);

// ---------------------------------------------------------------- image adapters
// 8-bit RGBA PNG of the canvas into a malloc'd block (qr_png_encode with
// the message in g_last_error); 0 or -1.
int qr_png_write_mem(const qr_canvas *canvas, unsigned char **out_png, int *out_len);
int qr_png_read_file(const char *path, unsigned char **out_pixels, int *out_width, int *out_height);
// The same steps reporting into err instead of the process-wide message.
int qr_png_write_mem(const qr_canvas *canvas, unsigned char **out_png, int *out_len, qr_err &err);
int qr_png_read_file(const char *path, unsigned char **out_pixels, int *out_width,
                     int *out_height, qr_err &err);
int qr_png_read_mem(const unsigned char *data, size_t len, unsigned char **out_pixels,
                    int *out_width, int *out_height, qr_err &err);
// The reader's one message, for every way an image file fails to load.
constexpr const char *QR_READ_FAILED = "qr_png_read_file: stbi_load failed (not a valid PNG?)";
// ...except for a valid image, or a file, that memory could not hold.
constexpr const char *QR_READ_OUT_OF_MEMORY = "qr_png_read_file: out of memory";
// After a failed stbi_load of a width x height image whose header read well:
// true when the failure was memory (stb_image's reason, or no room for the
// pixels now).
bool qr_load_out_of_memory(int width, int height);
// As qr_png_read_file, on an image already in memory.
int qr_png_read_mem(const unsigned char *data, size_t len, unsigned char **out_pixels,
                    int *out_width, int *out_height);
// False for encoded images that the system's stb_image is known to mishandle
// (a JPEG Huffman table of more than 256 codes, a run-length HDR image whose
// data ends early, a PNM header with an overflowing number or 16-bit
// samples); callers refuse those as undecodable before any stbi_ call.
bool qr_image_bytes_safe(const unsigned char *data, size_t len);

// ---------------------------------------------------------------- SVG
struct qr_strbuf {
    char *data;
    size_t len;
    size_t cap;
};

constexpr size_t QR_SVG_INITIAL_CAP = 65536;
constexpr size_t QR_SVG_MAX_CAP = 33554432;

int sb_add(qr_strbuf *sb, const char *s);
int sb_addf(qr_strbuf *sb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int grad_def(qr_strbuf *sb, const qr_fill *fill, int id, float x, float y, float w, float h);
int bg_rect(qr_strbuf *sb, const qr_style &style, int x, int y, int w, int h, int grad_id);
void rr_subpath(char *out, float x, float y, float w, float h, float r);

extern char *g_svg_buf;
extern size_t g_svg_len;

// A text buffer that frees its block; the block moves as it grows, so the
// owner is the buffer itself.
struct qr_owned_strbuf {
    qr_strbuf sb = {nullptr, 0, 0};
    qr_owned_strbuf() = default;
    qr_owned_strbuf(const qr_owned_strbuf &) = delete;
    qr_owned_strbuf &operator=(const qr_owned_strbuf &) = delete;
    ~qr_owned_strbuf() { reset(); }
    void reset() {
        std::free(sb.data);
        sb = {nullptr, 0, 0};
    }
};

// The per-module document of style for an n x n matrix; 1, or -1 with err
// (out empty). When the logo is what failed and cause is not NULL, *cause
// receives the reader's message (err keeps the historical text).
int qr_svg_document(const qr_style &style, const unsigned char *modules, int n, int module_size,
                    int margin, qr_owned_strbuf &out, qr_err &err,
                    std::string *cause = nullptr);
// The process-wide shims: build into the slot, and the slot into a file.
int qr_svg_build(const char *text, int ecc, int module_size, int margin);
int qr_svg_write_file(const char *text, const char *path, int ecc, int module_size, int margin);
const char *qr_svg_buffer();

// ---------------------------------------------------------------- decoding
// The decoder's stages have their own headers; the process-wide decode
// records and the calls over them are in qrcode_decode.h.
#include "qrcode_decode.h"
