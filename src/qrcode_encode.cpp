// qrcode_encode.cpp: text to module matrix (over qrcodegen) and the raster
// pipeline from a matrix and a style to a canvas and PNG bytes.
// The core functions take the style and report into qr_err; the functions
// without those arguments are the process-wide shims (g_style, g_last_error).
#include <cstring>
#include <string_view>

#include <qrcodegen/qrcodegen.h>

#include "qrcode_encode.h"
#include "qrcode_fileio.h"
#include "qrcode_internal.h"
#include "qrcode_symbol.h"

namespace {

constexpr qrcodegen_Ecc LEVELS[4] = {qrcodegen_Ecc_LOW, qrcodegen_Ecc_MEDIUM,
                                     qrcodegen_Ecc_QUARTILE, qrcodegen_Ecc_HIGH};

}  // namespace

bool qr_encode_symbol(const char *text, int level, uint8_t *qrcode) {
    // The working buffer of version 40 (3918 bytes) fits comfortably on the stack.
    uint8_t temp[qrcodegen_BUFFER_LEN_MAX];
    return qr_encode_text_fast(text, temp, qrcode, LEVELS[level], qrcodegen_VERSION_MIN,
                               qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, false);
}

namespace {

// The symbol of text (byte mode exactly when `bytes`, else qrcodegen's own
// choice of numeric, alphanumeric or byte mode) into out; 1, or -1 with err.
int symbol_build(std::string_view text, bool bytes, const qr_symbol_req &req, qr_matrix &out,
                 qr_err &err) {
    const int level = req.ecc >= 0 && req.ecc <= 3 ? req.ecc : 1;
    const int lo = req.min_version >= 1 ? req.min_version : qrcodegen_VERSION_MIN;
    const int hi = req.exact ? lo : qrcodegen_VERSION_MAX;
    const qrcodegen_Mask mask = req.mask >= 0 && req.mask <= 7 ? qrcodegen_Mask(req.mask)
                                                               : qrcodegen_Mask_AUTO;
    uint8_t temp[qrcodegen_BUFFER_LEN_MAX];
    bool ok = false;
    if (req.eci_utf8 || bytes) {
        // The text as bytes, after the UTF-8 designator (ECI 26) when asked for.
        if (text.size() <= qrcodegen_BUFFER_LEN_MAX) {
            uint8_t eci_buf[8];
            uint8_t seg_buf[qrcodegen_BUFFER_LEN_MAX];
            qrcodegen_Segment segs[2];
            size_t n = 0;
            if (req.eci_utf8) segs[n++] = qrcodegen_makeEci(26, eci_buf);
            segs[n++] = qrcodegen_makeBytes(reinterpret_cast<const uint8_t *>(text.data()),
                                            text.size(), seg_buf);
            ok = qr_encode_segments_fast(segs, n, LEVELS[level], lo, hi, mask, req.boost, temp,
                                         out.qrcode);
        }
    } else {
        // qrcodegen takes a C string; the caller's text has no NUL inside.
        ok = qr_encode_text_fast(text.data(), temp, out.qrcode, LEVELS[level], lo, hi, mask,
                                 req.boost);
    }
    if (!ok) {
        if (req.exact)
            return err.setf("qr_encode: text too long for version %d at level %c%s", lo,
                            "LMQH"[level], req.logo_raised ? " (a logo raises the level to H)" : "");
        if (lo > 1)
            return err.setf("qr_encode: text too long for versions %d to 40 at level %c%s", lo,
                            "LMQH"[level], req.logo_raised ? " (a logo raises the level to H)" : "");
        if (req.logo_raised)
            return err.set("qr_encode: text too long to fit in any QR version (max 40) at level H, "
                           "which a logo requires");
        return err.set("qr_encode: text too long to fit in any QR version (max 40)");
    }
    const int n = qrcodegen_getSize(out.qrcode);
    out.size = n;
    out.modules.resize(size_t(n) * size_t(n));
    // qrcodegen keeps the modules as row-major bits, least significant first.
    for (size_t i = 0; i < size_t(n) * n; i++)
        out.modules[i] = (out.qrcode[(i >> 3) + 1] >> (i & 7)) & 1;
    return 1;
}

}  // namespace

