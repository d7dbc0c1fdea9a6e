// The synthetic robustness table: our styled codes (several presets) under
// blur, JPEG compression, rotation, perspective tilt, small modules, noise
// and uneven lighting, each image read by our decoder and by zxing-cpp
// called directly, in the same run. Prints one row per distortion with both
// counts, the cases that zxing-cpp reads and we do not, and the totals.
// Exits 1 when we miss a case that zxing-cpp reads. Not part of the tests.
//
//   vqr_decode_robustness [--list]
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qrcode_decode.h"
#include "qrcode_internal.h"

namespace {

// RGBA8 image.
struct image {
    // An image with empty px stands for a failed render or decode. The two reader functions count
    // it as not read, so callers need no separate error path.
    int w = 0, h = 0;
    // Rows lie top to bottom, four bytes per pixel with no padding, so the size is w * h * 4 once
    // loaded.
    std::vector<unsigned char> px;
    // No bounds check: callers clamp or limit x and y first. The cast to size_t makes the index
    // arithmetic wider than int.
    unsigned char *at(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
    const unsigned char *at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
};

// Both readers must return exactly this string; any other result counts as not read.
const std::string TEXT = "https://veltrana.example/r?id=4711";
constexpr int MODULE = 8;  // pixels per module of the undistorted images

// Renders TEXT in one preset by encoding to PNG and decoding that again. The style is process-wide
// state, so it is reset before the preset is applied and again once the PNG exists, which keeps
// one preset from leaking into the next.
image styled(const char *preset) {
    qr_init();
    qr_apply_preset(preset);
    int len = 0;
    unsigned char *png = qr_encode_to_memory(TEXT.c_str(), 1, MODULE, 4, &len);
    qr_init();
    image img;
    if (!png) return img;
    int ch = 0;
    // The final 4 forces RGBA output whatever the PNG holds. This buffer belongs to stb and the
    // PNG to the encoder, so each goes back through its own free function.
    unsigned char *px = stbi_load_from_memory(png, len, &img.w, &img.h, &ch, 4);
    qr_free_buffer(png);
    if (!px) return img;
    img.px.assign(px, px + size_t(img.w) * img.h * 4);
    stbi_image_free(px);
    // Composited over white once, so every distortion works on opaque pixels.
    for (size_t i = 0; i < img.px.size(); i += 4) {
        const int a = img.px[i + 3];
        // Adding 127 rounds to nearest. Black at alpha 128 gives (0 + 255 * 127 + 127) / 255 =
        // 127, and at alpha 255 the colour comes through unchanged.
        for (int c = 0; c < 3; ++c) img.px[i + c] = uint8_t((img.px[i + c] * a + 255 * (255 - a) + 127) / 255);
        img.px[i + 3] = 255;
    }
    return img;
}

// Bilinear sample of the RGB channels at (x, y), pixel centres at integers;
// `fill` outside.
void sample(const image &src, double x, double y, unsigned char fill, unsigned char *out) {
    if (x < 0 || y < 0 || x > src.w - 1 || y > src.h - 1) {
        out[0] = out[1] = out[2] = fill;
        return;
    }
    // Capping at size - 2 keeps the x0 + 1 and y0 + 1 neighbours inside the image. At x = w - 1
    // this gives x0 = w - 2 and fx = 1, so the last column gets the full weight. The source must
    // be at least 2 x 2.
    const int x0 = std::min(int(x), src.w - 2), y0 = std::min(int(y), src.h - 2);
    const double fx = x - x0, fy = y - y0;
    for (int c = 0; c < 3; ++c) {
        const double v = (src.at(x0, y0)[c] * (1 - fx) + src.at(x0 + 1, y0)[c] * fx) * (1 - fy) +
                         (src.at(x0, y0 + 1)[c] * (1 - fx) + src.at(x0 + 1, y0 + 1)[c] * fx) * fy;
        out[c] = uint8_t(std::lround(v));
    }
}

// Output pixels mapped back into the source by inv (out x, y -> source),
// 2 x 2 supersampled, on a white ground.
image remap(const image &src, int w, int h, const std::function<void(double, double, double *, double *)> &inv) {
    image out;
    out.w = w, out.h = h;
    // Only R, G and B are written below, so this fill also supplies the opaque alpha.
    out.px.assign(size_t(w) * h * 4, 255);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum[3] = {0, 0, 0};
            for (double oy : {0.25, 0.75}) {
                for (double ox : {0.25, 0.75}) {
                    double sx, sy;
                    inv(x + ox, y + oy, &sx, &sy);
                    unsigned char p[3];
                    // inv works in coordinates where pixel i spans i to i + 1, while sample puts
                    // centres at integers, hence the half-pixel shift. With an identity mapping,
                    // pixel 3 samples 2.75 and 3.25, which average back to 3.
                    sample(src, sx - 0.5, sy - 0.5, 255, p);
                    for (int c = 0; c < 3; ++c) sum[c] += p[c];
                }
            }
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = uint8_t((sum[c] + 2) / 4);
        }
    }
    return out;
}

