// qrcode_make.cpp: qr_make, the reentrant encoder: a text (or a payload) and
// an options object to the bytes of one image, with no process-wide state
// read or written, so any number of threads may call it at once.
#include <cstring>
#include <string>

#include "qrcode_core.h"
#include "qrcode_encode.h"
#include "qrcode_internal.h"
#include "qrcode_options.h"
#include "qrcode_svg_compact.h"
#include "qrcode_text.h"

namespace {

// Caller-owned bytes for qr_free_buffer: malloc'd, with a NUL after the end
// so that text formats can be used as C strings.
int hand_out(const void *data, size_t len, unsigned char **out, int *out_len, qr_err &err) {
    if (len > size_t(INT32_MAX) - 1) return err.set("qr_make: output too large");
    auto *p = static_cast<unsigned char *>(std::malloc(len + 1));
    if (p == nullptr) return err.set("qr_make: out of memory");
    if (len) std::memcpy(p, data, len);
    p[len] = 0;
    *out = p;
    *out_len = int(len);
    return 1;
}

int make_png(const qr_make_opts &o, const qr_matrix &m, unsigned char **out, int *out_len,
             qr_err &err) {
    qr_owned_canvas canvas;
    if (qr_raster_draw(o.style, m.modules.data(), m.size, o.module_size, o.margin, canvas, err) !=
        1)
        return -1;
    unsigned char *png = nullptr;
    int len = 0;
    if (qr_png_write_mem(&canvas.c, &png, &len, err) != 0) return -1;
    *out = png;
    *out_len = len;
    return 1;
}

int make_svg(const qr_make_opts &o, const qr_matrix &m, unsigned char **out, int *out_len,
             qr_err &err) {
    if (o.svg == "compact") {
        // A logo that cannot be read fails with the reader's message, as in PNG.
        std::string text;
        if (qr_svg_compact(o.style, m.modules.data(), m.size, o.module_size, o.margin, text, err) != 1)
            return -1;
        return hand_out(text.data(), text.size(), out, out_len, err);
    }
    qr_owned_strbuf doc;
    qr_err e;
    std::string cause;
    if (qr_svg_document(o.style, m.modules.data(), m.size, o.module_size, o.margin, doc, e,
                        &cause) != 1)
        return cause.empty() ? err.set(e.msg) : err.setf("qr_make: logo: %s", cause.c_str());
    return hand_out(doc.sb.data, doc.sb.len, out, out_len, err);
}

int make_run(const char *text, const char *options, unsigned char **out, int *out_len,
             qr_err &err) {
    qr_make_opts o;
    if (qr_options_parse(options, o, err) != 0) return -1;
    if (o.has_payload)
        return err.set("qr_make: payloads are not supported by this build");
    if (text == nullptr) return err.set("qr_make: NULL text");
    if (text[0] == 0) return err.set("qr_make: empty text");
    if (o.symbol != "qr") return err.set("qr_make: Micro QR is not supported by this build");
    if (o.sequence != 0) return err.set("qr_make: structured append is not supported by this build");
    if (o.verify != "off") return err.set("qr_make: verify is not supported by this build");

    qr_symbol_req req;
    req.ecc = o.ecc;
    // A logo hides modules: the level goes to H, as in the process-wide API.
    if (o.style.logo_path[0] != 0 && req.ecc < 3) {
        req.ecc = 3;
        req.logo_raised = true;
    }
    req.min_version = o.version > 0 ? o.version : 1;
    req.exact = o.version_exact;
    req.mask = o.mask;
    req.boost = o.boost_ecc;
    if (o.eci == "utf-8") {
        req.eci_utf8 = true;
    } else if (o.eci == "auto") {
        for (const char *p = text; *p; p++)
            if (static_cast<unsigned char>(*p) >= 0x80) req.eci_utf8 = true;
    }
    qr_matrix m;
    if (qr_symbol_build(text, req, m, err) != 1) return -1;

    if (o.format == "png") return make_png(o, m, out, out_len, err);
    if (o.format == "svg") return make_svg(o, m, out, out_len, err);
    if (o.format == "utf8" || o.format == "ansi" || o.format == "txt") {
        std::string text_out;
        if (qr_text_render(m.modules.data(), m.size, o.margin, o.style, o.format, text_out, err) != 0)
            return -1;
        return hand_out(text_out.data(), text_out.size(), out, out_len, err);
    }
    return err.setf("qr_make: format '%s' is not supported by this build", o.format.c_str());
}

void report_into(char *err, int cap, const std::string &msg) { qr_err_copy(msg, err, cap); }

}  // namespace

extern "C" QR_API int qr_make(const char *text, const char *options, unsigned char **out,
                              int *out_len, char *err, int err_cap) {
    if (out != nullptr) *out = nullptr;
    if (out_len != nullptr) *out_len = 0;
    if (err != nullptr && err_cap > 0) err[0] = 0;
    auto report = [&](const std::string &m) { report_into(err, err_cap, m); };
    return qr_guard_with("qr_make", -1, report, [&] {
        qr_err e;
        if (out == nullptr || out_len == nullptr) {
            report("qr_make: NULL output argument");
            return -1;
        }
        if (make_run(text, options, out, out_len, e) != 1) {
            std::free(*out);
            *out = nullptr;
            *out_len = 0;
            report(e.msg);
            return -1;
        }
        return 1;
    });
}
