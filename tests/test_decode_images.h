// Image helpers shared by the decoder tests: symbols rendered by hand or by
// the raster encoder, and the transforms the reader must survive.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "test_support.h"

namespace vqr_decode_test {

using vqr_test::Image;

// A module matrix drawn as plain squares: dark and light grey levels given,
// opaque, `module` pixels per module and `quiet` modules of light around.
inline Image render_matrix(const unsigned char *modules, int size, int module, int quiet,
                           unsigned char dark = 0, unsigned char light = 255) {
    Image img;
    img.width = img.height = (size + 2 * quiet) * module;
    img.rgba.assign(size_t(img.width) * img.height * 4, 255);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const int mx = x / module - quiet, my = y / module - quiet;
            const bool d = mx >= 0 && my >= 0 && mx < size && my < size && modules[my * size + mx];
            unsigned char *p = &img.rgba[(size_t(y) * img.width + x) * 4];
            p[0] = p[1] = p[2] = d ? dark : light;
        }
    }
    return img;
}

// Finder patterns (7 x 7 modules of `module` pixels) every `step` modules,
// cols x rows of them, with `margin` light modules round the lattice.
inline std::vector<unsigned char> finder_lattice(int cols, int rows, int module, int step, int margin, int *w,
                                                 int *h) {
    *w = (margin * 2 + (cols - 1) * step + 7) * module;
    *h = (margin * 2 + (rows - 1) * step + 7) * module;
    std::vector<unsigned char> g(size_t(*w) * *h, 255);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            for (int my = 0; my < 7; ++my) {
                for (int mx = 0; mx < 7; ++mx) {
                    const int d = std::max(std::abs(mx - 3), std::abs(my - 3));
                    if (d == 2) continue;  // the light ring between the ring and the stone
                    const int x0 = (margin + c * step + mx) * module, y0 = (margin + r * step + my) * module;
                    for (int y = y0; y < y0 + module; ++y)
                        for (int x = x0; x < x0 + module; ++x) g[size_t(y) * *w + x] = 0;
                }
            }
        }
    }
    return g;
}

inline std::vector<unsigned char> matrix_of(const std::string &text, int ecc, int *size) {
    std::vector<unsigned char> m(QR_MATRIX_BYTES);
    if (qr_encode_matrix(text.c_str(), ecc, m.data(), size) != 1) *size = 0;
    return m;
}

// The current style's PNG of text, decoded to RGBA.
inline Image encode_styled(const std::string &text, int ecc, int module, int margin) {
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text.c_str(), ecc, module, margin, &len);
    if (png == nullptr) return {};
    Image img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    return img;
}

// Our full decoder over RGBA pixels; "" when nothing was read.
inline std::string decode(const Image &img) {
    if (img.rgba.empty()) return "";
    if (qr_decode_run_rgba(img.rgba.data(), img.width, img.height) != 1) return "";
    return g_result;
}

// Light and dark swapped, alpha kept.
inline Image swapped(const Image &in) {
    Image out = in;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(255 - out.rgba[i + c]);
    }
    return out;
}

// Clockwise by quarter turns.
inline Image rotated(const Image &in, int quarters) {
    Image out = in;
    for (int q = 0; q < quarters; ++q) {
        Image src = out;
        out.width = src.height;
        out.height = src.width;
        for (int y = 0; y < src.height; ++y) {
            for (int x = 0; x < src.width; ++x) {
                const int nx = src.height - 1 - y, ny = x;
                std::copy_n(src.px(x, y), 4, &out.rgba[(size_t(ny) * out.width + nx) * 4]);
            }
        }
    }
    return out;
}

// Half size, each pixel the mean of a 2 x 2 block.
inline Image halved(const Image &in) {
    Image out;
    out.width = in.width / 2;
    out.height = in.height / 2;
    out.rgba.resize(size_t(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const int sum = in.px(2 * x, 2 * y)[c] + in.px(2 * x + 1, 2 * y)[c] +
                                in.px(2 * x, 2 * y + 1)[c] + in.px(2 * x + 1, 2 * y + 1)[c];
                out.rgba[(size_t(y) * out.width + x) * 4 + c] = uint8_t((sum + 2) / 4);
            }
        }
    }
    return out;
}

inline std::vector<unsigned char> grey_of(const Image &img) {
    std::vector<unsigned char> g(size_t(img.width) * img.height);
    for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(rgba_gray_white(&img.rgba[i * 4]));
    return g;
}

// Gaussian blur of the RGB channels, separable, edges repeated.
inline Image gaussian_blurred(const Image &src, double sigma) {
    const int r = int(std::ceil(sigma * 3));
    std::vector<double> k(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double &v : k) v /= sum;
    Image tmp = src, out = src;
    for (int pass = 0; pass < 2; ++pass) {
        const Image &from = pass ? tmp : src;
        Image &to = pass ? out : tmp;
        for (int y = 0; y < src.height; ++y) {
            for (int x = 0; x < src.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    double v = 0;
                    for (int i = -r; i <= r; ++i) {
                        const int sx = pass ? x : std::clamp(x + i, 0, src.width - 1);
                        const int sy = pass ? std::clamp(y + i, 0, src.height - 1) : y;
                        v += k[size_t(i + r)] * from.px(sx, sy)[c];
                    }
                    to.rgba[(size_t(y) * src.width + x) * 4 + size_t(c)] = uint8_t(std::lround(v));
                }
            }
        }
    }
    return out;
}

// Grey noise (the same offset on R, G and B) of standard deviation sigma,
// from a fixed seed.
inline Image with_noise(const Image &src, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    Image out = src;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        const long d = std::lround(n(rng));
        for (int c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(std::clamp(long(out.rgba[i + c]) + d, 0L, 255L));
    }
    return out;
}

// The current style's PNG with its alpha composited over white, opaque.
inline Image styled_opaque(const char *preset, const std::string &text, int module) {
    qr_init();
    if (qr_apply_preset(preset) != 1) return {};
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text.c_str(), 1, module, 4, &len);
    qr_init();
    if (png == nullptr) return {};
    Image img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        const int a = img.rgba[i + 3];
        for (int c = 0; c < 3; ++c) img.rgba[i + c] = uint8_t((img.rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
        img.rgba[i + 3] = 255;
    }
    return img;
}

// A logo file: an opaque orange disc on a transparent square.
inline void write_logo(const std::string &path) {
    qr_canvas c{};
    if (qr_canvas_init(&c, 64, 64) != 0) return;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int dx = x - 32, dy = y - 32;
            if (dx * dx + dy * dy < 30 * 30) blend_px(&c, x, y, 240, 120, 20, 255);
        }
    }
    unsigned char *png = nullptr;
    int len = 0;
    if (qr_png_write_mem(&c, &png, &len) == 0) {
        vqr_test::write_file(path, std::string(reinterpret_cast<char *>(png), size_t(len)));
        std::free(png);
    }
    qr_canvas_free(&c);
}

}  // namespace vqr_decode_test
