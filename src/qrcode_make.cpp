// qrcode_make.cpp: qr_make, the reentrant encoder: a text (or a payload) and
// an options object to the bytes of one image, with no process-wide state
// read or written, so any number of threads may call it at once.
#include <algorithm>
#include <cstring>
#include <vector>
#include <string>
#include <string_view>

#include "qrcode_core.h"
#include "qrcode_decode_zxing.h"
#include "qrcode_encode.h"
#include "qrcode_internal.h"
#include "qrcode_options.h"
#include "qrcode_payload.h"
#include "qrcode_png.h"
#include "qrcode_svg_compact.h"
#include "qrcode_symbols.h"
#include "qrcode_text.h"
#include "qrcode_verify.h"

namespace {

// The text renderer's kind for a text format: "ansi" with 256 colours is
// its own kind there.
std::string_view text_kind(const qr_make_opts &o) {
    return o.format == "ansi" && o.ansi_colors == "256" ? std::string_view("ansi256")
                                                        : std::string_view(o.format);
}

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

// The failure of a drawing step, whose only file is the logo: named with its
// path and the system's reason when the reader gave one.
int relay(const qr_err &e, qr_err &err) {
    if (!e.reason.empty()) return err.setf("qr_make: logo: %s", e.reason.c_str());
    if (e.msg.rfind("qr_png_read_file:", 0) == 0)
        return err.setf("qr_make: logo: %s", e.msg.c_str());
    return err.set(e.msg);
}

// "png": "auto" is the smallest exact encoding of the canvas (1-bit, palette,
// grey); "rgba" the 8-bit RGBA form that the process-wide encoders write.
int encode_png(const qr_make_opts &o, const qr_canvas &canvas, unsigned char **out, int *out_len,
               qr_err &err) {
    qr_malloc_ptr<unsigned char> png;
    size_t len = 0;
    if (qr_png_encode(&canvas, o.png == "rgba" ? QR_PNG_RGBA : QR_PNG_AUTO, &png, &len, err) != 0)
        return -1;
    if (len > size_t(INT32_MAX)) return err.set("qr_make: output too large");
    *out = png.release();
    *out_len = int(len);
    return 1;
}

int make_png(const qr_make_opts &o, const qr_matrix &m, unsigned char **out, int *out_len,
             qr_err &err) {
    if (o.png != "rgba") {
        // A plain two-colour grid goes to the compact PNG without a canvas.
        qr_malloc_ptr<unsigned char> png;
        size_t len = 0;
        const int rc = qr_png_plain_symbol(o.style, m.modules.data(), m.size, o.module_size,
                                           o.margin, &png, &len, err);
        if (rc < 0) return -1;
        if (rc == 0) {
            if (len > size_t(INT32_MAX)) return err.set("qr_make: output too large");
            *out = png.release();
            *out_len = int(len);
            return 1;
        }
    }
    qr_owned_canvas canvas;
    qr_err e;
    if (qr_raster_draw(o.style, m.modules.data(), m.size, o.module_size, o.margin, canvas, e) !=
        1)
        return relay(e, err);
    return encode_png(o, canvas.c, out, out_len, err);
}

int make_svg(const qr_make_opts &o, const qr_matrix &m, unsigned char **out, int *out_len,
             qr_err &err) {
    if (o.svg == "compact") {
        // A logo that cannot be read fails as in PNG.
        std::string text;
        qr_err e;
        if (qr_svg_compact(o.style, m.modules.data(), m.size, o.module_size, o.margin, text, e) != 1)
            return relay(e, err);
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

// One output for several symbols side by side, in order (a structured-append
// sequence): a raster of the canvases next to each other on the style's
// background, nested SVG documents, or text blocks one after another.
int make_sequence(const qr_make_opts &o, const std::vector<qr_matrix> &syms, unsigned char **out,
                  int *out_len, qr_err &err) {
    if (o.format == "png") {
        std::vector<qr_owned_canvas> parts(syms.size());
        int64_t width = 0;
        int height = 0;
        for (size_t i = 0; i < syms.size(); i++) {
            if (qr_raster_draw(o.style, syms[i].modules.data(), syms[i].size, o.module_size,
                               o.margin, parts[i], err) != 1)
                return -1;
            width += parts[i].c.width;
            height = std::max(height, parts[i].c.height);
        }
        qr_owned_canvas all;
        if (width * 4 * height > INT32_MAX || qr_canvas_init(&all.c, int(width), height) != 0)
            return err.set("qr_encode: canvas allocation failed");
        qr_render_background(&all.c, o.style);
        int x0 = 0;
        for (const auto &p : parts) {
            for (int y = 0; y < p.c.height; y++)
                std::memcpy(all.c.pixels + (size_t(y) * all.c.width + x0) * 4,
                            p.c.pixels + size_t(y) * p.c.width * 4, size_t(p.c.width) * 4);
            x0 += p.c.width;
        }
        return encode_png(o, all.c, out, out_len, err);
    }
    if (o.format == "svg") {
        std::string body;
        int x0 = 0, height = 0;
        for (size_t i = 0; i < syms.size(); i++) {
            qr_owned_strbuf doc;
            if (qr_svg_document(o.style, syms[i].modules.data(), syms[i].size, o.module_size,
                                o.margin, doc, err) != 1)
                return -1;
            std::string d(doc.sb.data, doc.sb.len);
            const size_t svg_at = d.find("<svg");
            if (svg_at == std::string::npos) return err.set("qr_svg: failed while building SVG document");
            d.erase(0, svg_at);
            // Each symbol's gradient and clip ids get their own prefix.
            const std::string pre = "s" + std::to_string(i);
            for (const char *from : {"id=\"g", "id=\"c", "url(#g", "url(#c"}) {
                const std::string f(from), to = f.substr(0, f.size() - 1) + pre + f.back();
                for (size_t at = d.find(f); at != std::string::npos; at = d.find(f, at + to.size()))
                    d.replace(at, f.size(), to);
            }
            const int side = syms[i].size * o.module_size + 2 * o.margin * o.module_size;
            const int s21 = side < 21 ? 21 : side;
            d.insert(4, " x=\"" + std::to_string(x0) + "\" y=\"0\"");
            body += d;
            x0 += s21;
            height = std::max(height, s21);
        }
        std::string all = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                          "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
                          std::to_string(x0) + "\" height=\"" + std::to_string(height) +
                          "\" viewBox=\"0 0 " + std::to_string(x0) + " " + std::to_string(height) +
                          "\">" + body + "</svg>";
        return hand_out(all.data(), all.size(), out, out_len, err);
    }
    std::string all;
    for (size_t i = 0; i < syms.size(); i++) {
        std::string t;
        if (qr_text_render(syms[i].modules.data(), syms[i].size, o.margin, o.style, text_kind(o), t,
                           err) != 0)
            return -1;
        if (i) all += '\n';
        all += t;
    }
    return hand_out(all.data(), all.size(), out, out_len, err);
}

// The raster of the symbol read back by our own decoder ("read"), and after
// the camera-like degradations ("robust"). Every format is checked on the
// raster: the SVG and text forms draw the same figures.
int verify(const qr_make_opts &o, const qr_matrix &m, std::string_view text, qr_err &err) {
    if (o.verify == "off") return 1;
    qr_owned_canvas canvas;
    if (qr_raster_draw(o.style, m.modules.data(), m.size, o.module_size, o.margin, canvas, err) != 1)
        return -1;
    return qr_verify_canvas(canvas.c, o.module_size, text, o.verify == "robust", err);
}

int make_one(const qr_make_opts &o, const qr_matrix &m, unsigned char **out, int *out_len,
             qr_err &err) {
    if (o.format == "png") return make_png(o, m, out, out_len, err);
    if (o.format == "svg") return make_svg(o, m, out, out_len, err);
    std::string text_out;
    if (qr_text_render(m.modules.data(), m.size, o.margin, o.style, text_kind(o), text_out, err) != 0)
        return -1;
    return hand_out(text_out.data(), text_out.size(), out, out_len, err);
}

// The symbol checked, then made; a PNG is encoded from the very raster that
// was read back rather than drawn again.
int verify_and_make(const qr_make_opts &o, const qr_matrix &m, std::string_view text, unsigned char **out,
                    int *out_len, qr_err &err) {
    if (o.format != "png" || o.verify == "off") {
        if (verify(o, m, text, err) != 1) return -1;
        return make_one(o, m, out, out_len, err);
    }
    qr_owned_canvas canvas;
    if (qr_raster_draw(o.style, m.modules.data(), m.size, o.module_size, o.margin, canvas, err) != 1)
        return -1;
    if (qr_verify_canvas(canvas.c, o.module_size, text, o.verify == "robust", err) != 1) return -1;
    return encode_png(o, canvas.c, out, out_len, err);
}

// What one call encodes: a C string (qr_make), or bytes that may hold NUL
// and invalid UTF-8 (qr_make_bytes), which always go in byte mode.
struct make_input {
    const char *text = nullptr;
    size_t len = 0;  // bytes only
    bool bytes = false;
};

int make_run(make_input in, const char *options, unsigned char **out, int *out_len,
             qr_err &err) {
    qr_make_opts o;
    if (qr_options_parse(options, o, err) != 0) return -1;
    std::string payload;
    if (o.has_payload) {
        if (in.text != nullptr && (in.bytes ? in.len != 0 : in.text[0] != 0))
            return err.set("qr_make: give a text or a payload, not both");
        if (qr_payload_text(o.payload_kind, o.payload_fields, payload, err) != 1) return -1;
        if (payload.find('\0') != std::string::npos)
            return err.set("qr_make: the payload holds a NUL byte");
        in = make_input{payload.c_str(), payload.size(), false};
    }
    if (in.text == nullptr) return err.set("qr_make: NULL text");
    const std::string_view text = in.bytes ? std::string_view(in.text, in.len)
                                           : std::string_view(in.text);
    if (text.empty()) return err.set("qr_make: empty text");

    qr_symbol_req req;
    req.ecc = o.ecc;
    // A logo hides modules: the level goes to H, as in the process-wide API.
    if (o.style.logo_path[0] != 0 && req.ecc < 3) {
        req.ecc = 3;
        req.logo_raised = true;
    }
    const bool micro = o.symbol == "micro";
    if (micro) {
        if (o.sequence != 0) return err.set("qr_make: Micro QR symbols have no structured append");
        if (o.eci != "none") return err.set("qr_make: Micro QR symbols have no ECI designator");
        if (o.mask >= 0 || o.boost_ecc)
            return err.set("qr_make: 'mask' and 'boost-ecc' apply to QR symbols only");
        if (req.logo_raised) return err.set("qr_make: a logo needs level H, which Micro QR lacks");
        // The quiet zone Micro QR needs is 2 modules, not QR's 4.
        if (!o.margin_given) o.margin = 2;
        qr_matrix m;
        if ((in.bytes ? qr_micro_build_bytes(text, req.ecc, o.version, m, err)
                      : qr_micro_build(in.text, req.ecc, o.version, m, err)) != 1)
            return -1;
        return verify_and_make(o, m, text, out, out_len, err);
    }
    req.min_version = o.version > 0 ? o.version : 1;
    req.exact = o.version_exact;
    req.mask = o.mask;
    req.boost = o.boost_ecc;
    if (o.eci == "utf-8") {
        req.eci_utf8 = true;
    } else if (o.eci == "auto") {
        bool ascii = true;
        for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        // Bytes that are not UTF-8 get no designator that would call them so.
        req.eci_utf8 = !ascii && (!in.bytes || qr_valid_utf8(reinterpret_cast<const unsigned char *>(
                                                                  text.data()),
                                                              text.size()));
    }
    auto build = [&](qr_matrix &m, qr_err &e) {
        return in.bytes ? qr_symbol_build_bytes(text, req, m, e) : qr_symbol_build(in.text, req, m, e);
    };
    if (o.sequence_part > 0 && o.sequence == 0)
        return err.set("qr_make: 'sequence-part' needs 'sequence'");
    if (o.sequence != 0) {
        if (o.version > 0 || o.mask >= 0 || o.boost_ecc || req.eci_utf8)
            return err.set("qr_make: 'version', 'mask', 'boost-ecc' and 'eci' do not apply to a "
                           "structured-append sequence");
        qr_matrix single;
        qr_err fits;
        // "auto" splits only what one symbol cannot hold.
        if (o.sequence < 0 && build(single, fits) == 1) {
            if (o.sequence_part > 1)
                return err.setf("qr_make: the sequence has 1 symbol; no 'sequence-part' %d",
                                o.sequence_part);
            return verify_and_make(o, single, text, out, out_len, err);
        }
        std::vector<qr_matrix> syms;
        if ((in.bytes ? qr_sequence_build_bytes(text, req.ecc, o.sequence, syms, err)
                      : qr_sequence_build(in.text, req.ecc, o.sequence, syms, err)) < 0)
            return -1;
        if (o.sequence_part > 0) {
            if (size_t(o.sequence_part) > syms.size())
                return err.setf("qr_make: the sequence has %d symbols; no 'sequence-part' %d",
                                int(syms.size()), o.sequence_part);
            const qr_matrix &part = syms[size_t(o.sequence_part) - 1];
            return verify_and_make(o, part, part.text, out, out_len, err);
        }
        for (const auto &part : syms)
            if (verify(o, part, part.text, err) != 1) return -1;
        return make_sequence(o, syms, out, out_len, err);
    }
    qr_matrix m;
    if (build(m, err) != 1) return -1;
    return verify_and_make(o, m, text, out, out_len, err);
}

void report_into(char *err, int cap, const std::string &msg) { qr_err_copy(msg, err, cap); }

// The shared body of qr_make and qr_make_bytes: out arguments reset, one
// guard, and *out freed again on any failure.
int make_guarded(const char *fn, make_input in, const char *options, unsigned char **out,
                 int *out_len, char *err, int err_cap) {
    if (out != nullptr) *out = nullptr;
    if (out_len != nullptr) *out_len = 0;
    if (err != nullptr && err_cap > 0) err[0] = 0;
    auto report = [&](const std::string &m) { report_into(err, err_cap, m); };
    return qr_guard_with(fn, -1, report, [&] {
        qr_err e;
        if (out == nullptr || out_len == nullptr) {
            report(std::string(fn) + ": NULL output argument");
            return -1;
        }
        if (make_run(in, options, out, out_len, e) != 1) {
            std::free(*out);
            *out = nullptr;
            *out_len = 0;
            report(e.msg);
            return -1;
        }
        return 1;
    });
}

}  // namespace

extern "C" QR_API int qr_make(const char *text, const char *options, unsigned char **out,
                              int *out_len, char *err, int err_cap) {
    return make_guarded("qr_make", make_input{text, 0, false}, options, out, out_len, err, err_cap);
}

extern "C" QR_API int qr_make_bytes(const unsigned char *data, int len, const char *options,
                                    unsigned char **out, int *out_len, char *err, int err_cap) {
    if (len < 0) {
        if (out != nullptr) *out = nullptr;
        if (out_len != nullptr) *out_len = 0;
        qr_err_copy("qr_make_bytes: negative length", err, err_cap);
        return -1;
    }
    // NULL with length 0 is "no text", which a payload in the options may replace.
    const char *p = data != nullptr ? reinterpret_cast<const char *>(data) : len == 0 ? "" : nullptr;
    return make_guarded("qr_make_bytes", make_input{p, size_t(len), true}, options, out, out_len,
                        err, err_cap);
}
