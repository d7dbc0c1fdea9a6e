// render.cpp: output types, and the one path from text and options to bytes:
// qr_make for the library's formats, its SVG drawn onto a cairo PDF or EPS
// surface by librsvg for the vector ones (vqr links those, the library does not).

#include "vqr.h"

#include "qrcode_fileio.h"

#include <veltrana_qrcode.h>

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace vqr {

const std::vector<std::string> OUTPUT_TYPES = {"png", "svg", "pdf", "eps", "utf8", "ansi", "txt"};

std::string type_of_path(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "ps") ext = "eps";
    for (const auto &t : OUTPUT_TYPES)
        if (t == ext && t != "utf8" && t != "ansi") return t;
    return {};
}

bool type_is_binary(const std::string &type) { return type == "png" || type == "pdf"; }

bool terminal_truecolor() {
    const char *ct = std::getenv("COLORTERM");
    return ct && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0);
}

std::string resolve_type(const std::string &given, const std::string &out) {
    const bool to_stdout = out.empty() || out == "-";
    std::string type = given;
    if (type.empty() && !to_stdout) {
        type = type_of_path(out);
        if (type.empty())
            throw usage_error("cannot tell the output type of '" + out +
                              "': name it .png, .svg, .pdf, .eps or .txt, or pass -t");
    }
    const bool tty = to_stdout && ::isatty(STDOUT_FILENO);
    if (type.empty()) {
        // "-o -" asks for the file on stdout, as before: PNG.
        if (!tty || out == "-") type = "png";
    }
    if (type.empty()) {
        const char *no_color = std::getenv("NO_COLOR");
        return terminal_truecolor() && !(no_color && *no_color) ? "ansi" : "utf8";
    }
    if (tty && type_is_binary(type))
        throw usage_error("not writing " + std::string(type == "png" ? "PNG" : "PDF") +
                          " bytes to a terminal: redirect stdout, pass -o FILE, or -t utf8 to draw the code here");
    return type;
}

std::string make_bytes(const std::string &text, const std::string &options, bool bytes) {
    unsigned char *out = nullptr;
    int len = 0;
    char err[1024] = "";
    const int rc = bytes ? qr_make_bytes(reinterpret_cast<const unsigned char *>(text.data()), int(text.size()),
                                         options.c_str(), &out, &len, err, sizeof err)
                         : qr_make(text.c_str(), options.c_str(), &out, &len, err, sizeof err);
    if (rc != 1) {
        if (std::strncmp(err, "verify: ", 8) == 0) throw run_error(std::string(err) + " (--no-verify writes it anyway)");
        library_failed(err);
    }
    std::unique_ptr<unsigned char, void (*)(void *)> owned(out, qr_free_buffer);
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(len));
}

std::string render(const std::string &text, const make_flags &flags, const std::string &type,
                   const std::map<std::string, std::string> &extra, bool bytes) {
    if (auto logo = flags.values.find("logo"); logo != flags.values.end()) check_logo(logo->second);
    std::map<std::string, std::string> with = extra;
    const bool vector = type == "pdf" || type == "eps";
    with["format"] = json_quote(vector ? "svg" : type);
    // A terminal that does not say it takes 24-bit colour gets the nearest
    // of the 256-colour palette, which every colour terminal reads right.
    if (type == "ansi" && !flags.values.count("ansi-colors") && !with.count("ansi-colors"))
        with["ansi-colors"] = json_quote(terminal_truecolor() ? "24bit" : "256");
    gate_options(flags, type, with);
    const std::string options = options_json(flags, with);
    // The report takes a C string: for bytes it is made on a stand-in of the
    // same length in byte mode (the same symbol size, so the same findings of
    // style, quiet zone and logo share), and the reading of the real bytes is
    // left to qr_make_bytes's read-back.
    const gate_result gate = bytes ? style_gate(std::string(text.size(), 'b'), options, flags, type, false)
                                   : style_gate(text, options, flags, type);
    for (const std::string &w : gate.warnings) std::fprintf(stderr, "vqr: warning: %s\n", w.c_str());
    if (!gate.refused.empty()) throw run_error(refusal(gate.refused));
    const std::string image = make_bytes(text, options, bytes);
    return vector ? svg_to_vector(image, type) : image;
}