// Separable blur: a horizontal pass into tmp, then a vertical pass from tmp into out, which costs
// two short kernels per pixel instead of a square one. The kernel is cut at three sigma, so sigma
// 2 gives r = 6 and 13 weights.
image gaussian_blur(const image &src, double sigma) {
    const int r = int(std::ceil(sigma * 3));
    std::vector<double> k(size_t(2 * r + 1));
    double s = 0;
    for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    // The weights must sum to 1, or flat areas would change brightness.
    for (double &v : k) v /= s;
    image tmp = src, out = src;
    for (int y = 0; y < src.h; ++y) {
        for (int x = 0; x < src.w; ++x) {
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                // Clamping repeats the edge pixel beyond the border, so the margin does not darken
                // there.
                for (int i = -r; i <= r; ++i) v += k[size_t(i + r)] * src.at(std::clamp(x + i, 0, src.w - 1), y)[c];
                tmp.at(x, y)[c] = uint8_t(std::lround(v));
            }
        }
    }
    for (int y = 0; y < src.h; ++y) {
        for (int x = 0; x < src.w; ++x) {
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                // Reads rows up to r below the current one, so the horizontal pass must have
                // finished the whole of tmp first.
                for (int i = -r; i <= r; ++i) v += k[size_t(i + r)] * tmp.at(x, std::clamp(y + i, 0, src.h - 1))[c];
                out.at(x, y)[c] = uint8_t(std::lround(v));
            }
        }
    }
    return out;
}

image jpeg(const image &src, int quality) {
    std::vector<unsigned char> bytes;
    // stb may deliver the file in several pieces, so each call appends. The lambda captures
    // nothing because it has to convert to a plain function pointer; the vector travels through
    // ctx.
    auto sink = [](void *ctx, void *data, int size) {
        auto *b = static_cast<std::vector<unsigned char> *>(ctx);
        b->insert(b->end(), static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    };
    stbi_write_jpg_to_func(sink, &bytes, src.w, src.h, 4, src.px.data(), quality);
    image out;
    int ch = 0;
    unsigned char *px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &out.w, &out.h, &ch, 4);
    if (!px) return out;
    out.px.assign(px, px + size_t(out.w) * out.h * 4);
    stbi_image_free(px);
    return out;
}

image rotate(const image &src, double deg) {
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // The canvas is a square that holds the turned image plus 8 pixels: 100 x 100 at 45 degrees
    // needs 141.4, so 142 + 8 = 150.
    const int side = int(std::ceil((src.w * std::fabs(c) + src.h * std::fabs(s)))) + 8;
    const double cx = src.w / 2.0, cy = src.h / 2.0, ox = side / 2.0;
    return remap(src, side, side, [&](double x, double y, double *sx, double *sy) {
        // The canvas is square, so ox is the centre on both axes. The lines below apply the
        // inverse rotation, because remap asks where each output pixel comes from.
        const double dx = x - ox, dy = y - ox;
        *sx = cx + c * dx + s * dy;
        *sy = cy - s * dx + c * dy;
    });
}

