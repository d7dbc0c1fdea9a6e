/*
 * Turns images, files and command output into plain values that tests can compare. Encoded bytes
 * go through stb into RGBA, then as grey levels into ZBar's scanner, which yields the payloads;
 * png_of goes the other way, from RGBA to PNG bytes. An image that can't be decoded keeps width 0,
 * and zbar_decode answers that with an empty list, so loading and scanning chain without a check
 * between them. No function keeps state between calls.
 */
#include "test_support.h"

#include <zbar.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <stb/stb_image.h>  // implementation lives in the library objects

#include "qrcode_png.h"

using namespace zbar;

namespace vqr_test {

const char *const HELLO_L[21] = {
    "#######..#..#.#######", "#.....#.#..#..#.....#", "#.###.#..#....#.###.#",
    "#.###.#.#..#..#.###.#", "#.###.#...###.#.###.#", "#.....#.###.#.#.....#",
    "#######.#.#.#.#######", "..........###........", "#####.####..##.#.#.#.",
    "#.#..#......#..#.####", "......#.####.#..##..#", ".#####.#..#....##....",
    ".##..##.####.#..#.#..", "........##.####..#.##", "#######.#.#.#.##..#.#",
    "#.....#..######..#..#", "#.###.#.#...#..#..#..", "#.###.#.#.#.#..#..#..",
    "#.###.#.#..#.#..#.#..", "#.....#.#.#....##.#.#", "#######.#..#.#..#.#..",
};

Image load_image(const unsigned char *data, size_t len) {
    Image img;
    int w = 0, h = 0, ch = 0;
    // The final 4 makes stb deliver RGBA whatever the source holds; ch receives the source's own
    // channel count and isn't used.
    unsigned char *px = stbi_load_from_memory(data, int(len), &w, &h, &ch, 4);
    if (!px) return img;
    img.width = w;
    img.height = h;
    img.rgba.assign(px, px + size_t(w) * h * 4);
    stbi_image_free(px);
    return img;
}

// A missing file reads as an empty string, which stb rejects, so the result is an empty Image.
Image load_image_file(const std::string &path) {
    std::string bytes = read_file(path);
    return load_image(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

std::vector<std::string> zbar_decode(const Image &img) {
    std::vector<std::string> found;
    if (img.width <= 0 || img.height <= 0) return found;
    std::vector<unsigned char> grey(size_t(img.width) * img.height);
    for (size_t i = 0; i < grey.size(); ++i) {
        const unsigned char *p = &img.rgba[i * 4];
        // Composite over white so transparent quiet zones read as light.
        int a = p[3];
        // Alpha 0 gives 255 whatever the colour; black at alpha 128 gives 255 * 127 / 255 = 127.
        int r = (p[0] * a + 255 * (255 - a)) / 255;
        int g = (p[1] * a + 255 * (255 - a)) / 255;
        int b = (p[2] * a + 255 * (255 - a)) / 255;
        // The weights add up to 256, so the shift by 8 keeps white at exactly 255.
        grey[i] = (unsigned char)((77 * r + 150 * g + 29 * b) >> 8);
    }
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // ZBAR_NONE addresses all symbologies, so this must come before QR is enabled; the other way
    // round would switch QR off again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t *image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(img.width), unsigned(img.height));
    // With no cleanup handler ZBar doesn't free the pixels: grey keeps ownership and must outlive
    // the image.
    zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    if (zbar_scan_image(scanner, image) > 0) {
        for (const zbar_symbol_t *s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
            if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
            // The explicit length keeps NUL bytes in the payload, and the copy is made before the
            // image and its symbols are destroyed.
            found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
        }
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}

std::vector<std::string> zbar_decode_png(const unsigned char *data, size_t len) {
    return zbar_decode(load_image(data, len));
}

std::vector<std::string> zbar_decode_file(const std::string &path) {
    return zbar_decode(load_image_file(path));
}

bool zbar_reads(const Image &img, const std::string &text) {
    auto found = zbar_decode(img);
    return found.size() == 1 && found[0] == text;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vqr-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

int run_command(const std::string &cmd, std::string *out) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // Output is read to its end first, so the child can't block on a full pipe. A child killed by
    // a signal gives -1, like a failed popen.
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string png_of(const Image &img) {
    // The canvas borrows the image's pixels without copying; the cast is needed because its
    // pointer isn't const.
    qr_canvas c{img.width, img.height, const_cast<unsigned char *>(img.rgba.data())};
    unsigned char *png = nullptr;
    int len = 0;
    if (qr_png_write_mem(&c, &png, &len) != 0) return "";
    std::string s(reinterpret_cast<char *>(png), size_t(len));
    std::free(png);
    return s;
}

std::string unbase64(std::string_view text) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 26
                      : c >= '0' && c <= '9' ? c - '0' + 52
                      : c == '+'             ? 62
                      : c == '/'             ? 63
                                             : -1;
        if (v < 0) break;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        // At most one byte completes per character. For "Qz", 16 and 51 make 1075 in twelve bits;
        // shifting by 4 gives 67, 'C', and four bits wait for the next character. Bits left at the
        // end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace vqr_test
