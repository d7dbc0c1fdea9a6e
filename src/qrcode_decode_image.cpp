// Image intake for the decoder: caller pixels and encoded images to grey.
#include "qrcode_decode_image.h"

#include <stb/stb_image.h>  // implementation compiled in qrcode_png.cpp

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "qrcode_decode_locator.h"
#include "qrcode_internal.h"

namespace {

// zxing-cpp's luminance, rounded: the detector then sees of an opaque image
// exactly the pixels that it makes of the same RGBA itself.
inline uint8_t luma(int r, int g, int b) { return uint8_t((306 * r + 601 * g + 117 * b + 0x200) >> 10); }

}  // namespace

void qr_gray_from_rgba(const unsigned char *rgba, size_t n, unsigned char *gray) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *px = rgba + i * 4;
        int r = px[0], g = px[1], b = px[2];
        qr_over_white(r, g, b, px[3]);  // as rgba_gray_white composites
        gray[i] = luma(r, g, b);
    }
}

namespace {

bool alloc_gray(qr_gray_image &out, int w, int h) {
    out.px.reset(new (std::nothrow) unsigned char[size_t(w) * size_t(h)]);
    out.width = w;
    out.height = h;
    return out.px != nullptr;
}

int check_size(int w, int h, const char *stage, qr_err &err) {
    if (w < 21 || h < 21)
        return err.setf("%s: image too small (%d x %d pixels; a symbol needs at least 21 x 21)", stage, w, h);
    if ((long long)w * (long long)h > QR_MAX_INPUT_PIXELS)
        return err.setf("%s: image too large (%d x %d pixels; the limit is 8192 x 8192)", stage, w, h);
    return 0;
}

}  // namespace

int qr_gray_from_pixels(const unsigned char *pixels, int width, int height, int stride,
                        int channels, const char *stage, qr_gray_image &out, qr_err &err) {
    if (pixels == nullptr) return err.setf("%s: NULL pixels", stage);
    if (channels != 1 && channels != 3 && channels != 4)
        return err.setf("%s: channels must be 1, 3 or 4 (got %d)", stage, channels);
    if (check_size(width, height, stage, err)) return -1;
    if ((long long)stride < (long long)width * channels)
        return err.setf("%s: stride %d is less than width x channels (%lld)", stage, stride,
                        (long long)width * channels);
    if (!alloc_gray(out, width, height)) return err.setf("%s: out of memory", stage);
    for (int y = 0; y < height; ++y) {
        const unsigned char *src = pixels + size_t(y) * size_t(stride);
        unsigned char *dst = out.px.get() + size_t(y) * width;
        if (channels == 4) {
            qr_gray_from_rgba(src, size_t(width), dst);
        } else if (channels == 3) {
            for (int x = 0; x < width; ++x, src += 3)
                dst[x] = luma(src[0], src[1], src[2]);
        } else {
            std::memcpy(dst, src, size_t(width));
        }
    }
    return 0;
}

namespace {

bool starts_with(const unsigned char *data, size_t len, const char *sig, size_t n) {
    return len >= n && std::memcmp(data, sig, n) == 0;
}

}  // namespace