// The sheet tilted by deg about its vertical axis, seen from two widths away.
image tilt(const image &src, double deg) {
    const double t = deg * M_PI / 180, f = 2.0 * src.w, c = src.w / 2.0;
    // Forward: X = f x' cos t / (f + x' sin t), Y = f y' / (f + x' sin t),
    // with x', y' from the centre; inverted in closed form.
    const int w = src.w + 16, h = int(src.h * 1.4) + 16;
    return remap(src, w, h, [&](double x, double y, double *sx, double *sy) {
        const double X = x - w / 2.0, Y = y - h / 2.0;
        // Solves the forward equation for X first, since the depth of a point depends only on its
        // x'.
        const double xp = X * f / (f * std::cos(t) - X * std::sin(t));
        // Distance of the point from the viewer. On the axis d = f and the height is unchanged; at
        // 30 degrees the near edge has d = 1.75 widths against f = 2, so it appears 2 / 1.75 =
        // 1.14 times as tall.
        const double d = f + xp * std::sin(t);
        *sx = xp + c;
        *sy = Y * d / f + src.h / 2.0;
    });
}

// Area-averaged to `ppm` pixels per module.
image scale_to(const image &src, double ppm) {
    const double f = ppm / MODULE;
    const int w = int(src.w * f), h = int(src.h * f);
    image out;
    out.w = w, out.h = h;
    out.px.assign(size_t(w) * h * 4, 255);
    const double inv = 1 / f;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Source rectangle covered by this output pixel. At 1.2 pixels per module inv is 6.67,
            // so x = 1 covers 6.67 to 13.33: a third of column 6, all of 7 to 12 and a third of
            // 13.
            const double x0 = x * inv, x1 = (x + 1) * inv, y0 = y * inv, y1 = (y + 1) * inv;
            double sum[3] = {0, 0, 0}, area = 0;
            // The upper limit is rounded up to include a partly covered last row, and capped at
            // src.h in case rounding carries y1 past the edge.
            for (int sy = int(y0); sy < std::min(src.h, int(std::ceil(y1))); ++sy) {
                const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                for (int sx = int(x0); sx < std::min(src.w, int(std::ceil(x1))); ++sx) {
                    const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
                    for (int c = 0; c < 3; ++c) sum[c] += wx * wy * src.at(sx, sy)[c];
                    area += wx * wy;
                }
            }
            // Dividing by the area actually summed keeps the brightness right even where the
            // rectangle was cut at the border.
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = uint8_t(std::lround(sum[c] / area));
        }
    }
    return out;
}

// The caller fixes the seed, so repeated runs with the same standard library give the same noise.
image noise(const image &src, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    image out = src;
    for (size_t i = 0; i < out.px.size(); i += 4) {
        const double d = n(rng);  // the same offset on R, G and B: grey noise
        // Without the clamp, values outside 0 to 255 would wrap in the cast and turn white pixels
        // dark. The limits are long because lround returns long and std::clamp needs one type.
        for (int c = 0; c < 3; ++c) out.px[i + c] = uint8_t(std::clamp(std::lround(out.px[i + c] + d), 0L, 255L));
    }
    return out;
}

// Light falling off across the image: a linear ramp from full to `low`, or
// a spot light (full at one corner, `low` at the far one).
image lighting(const image &src, double low, bool spot) {
    image out = src;
    const double diag = std::hypot(src.w, src.h);
    for (int y = 0; y < src.h; ++y) {
        for (int x = 0; x < src.w; ++x) {
            const double t = spot ? std::hypot(x, y) / diag : double(x) / src.w;
            // Brightness factor, 1 at t = 0 and low at t = 1. Halfway, the ramp to 0.35 gives
            // 0.675 (white becomes 172), while the spot to 0.25 squares t and gives 0.8125 (white
            // becomes 207).
            const double k = 1.0 - (1.0 - low) * (spot ? t * t : t);
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = uint8_t(std::lround(out.at(x, y)[c] * k));
        }
    }
    return out;
}

bool ours_reads(const image &img) {
    if (img.px.empty()) return false;
    // The result is fetched only after the run reports success, an order that && guarantees.
    return qr_decode_run_rgba(img.px.data(), img.w, img.h) == 1 && TEXT == qr_decode_result();
}