namespace {

cairo_status_t append_to_string(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct gobject_unref {
    void operator()(void *p) const noexcept { g_object_unref(p); }
};
struct surface_destroy {
    void operator()(cairo_surface_t *s) const noexcept { cairo_surface_destroy(s); }
};
struct context_destroy {
    void operator()(cairo_t *c) const noexcept { cairo_destroy(c); }
};

}  // namespace

std::string svg_to_vector(const std::string &svg, const std::string &type) {
    GError *gerr = nullptr;
    std::unique_ptr<RsvgHandle, gobject_unref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(svg.data()), svg.size(), &gerr));
    if (!handle) {
        const std::string why = gerr ? gerr->message : "unknown reason";
        if (gerr) g_error_free(gerr);
        throw run_error("cannot draw the SVG as " + type + ": " + why);
    }
    gdouble w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h) || w <= 0 || h <= 0)
        throw run_error("cannot draw the SVG as " + type + ": it has no size");
    // CSS pixels to points (96 per inch to 72), so the print size matches the screen's.
    const double scale = 72.0 / 96.0;
    std::string out;
    std::unique_ptr<cairo_surface_t, surface_destroy> surface(
        type == "pdf" ? cairo_pdf_surface_create_for_stream(append_to_string, &out, w * scale, h * scale)
                      : cairo_ps_surface_create_for_stream(append_to_string, &out, w * scale, h * scale));
    if (type == "eps") cairo_ps_surface_set_eps(surface.get(), TRUE);
    std::unique_ptr<cairo_t, context_destroy> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), scale, scale);
    const RsvgRectangle viewport{0, 0, w, h};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &gerr)) {
        const std::string why = gerr ? gerr->message : "unknown reason";
        if (gerr) g_error_free(gerr);
        throw run_error("cannot draw the SVG as " + type + ": " + why);
    }
    cr.reset();
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw run_error("cannot write " + type + ": " + cairo_status_to_string(cairo_surface_status(surface.get())));
    return out;
}

std::string unsupported_format(const std::string &h) {
    auto starts = [&h](const char *sig, size_t at = 0) {
        const size_t n = std::strlen(sig);
        return h.size() >= at + n && h.compare(at, n, sig) == 0;
    };
    if (starts("RIFF") && starts("WEBP", 8)) return "WebP";
    if (starts("II*") || starts("MM\0*")) return "TIFF";
    if (starts("MM") && h.size() >= 4 && h[2] == 0 && h[3] == '*') return "TIFF";
    if (starts("ftypavif", 4) || starts("ftypavis", 4)) return "AVIF";
    if (starts("ftypheic", 4) || starts("ftypheix", 4) || starts("ftypmif1", 4)) return "HEIF";
    if (starts("\xff\x0a")) return "JPEG XL";
    if (h.size() >= 8 && h.compare(0, 8, std::string("\0\0\0\x0cJXL ", 8)) == 0) return "JPEG XL";
    if (starts("%PDF")) return "PDF";
    if (starts("%!PS")) return "PostScript";
    if (h.size() >= 4 && h.compare(0, 4, std::string("\0\0\1\0", 4)) == 0) return "ICO";
    // SVG: text that opens an <svg> element near the start.
    const std::string head = h.substr(0, 1024);
    const size_t lt = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
    if (lt != std::string::npos && head[lt] == '<' && head.find("<svg") != std::string::npos) return "SVG";
    return {};
}

void check_logo(const std::string &path) {
    // The same reader as the library's: a FIFO or device is refused at once
    // instead of blocking in open(), and at most 64 MiB is read.
    std::string bytes;
    qr_err err;
    if (qr_read_file_limited(path.c_str(), QR_IMAGE_FILE_LIMIT, bytes, err) != 0)
        throw usage_error("--logo: " + err.msg);
    const std::string what = unsupported_format(bytes.substr(0, 1024));
    if (!what.empty()) throw usage_error("--logo: '" + path + "': unsupported image format (" + what + ")");
}

}  // namespace vqr