int qr_symbol_build(const char *text, const qr_symbol_req &req, qr_matrix &out, qr_err &err) {
    if (text == nullptr) return err.set("qr_encode: NULL argument");
    if (text[0] == 0) return err.set("qr_encode: empty text");
    return symbol_build(text, false, req, out, err);
}

int qr_symbol_build_bytes(std::string_view data, const qr_symbol_req &req, qr_matrix &out,
                          qr_err &err) {
    if (data.empty()) return err.set("qr_encode: empty text");
    return symbol_build(data, true, req, out, err);
}

int qr_encode_matrix(const char *text, int ecc, unsigned char *modules, int *size) {
    std::lock_guard lock(qr_api_mutex());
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
    qr_symbol_req req;
    req.ecc = ecc;
    qr_matrix m;
    qr_err err;
    if (qr_symbol_build(text, req, m, err) != 1) {
        qr_set_error(err.msg.c_str());
        return -1;
    }
    std::memcpy(modules, m.modules.data(), m.modules.size());
    *size = m.size;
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

}  // namespace

int qr_raster_draw(const qr_style &style, const unsigned char *modules, int n, int module_size,
                   int margin, qr_owned_canvas &canvas, qr_err &err) {
    const int m = module_size < 1 ? 1 : module_size;
    int side = 0, quiet_px = 0;
    if (!canvas_side(n, module_size, margin, &side, &quiet_px) ||
        qr_canvas_init_for(&canvas.c, side, side, &style) != 0)
        return err.set("qr_encode: canvas allocation failed");
    qr_render_background(&canvas.c, style);
    if (qr_render_styled(&canvas.c, style, modules, n, quiet_px, err) != 0) return -1;
    if (style.logo_path[0] != 0 && qr_logo_composite(&canvas.c, &style, n * m, err) != 0)
        return -1;
    return 1;
}

int qr_encode_run(const char *text, int ecc, int module_size, int margin, unsigned char **out_png,
                  int *out_len) {
    std::lock_guard lock(qr_api_mutex());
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
    qr_err err;
    qr_owned_canvas canvas;
    if (qr_raster_draw(g_style, modules, n, module_size, margin, canvas, err) != 1 ||
        qr_png_write_mem(&canvas.c, out_png, out_len, err) != 0) {
        qr_set_error(err.msg.c_str());
        return -1;
    }
    return 1;
}

int qr_encode_file(const char *text, int ecc, int module_size, int margin, const char *path) {
    std::lock_guard lock(qr_api_mutex());
    unsigned char *raw = nullptr;
    int len = 0;
    if (qr_encode_run(text, ecc, module_size, margin, &raw, &len) != 1) return -1;
    const qr_malloc_ptr<unsigned char> png(raw);
    // Hosts match on these two texts, so the system's reason stays out of
    // them; either way the old file at path is as it was.
    qr_err err;
    const int rc = qr_write_file_atomic(path, png.get(), size_t(len), false, err);
    if (rc == QR_WRITE_OK) return 1;
    qr_set_error(rc == QR_WRITE_SHORT ? "qr_encode_to_file: short write"
                                      : "qr_encode_to_file: cannot open output path for writing");
    return -1;
}

extern "C" {

QR_API int qr_encode_to_file(const char *text, const char *path, int ecc, int module_size,
                             int margin) {
    return qr_guard_with("qr_encode_to_file", -1, qr_set_error_str, [&] {
        std::lock_guard lock(qr_api_mutex());
        if (path == nullptr) {
            qr_set_error("qr_encode_to_file: NULL output path");
            return -1;
        }
        return qr_encode_file(text, ecc, module_size, margin, path);
    });
}

QR_API unsigned char *qr_encode_to_memory(const char *text, int ecc, int module_size, int margin,
                                          int *out_len) {
    return qr_guard_with("qr_encode_to_memory", (unsigned char *)nullptr, qr_set_error_str, [&] {
        unsigned char *png = nullptr;
        int len = 0;
        if (qr_encode_run(text, ecc, module_size, margin, &png, &len) != 1)
            return (unsigned char *)nullptr;
        if (out_len != nullptr) *out_len = len;
        return png;
    });
}

QR_API void qr_free_buffer(void *buffer) { std::free(buffer); }

}  // extern "C"