bool zxing_reads(const image &img) {
    if (img.px.empty()) return false;
    try {
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        for (const auto &r : ZXing::ReadBarcodes(ZXing::ImageView(img.px.data(), img.w, img.h, ZXing::ImageFormat::RGBX), hints)) {
            // Compares raw bytes, so no text conversion can affect the match, and accepts any
            // valid code found. An exception ends up as not read.
            if (r.isValid() && std::string(r.bytes().begin(), r.bytes().end()) == TEXT) return true;
        }
    } catch (...) {
    }
    return false;
}

struct distortion {
    std::string name;
    // Returns a new image and leaves its input alone, since every distortion starts from the same
    // base images.
    std::function<image(const image &)> apply;
};

}  // namespace

int main(int argc, char **argv) {
    const bool list = argc > 1 && std::strcmp(argv[1], "--list") == 0;
    // The order matters: base is filled in this order, and the index p names the preset in the
    // list of misses. The table heading repeats these names by hand.
    const char *presets[] = {"modern", "dots", "elegant", "neon", "corporate", "minimal"};
    std::vector<distortion> ds;
    // The lambdas capture their parameter by value because they run long after these loops have
    // ended.
    for (double s : {1.0, 2.0, 3.0, 4.0}) ds.push_back({"blur sigma " + std::to_string(int(s)), [s](const image &i) { return gaussian_blur(i, s); }});
    for (int q : {10, 20, 30, 50}) ds.push_back({"jpeg quality " + std::to_string(q), [q](const image &i) { return jpeg(i, q); }});
    for (double a : {15.0, 30.0, 45.0}) ds.push_back({"rotation " + std::to_string(int(a)) + " deg", [a](const image &i) { return rotate(i, a); }});
    for (double t : {10.0, 20.0, 30.0, 40.0}) ds.push_back({"tilt " + std::to_string(int(t)) + " deg", [t](const image &i) { return tilt(i, t); }});
    for (double p : {1.2, 1.5, 2.0, 3.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "%.1f px/module", p);
        ds.push_back({name, [p](const image &i) { return scale_to(i, p); }});
    }
    // Sigma doubles as the seed, so all presets get the same random sequence at a given strength.
    for (double s : {16.0, 32.0, 64.0}) ds.push_back({"noise sigma " + std::to_string(int(s)), [s](const image &i) { return noise(i, s, unsigned(s)); }});
    ds.push_back({"light ramp to 35%", [](const image &i) { return lighting(i, 0.35, false); }});
    ds.push_back({"spot light to 25%", [](const image &i) { return lighting(i, 0.25, true); }});

    std::vector<image> base;
    for (const char *p : presets) base.push_back(styled(p));
    int total = 0, ours_total = 0, zx_total = 0, missed = 0;
    std::printf("%-22s %6s %6s   (of %zu presets: modern dots elegant neon corporate minimal)\n", "distortion", "ours", "zxing",
                std::size(presets));
    std::vector<std::string> misses;
    for (const distortion &d : ds) {
        int o = 0, z = 0;
        std::string marks;
        for (size_t p = 0; p < base.size(); ++p) {
            // Distorted once and handed to both readers, so they are compared on identical pixels.
            const image img = d.apply(base[p]);
            const bool ro = ours_reads(img), rz = zxing_reads(img);
            o += ro, z += rz;
            marks += ro ? (rz ? " both " : " ours ") : (rz ? " ZX!  " : "  -   ");
            // Only cases that zxing-cpp reads and ours does not are recorded; these alone decide
            // the exit status. An image neither reads lowers both scores but is no miss.
            if (rz && !ro) misses.push_back(d.name + " / " + presets[p]);
        }
        total += int(base.size()), ours_total += o, zx_total += z;
        std::printf("%-22s %3d/%zu %3d/%zu %s\n", d.name.c_str(), o, base.size(), z, base.size(), list ? marks.c_str() : "");
    }
    missed = int(misses.size());
    std::printf("total: ours %d/%d (%.1f%%), zxing-cpp %d/%d (%.1f%%); read by zxing-cpp and not by ours: %d\n", ours_total, total,
                100.0 * ours_total / total, zx_total, total, 100.0 * zx_total / total, missed);
    for (const std::string &m : misses) std::printf("  missed: %s\n", m.c_str());
    return missed ? 1 : 0;
}