bool qr_image_size_plausible(const unsigned char *data, size_t len, int width, int height) {
    if (data == nullptr || width <= 0 || height <= 0) return false;
    const double px = double(width) * double(height);
    const double bytes = double(len);
    // PNG: deflate turns one input byte into at most about 1032 output
    // bytes; the rows it must produce are the filter byte and the samples.
    if (starts_with(data, len, "\x89PNG\r\n\x1a\n", 8)) {
        if (len < 33) return false;
        const int depth = data[24], colour = data[25];
        const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
        const double row = 1.0 + std::ceil(double(width) * samples * depth / 8.0);
        return row * double(height) <= 1032.0 * bytes + 4096.0;
    }
    // JPEG: every 8 x 8 block of the first component costs at least one bit
    // (its DC code) in any scan order.
    if (len >= 2 && data[0] == 0xFF && data[1] == 0xD8) return px <= 512.0 * bytes + 65536.0;
    // GIF: a 12-bit LZW code stands for at most 4096 pixels.
    if (starts_with(data, len, "GIF8", 4)) return px <= 2731.0 * bytes + 65536.0;
    // Radiance HDR: flat pixels take 4 bytes; a run-length scanline takes a
    // 4-byte header and, per component, 2 bytes per run of at most 127.
    if (starts_with(data, len, "#?RADIANCE\n", 11) || starts_with(data, len, "#?RGBE\n", 7)) {
        const double runs = std::ceil(double(width) / 127.0);
        return double(height) * (4.0 + 8.0 * runs) <= bytes;
    }
    // Binary PNM (16-bit samples are refused by the screen): the samples.
    if (len >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6'))
        return px * (data[1] == '6' ? 3.0 : 1.0) <= bytes;
    // BMP (stb_image reads no compressed kind): the padded rows.
    if (starts_with(data, len, "BM", 2)) {
        if (len < 30) return false;
        // bits per pixel: after a 12-byte OS/2 header at 24, else at 28
        const bool core = (data[14] | data[15] << 8) == 12;
        const int bpp = core ? (data[24] | data[25] << 8) : (data[28] | data[29] << 8);
        const double row = std::floor((double(width) * std::max(bpp, 1) + 31.0) / 32.0) * 4.0;
        return row * double(height) <= bytes;
    }
    // Photoshop: raw channel planes, or PackBits (2 bytes for a run of up
    // to 128) with a 2-byte count per row and channel.
    if (starts_with(data, len, "8BPS", 4)) {
        if (len < 26) return false;
        const int channels = std::max(1, int(data[12]) << 8 | data[13]);
        const double per_channel = 2.0 * double(height) + 2.0 * std::ceil(px / 128.0);
        return per_channel * std::min(channels, 4) <= bytes;
    }
    // Softimage PIC: a mixed run covers at most 65536 pixels in a few bytes.
    if (starts_with(data, len, "\x53\x80\xF6\x34", 4)) return px <= 16384.0 * bytes;
    // TGA (no signature): uncompressed kinds need their pixels; run-length
    // kinds at least one count byte and one pixel per 128.
    if (len >= 18) {
        const int kind = data[2];
        const int bytes_pp = std::max(1, (int(data[16]) + 7) / 8);
        if (kind == 1 || kind == 2 || kind == 3) return px * bytes_pp <= bytes;
        if (kind == 9 || kind == 10 || kind == 11) return std::ceil(px / 128.0) * (1 + bytes_pp) <= bytes;
    }
    return true;
}

namespace {

// Whether a PNG carries a tRNS chunk before its image data (a grey PNG's
// transparent level, which the RGBA load turns into alpha); true for
// anything that is not a well-formed PNG chunk list, so such bytes keep the
// RGBA load. Other formats: false.
bool png_may_be_transparent(const unsigned char *data, size_t len) {
    if (!starts_with(data, len, "\x89PNG\r\n\x1a\n", 8)) return false;
    size_t pos = 8;
    while (pos + 8 <= len) {
        const size_t n = size_t(data[pos]) << 24 | size_t(data[pos + 1]) << 16 | size_t(data[pos + 2]) << 8 |
                         size_t(data[pos + 3]);
        const unsigned char *type = data + pos + 4;
        if (std::memcmp(type, "tRNS", 4) == 0) return true;
        if (std::memcmp(type, "IDAT", 4) == 0) return false;
        if (n > len - pos - 8) return true;
        pos += 12 + n;
    }
    return true;
}

}  // namespace

int qr_gray_from_bytes(const unsigned char *data, size_t len, const char *stage,
                       qr_gray_image &out, qr_err &err) {
    if (data == nullptr || len == 0) return err.setf("%s: no image bytes", stage);
    if (len > size_t(INT_MAX)) return err.setf("%s: image data over 2 GiB", stage);
    if (!qr_image_bytes_safe(data, len))
        return err.setf("%s: not an image that can be read safely (malformed header or tables)", stage);
    int w = 0, h = 0, ch = 0;
    if (!stbi_info_from_memory(data, int(len), &w, &h, &ch)) {
        const char *why = stbi_failure_reason();
        return err.setf("%s: not a readable image (%s)", stage, why ? why : "unknown format");
    }
    if (check_size(w, h, stage, err)) return -1;
    if (!qr_image_size_plausible(data, len, w, h))
        return err.setf("%s: image declares %d x %d pixels, more than its %zu bytes can hold", stage,
                        w, h, len);
    int lw = 0, lh = 0;
    // A grey image without transparency loads as grey: its level is the
    // pixel itself (the luminance of r = g = b = v is v), and the RGBA block,
    // four times the grey image, is never made.
    const bool as_grey = ch == 1 && !png_may_be_transparent(data, len);
    qr_malloc_ptr<unsigned char> rgba(stbi_load_from_memory(data, int(len), &lw, &lh, &ch, as_grey ? 1 : 4));
    if (!rgba) {
        const char *why = stbi_failure_reason();
        if ((why && std::strcmp(why, "outofmem") == 0) || qr_load_out_of_memory(w, h))
            return err.setf("%s: out of memory", stage);
        return err.setf("%s: image data could not be decoded (%s)", stage, why ? why : "unknown reason");
    }
    if (lw != w || lh != h) {
        if (check_size(lw, lh, stage, err)) return -1;
    }
    if (!alloc_gray(out, lw, lh)) return err.setf("%s: out of memory", stage);
    if (as_grey) std::memcpy(out.px.get(), rgba.get(), size_t(lw) * size_t(lh));
    else qr_gray_from_rgba(rgba.get(), size_t(lw) * size_t(lh), out.px.get());
    return 0;
}
