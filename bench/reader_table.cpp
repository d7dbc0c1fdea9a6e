// Which styles each common reader reads: every dot x ring x centre style and
// every preset, drawn by qr_make at module size 10, read by our decoder,
// zxing-cpp 1.4 (QR only, try-harder) and ZBar. Prints a Markdown table of
// what each reader refuses (scripts/reader-table.sh writes docs/readers.md).
#include <zbar.h>  // before zxing-cpp, whose macros clash with its C++ wrappers
using namespace zbar;
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "veltrana_qrcode.h"

namespace {

// Each reader must return exactly this string to count as reading a style, so a wrong decode
// counts as a refusal.
constexpr char TEXT[] = "https://example.com/readers?id=42";

// One byte per pixel, row by row with no padding, so px holds w * h bytes. It stays 0 x 0 and
// empty when load cannot decode the PNG.
struct grey {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
};

grey load(const std::string &png) {
    grey g;
    int n = 0;
    // The last argument forces four channels whatever the PNG holds, which is why the loop steps
    // by 4. The file's own channel count in n is not used.
    unsigned char *p = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(png.data()),
                                             int(png.size()), &g.w, &g.h, &n, 4);
    if (!p) return g;
    g.px.resize(size_t(g.w) * g.h);
    for (size_t i = 0; i < g.px.size(); i++) {
        const unsigned char *q = p + i * 4;
        // The weights add up to 1000, so white stays 255.
        const int l = (q[0] * 299 + q[1] * 587 + q[2] * 114) / 1000;
        // Blends the pixel over white by its alpha: an opaque one keeps l, a fully transparent one
        // becomes 255, and black at alpha 128 gives 255 * 127 / 255 = 127.
        g.px[i] = (unsigned char)((l * q[3] + 255 * (255 - q[3])) / 255);
    }
    stbi_image_free(p);
    return g;
}

// Takes the PNG bytes themselves, while the other two readers get the grey image that load makes
// from them.
bool ours(const std::string &png) {
    return std::strcmp(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(png.data()),
                                             int(png.size())),
                       TEXT) == 0;
}

bool zxing(const grey &g) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    for (const auto &r : ZXing::ReadBarcodes(ZXing::ImageView(g.px.data(), g.w, g.h, ZXing::ImageFormat::Lum), hints))
        if (r.isValid() && r.text() == TEXT) return true;
    return false;
}

bool zbar_reads(const grey &g) {
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // ZBAR_NONE addresses all symbologies at once, so this has to come before QR is enabled; the
    // other way round it would switch QR off again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(g.w), unsigned(g.h));
    // The image borrows the pixels: with no cleanup handler ZBar does not free them, and g must
    // outlive the image.
    zbar_image_set_data(image, g.px.data(), g.px.size(), nullptr);
    bool ok = false;
    if (zbar_scan_image(scanner, image) > 0)
        for (const zbar_symbol_t *s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s))
            if (std::string(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s)) == TEXT) ok = true;
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return ok;
}

}  // namespace

int main() {
    const char *dots[] = {"square", "rounded", "circle", "leaf", "leaf-large", "rounded-large"};
    const char *rings[] = {"square", "circle", "rounded", "rounded-large", "rounded-small", "rounded-soft"};
    const char *centres[] = {"square", "circle", "rounded"};
    // 6 presets and 6 * 6 * 3 = 108 combinations make 114 styles. The heading printed below spells
    // these numbers out, so it must change with the lists.
    std::vector<std::pair<std::string, std::string>> styles;
    for (const char *p : {"modern", "dots", "elegant", "neon", "corporate", "minimal"})
        styles.push_back({std::string("preset ") + p, std::string("{\"preset\":\"") + p + "\"}"});
    for (const char *d : dots)
        for (const char *r : rings)
            for (const char *c : centres)
                styles.push_back({std::string("--dots ") + d + " --ring " + r + " --centre " + c,
                                  std::string("{\"dots\":\"") + d + "\",\"ring\":\"" + r +
                                      "\",\"centre\":\"" + c + "\"}"});
    int counts[3] = {0, 0, 0};
    std::vector<std::string> rows;
    for (const auto &[name, opts] : styles) {
        unsigned char *out = nullptr;
        int len = 0;
        // A style that cannot be drawn ends the run with 1 before anything is printed, since rows
        // are held back until the loop is done.
        if (qr_make(TEXT, opts.c_str(), &out, &len, nullptr, 0) != 1) return 1;
        const std::string png(reinterpret_cast<char *>(out), size_t(len));
        qr_free_buffer(out);
        const grey g = load(png);
        // This order is shared by counts, the cells of a row and both table headers.
        const bool r[3] = {ours(png), zxing(g), zbar_reads(g)};
        for (int i = 0; i < 3; i++) counts[i] += r[i];
        // A style that all three read adds to the counts but gets no row.
        if (!(r[0] && r[1] && r[2]))
            rows.push_back("| `" + name + "` | " + (r[0] ? "yes" : "**no**") + " | " + (r[1] ? "yes" : "**no**") +
                           " | " + (r[2] ? "yes" : "**no**") + " |");
    }
    std::printf("Styles read, out of %zu (6 presets and the 6 x 6 x 3 shapes, default colours, module size 10):\n\n",
                styles.size());
    std::printf("| Reader | styles read |\n|---|---|\n| veltrana-qrcode | %d |\n| zxing-cpp 1.4 | %d |\n| ZBar | %d |\n\n",
                counts[0], counts[1], counts[2]);
    std::printf("Styles that some reader refuses:\n\n| Style | veltrana-qrcode | zxing-cpp 1.4 | ZBar |\n|---|---|---|---|\n");
    for (const auto &r : rows) std::printf("%s\n", r.c_str());
    return 0;
}
