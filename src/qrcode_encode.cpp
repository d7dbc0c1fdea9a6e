// Text to module matrix (over qrcodegen) and the raster pipeline from a text
// to PNG bytes and files.
#include <cstring>

#include <qrcodegen/qrcodegen.h>

#include "qrcode_internal.h"

bool qr_encode_symbol(const char *text, int level, uint8_t *qrcode) {
    static const qrcodegen_Ecc LEVELS[4] = {qrcodegen_Ecc_LOW, qrcodegen_Ecc_MEDIUM,
                                            qrcodegen_Ecc_QUARTILE, qrcodegen_Ecc_HIGH};
    // The working buffer of version 40 (3918 bytes) fits comfortably on the stack.
    uint8_t temp[qrcodegen_BUFFER_LEN_MAX];
    return qrcodegen_encodeText(text, temp, qrcode, LEVELS[level], qrcodegen_VERSION_MIN,
                                qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, false);
}

int qr_encode_matrix(const char *text, int ecc, unsigned char *modules, int *size) {
    if (text == nullptr || modules == nullptr || size == nullptr) {
        qr_set_error("qr_encode_matrix: NULL argument");
        return -1;
    }
    if (text[0] == 0) {
        qr_set_error("qr_encode_matrix: empty text");
        return -1;
    }
    // A logo hides modules, so raise the level first; the range mapping comes
    // after, which is why an ecc of 4 or more still ends as M with a logo.
    if (g_style.logo_path[0] != 0 && ecc < 3) ecc = 3;
    if (ecc < 0 || ecc > 3) ecc = 1;
    uint8_t qrcode[qrcodegen_BUFFER_LEN_MAX];
    if (!qr_encode_symbol(text, ecc, qrcode)) {
        qr_set_error("qr_encode: text too long to fit in any QR version (max 40)");
        return -1;
    }
    const int n = qrcodegen_getSize(qrcode);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            modules[y * n + x] = qrcodegen_getModule(qrcode, x, y) ? 1 : 0;
    *size = n;
    return 1;
}

// ---------------------------------------------------------------- raster pipeline

namespace {

// The canvas and the PNG writer count bytes in int: a canvas is refused when
// side x 4 x side would not fit, before anything is allocated. Each factor is
// bounded first so that the products below cannot overflow either.
constexpr int64_t QR_MAX_CANVAS_BYTES = INT32_MAX;
constexpr int64_t QR_MAX_SIDE = 23170;  // 23170^2 * 4 <= INT32_MAX < 23171^2 * 4

bool canvas_side(int n, int module_size, int margin, int *side, int *quiet_px) {
    const int64_t m = module_size < 1 ? 1 : module_size;
    const int64_t q = margin < 0 ? 0 : margin;
    if (m > QR_MAX_SIDE || q > QR_MAX_SIDE) return false;
    const int64_t qpx = q * m;
    int64_t s = int64_t(n) * m + 2 * qpx;
    if (s < 21) s = 21;
    if (s * 4 * s > QR_MAX_CANVAS_BYTES) return false;
    *side = int(s);
    *quiet_px = int(qpx);
    return true;
}

struct canvas_guard {
    qr_canvas c = {0, 0, nullptr};
    ~canvas_guard() { qr_canvas_free(&c); }
};

}  // namespace

int qr_encode_run(const char *text, int ecc, int module_size, int margin, unsigned char **out_png,
                  int *out_len) {
    if (out_png == nullptr || out_len == nullptr || text == nullptr) {
        qr_set_error("qr_encode: NULL argument");
        return -1;
    }
    if (text[0] == 0) {
        qr_set_error("qr_encode: empty text");
        return -1;
    }
    unsigned char modules[QR_MATRIX_BYTES];
    int n = 0;
    if (qr_encode_matrix(text, ecc, modules, &n) != 1) return -1;
    const int m = module_size < 1 ? 1 : module_size;
    int side = 0, quiet_px = 0;
    canvas_guard canvas;
    if (!canvas_side(n, module_size, margin, &side, &quiet_px) ||
        qr_canvas_init(&canvas.c, side, side) != 0) {
        qr_set_error("qr_encode: canvas allocation failed");
        return -1;
    }
    qr_render_background(&canvas.c);
    if (qr_render_styled(&canvas.c, modules, n, quiet_px) != 0) return -1;
    if (g_style.logo_path[0] != 0 && qr_logo_composite(&canvas.c, &g_style, n * m) != 0)
        return -1;
    return qr_png_write_mem(&canvas.c, out_png, out_len) == 0 ? 1 : -1;
}

int qr_encode_file(const char *text, int ecc, int module_size, int margin, const char *path) {
    unsigned char *raw = nullptr;
    int len = 0;
    if (qr_encode_run(text, ecc, module_size, margin, &raw, &len) != 1) return -1;
    const qr_malloc_ptr<unsigned char> png(raw);
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        qr_set_error("qr_encode_to_file: cannot open output path for writing");
        return -1;
    }
    const size_t written = std::fwrite(png.get(), 1, size_t(len), f);
    // Buffered bytes reach the file only at fclose; a failure there (a full
    // disk) means the file is not complete either.
    const int closed = std::fclose(f);
    if (written != size_t(len) || closed != 0) {
        qr_set_error("qr_encode_to_file: short write");
        return -1;
    }
    return 1;
}

extern "C" {

QR_API int qr_encode_to_file(const char *text, const char *path, int ecc, int module_size,
                             int margin) {
    if (path == nullptr) {
        qr_set_error("qr_encode_to_file: NULL output path");
        return -1;
    }
    return qr_encode_file(text, ecc, module_size, margin, path);
}

QR_API unsigned char *qr_encode_to_memory(const char *text, int ecc, int module_size, int margin,
                                          int *out_len) {
    unsigned char *png = nullptr;
    int len = 0;
    if (qr_encode_run(text, ecc, module_size, margin, &png, &len) != 1) return nullptr;
    if (out_len != nullptr) *out_len = len;
    return png;
}

QR_API void qr_free_buffer(void *buffer) { std::free(buffer); }

}  // extern "C"
