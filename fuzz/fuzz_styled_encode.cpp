// Styled encoding: the input chooses a sequence of style calls (every setter,
// every preset, reset, init/cleanup, a logo file made from the input), a text
// and the encode arguments; then the text goes to PNG in memory and to SVG,
// and now and then to files as well. Checks: a failure always says why; a PNG
// has the expected side; the file output equals the memory output; an SVG is
// one whole document; and each PNG decodes back to its text with the
// library's own decoder whenever the style keeps the symbol readable (dark
// modules on a light background, room for the quiet zone, a small logo).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_internal.h"

namespace {

std::string g_dir, g_logo, g_missing, g_png_path, g_svg_path;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "styled encode check failed: %s\n", what);
        std::abort();
    }
}

const char *const PRESETS[] = {"modern", "dots", "elegant", "neon", "corporate", "minimal"};

int any_int(FuzzedDataProvider &in) {
    // Mostly near the valid range, sometimes anything.
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeIntegral<int>();
    return in.ConsumeIntegralInRange<int>(-20, 280);
}

float any_float(FuzzedDataProvider &in, float lo, float hi, bool *finite) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
        uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f)) *finite = false;
        return f;
    }
    return in.ConsumeFloatingPointInRange<float>(lo, hi);
}

void write_logo(FuzzedDataProvider &in) {
    std::string bytes;
    if (in.ConsumeBool()) {
        // A real image: a small canvas of input pixels, as PNG.
        qr_canvas c{};
        c.width = in.ConsumeIntegralInRange<int>(1, 48);
        c.height = in.ConsumeIntegralInRange<int>(1, 48);
        std::vector<unsigned char> px = in.ConsumeBytes<unsigned char>(size_t(c.width) * c.height * 4);
        px.resize(size_t(c.width) * c.height * 4, 0);
        c.pixels = px.data();
        unsigned char *png = nullptr;
        int len = 0;
        check(qr_png_write_mem(&c, &png, &len) == 0, "PNG writer refused a valid canvas");
        bytes.assign(reinterpret_cast<char *>(png), len);
        std::free(png);
    } else {
        bytes = in.ConsumeRandomLengthString(3000);  // whatever the reader makes of it
    }
    FILE *f = std::fopen(g_logo.c_str(), "wb");
    check(f != nullptr, "cannot write the logo file");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void style_call(FuzzedDataProvider &in, bool *finite) {
    const int op = in.ConsumeIntegralInRange<int>(0, 15);
    auto gradient = [&](void (*set)(int, int, int, int, int, int, int, float)) {
        const int type = in.ConsumeIntegralInRange<int>(-1, 2);
        const int r1 = any_int(in), g1 = any_int(in), b1 = any_int(in);
        const int r2 = any_int(in), g2 = any_int(in), b2 = any_int(in);
        set(type, r1, g1, b1, r2, g2, b2, any_float(in, -720.f, 720.f, finite));
    };
    switch (op) {
    case 0: qr_set_dot_style(any_int(in)); break;
    case 1: qr_set_dot_color(any_int(in), any_int(in), any_int(in)); break;
    case 2: gradient(qr_set_dot_gradient); break;
    case 3: qr_set_corner_square_style(any_int(in)); break;
    case 4: qr_set_corner_square_color(any_int(in), any_int(in), any_int(in)); break;
    case 5: gradient(qr_set_corner_square_gradient); break;
    case 6: qr_set_corner_dot_style(any_int(in)); break;
    case 7: qr_set_corner_dot_color(any_int(in), any_int(in), any_int(in)); break;
    case 8: gradient(qr_set_corner_dot_gradient); break;
    case 9: qr_set_background_color(any_int(in), any_int(in), any_int(in), any_int(in)); break;
    case 10: gradient(qr_set_background_gradient); break;
    case 11: {
        const int which = in.ConsumeIntegralInRange<int>(0, 4);
        const char *path = which <= 1 ? g_logo.c_str() : which == 2 ? g_missing.c_str() : which == 3 ? "" : nullptr;
        const float ratio = any_float(in, -0.1f, 0.7f, finite);
        qr_set_logo(path, ratio, in.ConsumeIntegralInRange<int>(-5, 40));
        break;
    }
    case 12: qr_reset_style(); break;
    case 13: {
        const int which = in.ConsumeIntegralInRange<int>(0, 7);
        if (which < 6) {
            check(qr_apply_preset(PRESETS[which]) == 1, "a preset was refused");
        } else if (which == 6) {
            check(qr_apply_preset(nullptr) == -1, "NULL preset accepted");
        } else {
            std::string name = in.ConsumeRandomLengthString(12);
            name.resize(std::strlen(name.c_str()));
            bool known = false;
            for (const char *p : PRESETS) known |= name == p;
            check(qr_apply_preset(name.c_str()) == (known ? 1 : -1), "preset name check");
        }
        break;
    }
    case 14: qr_init(); break;
    default: qr_cleanup(); break;
    }
}

int luma(const qr_rgb &c) { return (77 * c.r + 150 * c.g + 29 * c.b) >> 8; }

// The darkest and lightest colour that a fill can paint.
void fill_range(const qr_fill &f, int *lo, int *hi) {
    if (f.kind == QR_FILL_SOLID) {
        *lo = *hi = luma(f.color);
    } else {
        const int a = luma(f.start), b = luma(f.end);
        *lo = a < b ? a : b;
        *hi = a < b ? b : a;
    }
}

// Whether a reader should find the symbol: dark parts clearly darker than the
// background (over white where it is transparent), a module of a few pixels,
// a quiet zone, and a logo small enough for level H to make up for.
bool readable(int module_size, int margin, bool finite) {
    const qr_style &s = g_style;
    if (!finite) return false;
    if (module_size < 4 || margin < 2) return false;
    int lo, hi, darkest_light;
    int lightest_dark = 0;
    for (const qr_fill *f : {&s.dot_fill, &s.corner_square_fill, &s.corner_dot_fill}) {
        fill_range(*f, &lo, &hi);
        if (hi > lightest_dark) lightest_dark = hi;
    }
    fill_range(s.background_fill, &lo, &hi);
    const int a = s.background_alpha;
    darkest_light = (lo * a + 255 * (255 - a)) / 255;
    if (lightest_dark > 90 || darkest_light < 170) return false;
    if (s.logo_path[0] != 0 && s.logo_ratio > 0.25f) return false;
    return true;
}

std::string slurp(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

int png_side(const unsigned char *png, int len, int *h) {
    static const unsigned char SIG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    check(len > 24 && std::memcmp(png, SIG, 8) == 0, "PNG signature");
    auto be32 = [&](int at) { return int(png[at]) << 24 | int(png[at + 1]) << 16 | int(png[at + 2]) << 8 | int(png[at + 3]); };
    *h = be32(20);
    return be32(16);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/vqr-fuzz-style-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    g_dir = tmpl;
    g_logo = g_dir + "/logo.img";
    g_missing = g_dir + "/missing.png";
    g_png_path = g_dir + "/out.png";
    g_svg_path = g_dir + "/out.svg";
    std::atexit([] {
        for (const std::string *p : {&g_logo, &g_png_path, &g_svg_path}) unlink(p->c_str());
        rmdir(g_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    bool finite = true;
    if (in.ConsumeBool()) qr_init();
    else qr_cleanup();
    write_logo(in);
    const int calls = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < calls; i++) style_call(in, &finite);
    const int ecc = in.ConsumeIntegralInRange<int>(-2, 5);
    const int module_size = in.ConsumeIntegralInRange<int>(-2, 8);
    const int margin = in.ConsumeIntegralInRange<int>(-2, 6);
    const bool to_files = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    std::string text = in.ConsumeRandomLengthString(300);
    text.resize(std::strlen(text.c_str()));  // the library sees it up to its first NUL

    // PNG in memory.
    g_last_error[0] = 0;
    int len = -12345;
    unsigned char *png = qr_encode_to_memory(text.c_str(), ecc, module_size, margin, &len);
    if (png == nullptr) {
        check(len == -12345, "out_len written on failure");
        check(qr_last_error()[0] != 0, "PNG failure without a message");
    } else {
        unsigned char modules[QR_MATRIX_BYTES];
        int n = 0;
        check(qr_encode_matrix(text.c_str(), ecc, modules, &n) == 1, "matrix failed after a PNG was made");
        const int m = module_size < 1 ? 1 : module_size, q = margin < 0 ? 0 : margin;
        int want = n * m + 2 * q * m;
        if (want < 21) want = 21;
        int h = 0;
        const int w = png_side(png, len, &h);
        check(w == want && h == want, "PNG side");
        if (to_files) {
            check(qr_encode_to_file(text.c_str(), g_png_path.c_str(), ecc, module_size, margin) == 1,
                  "file encode failed after the memory encode worked");
            const std::string file = slurp(g_png_path);
            check(file.size() == size_t(len) && std::memcmp(file.data(), png, len) == 0, "PNG file differs from memory");
        }
        if (readable(m, q, finite)) {
            const char *decoded = qr_decode_from_memory(png, len);
            if (text != decoded) {
                std::fprintf(stderr, "want:");
                for (unsigned char c : text) std::fprintf(stderr, " %02x", c);
                std::fprintf(stderr, "\ngot: ");
                for (const char *p = decoded; *p; p++) std::fprintf(stderr, " %02x", (unsigned char)*p);
                std::fprintf(stderr, "\nlast error: %s\n", qr_last_error());
                check(false, "PNG does not decode back to its text");
            }
        }
        qr_free_buffer(png);
    }

    // SVG string.
    g_last_error[0] = 0;
    const char *svg = qr_encode_to_svg_string(text.c_str(), ecc, module_size, margin);
    if (svg == nullptr) {
        check(qr_last_error()[0] != 0, "SVG failure without a message");
        check(g_svg_buf == nullptr && g_svg_len == 0, "failed SVG build left a document");
    } else {
        const size_t n = std::strlen(svg);
        check(n == g_svg_len, "SVG length");
        check(std::strncmp(svg, "<?xml", 5) == 0, "SVG does not start with the XML declaration");
        check(n >= 6 && std::strcmp(svg + n - 6, "</svg>") == 0, "SVG does not end with the root's closing tag");
        if (to_files) {
            const std::string copy(svg, n);
            check(qr_encode_to_svg_file(text.c_str(), g_svg_path.c_str(), ecc, module_size, margin) == 1,
                  "SVG file failed after the string worked");
            check(slurp(g_svg_path) == copy, "SVG file differs from the string");
        }
    }
    return 0;
}
