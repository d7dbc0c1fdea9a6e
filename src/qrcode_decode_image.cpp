// Image intake for the decoder: caller pixels and encoded images to grey.
#include "qrcode_decode_image.h"

#include <stb/stb_image.h>  // implementation compiled in qrcode_png.cpp

#include <climits>
#include <cstring>

#include "qrcode_decode_locator.h"
#include "qrcode_internal.h"

void qr_gray_from_rgba(const unsigned char *rgba, size_t n, unsigned char *gray) {
    for (size_t i = 0; i < n; ++i) gray[i] = uint8_t(rgba_gray_white(rgba + i * 4));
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
                dst[x] = uint8_t(((77 * src[0] + 150 * src[1] + 29 * src[2]) >> 8) & 0xFF);
        } else {
            std::memcpy(dst, src, size_t(width));
        }
    }
    return 0;
}

bool qr_image_size_plausible(const unsigned char *, size_t, int, int) { return true; }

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
    qr_malloc_ptr<unsigned char> rgba(stbi_load_from_memory(data, int(len), &lw, &lh, &ch, 4));
    if (!rgba) {
        const char *why = stbi_failure_reason();
        if (why && (std::strcmp(why, "outofmem") == 0)) return err.setf("%s: out of memory", stage);
        return err.setf("%s: image data could not be decoded (%s)", stage, why ? why : "unknown reason");
    }
    if (lw != w || lh != h) {
        if (check_size(lw, lh, stage, err)) return -1;
    }
    if (!alloc_gray(out, lw, lh)) return err.setf("%s: out of memory", stage);
    qr_gray_from_rgba(rgba.get(), size_t(lw) * size_t(lh), out.px.get());
    return 0;
}
