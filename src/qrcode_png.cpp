// Image adapters: canvas to PNG bytes (libspng) and image file to RGBA8
// (stb_image, every format it reads).
#include <cstring>

#include <spng.h>
#include <zlib.h>

// A truncated image (TGA, PNM) comes back from stb_image with rows it never
// wrote; zeroed blocks make those rows the same black on every run instead
// of whatever the heap held.
#include <cstdlib>
#define STBI_MALLOC(sz) std::calloc(1, (sz))
#define STBI_REALLOC(p, sz) std::realloc((p), (sz))
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "qrcode_fileio.h"
#include "qrcode_internal.h"

namespace {

struct spng_ctx_deleter {
    void operator()(spng_ctx *ctx) const noexcept { spng_ctx_free(ctx); }
};
using spng_ctx_ptr = std::unique_ptr<spng_ctx, spng_ctx_deleter>;

}  // namespace

// Chosen by bench/bench_encode.cpp (BM_PngSettings) on flat and gradient
// symbols: the fastest setting whose files are no larger than those of
// stbi_write_png_to_mem. Trying several filters per row costs more than the
// whole compression, so one filter serves the whole image (see pick_filter).
const qr_png_settings QR_PNG_SETTINGS = {QR_PNG_FILTER_BY_IMAGE, 3, Z_DEFAULT_STRATEGY};

namespace {

// A symbol drawn in solid colours repeats each pixel row module-size times:
// "up" turns those rows into zeros, which deflate all but removes. A gradient
// changes every row, and there unfiltered rows compress better than
// differences at the fast levels.
int pick_filter(const qr_canvas *canvas) {
    const size_t stride = size_t(canvas->width) * 4;
    int repeated = 0;
    for (int y = 1; y < canvas->height; y++) {
        const unsigned char *row = canvas->pixels + size_t(y) * stride;
        if (std::memcmp(row, row - stride, stride) == 0) repeated++;
    }
    return 2 * repeated >= canvas->height ? SPNG_FILTER_CHOICE_UP : SPNG_FILTER_CHOICE_NONE;
}

}  // namespace

int qr_png_write_mem(const qr_canvas *canvas, unsigned char **out_png, int *out_len) {
    return qr_png_write_mem_with(canvas, &QR_PNG_SETTINGS, out_png, out_len);
}

int qr_png_write_mem_with(const qr_canvas *canvas, const qr_png_settings *settings,
                          unsigned char **out_png, int *out_len) {
    qr_err err;
    const int rc = qr_png_write_mem_with(canvas, settings, out_png, out_len, err);
    if (rc != 0) qr_set_error(err.msg.c_str());
    return rc;
}

int qr_png_write_mem(const qr_canvas *canvas, unsigned char **out_png, int *out_len,
                     qr_err &err) {
    return qr_png_write_mem_with(canvas, &QR_PNG_SETTINGS, out_png, out_len, err);
}

int qr_png_write_mem_with(const qr_canvas *canvas, const qr_png_settings *settings,
                          unsigned char **out_png, int *out_len, qr_err &err) {
    if (canvas == nullptr || canvas->pixels == nullptr || out_png == nullptr ||
        out_len == nullptr || settings == nullptr) {
        return err.set("qr_png_write_mem: bad args");
    }
    // Hosts match on the historical message text, so every encoder failure
    // keeps it whatever library does the work.
    static const char *const FAILED = "qr_png_write_mem: stbi_write_png_to_mem failed";
    if (canvas->width <= 0 || canvas->height <= 0) {
        return err.set(FAILED);
    }
    spng_ctx_ptr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        return err.set(FAILED);
    }
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(canvas->width);
    ihdr.height = static_cast<uint32_t>(canvas->height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    const size_t bytes = size_t(canvas->width) * 4 * size_t(canvas->height);
    int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    const int filter =
        settings->filter == QR_PNG_FILTER_BY_IMAGE ? pick_filter(canvas) : settings->filter;
    if (!rc) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filter);
    if (!rc) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, settings->level);
    if (!rc) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, settings->strategy);
    if (!rc) rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (!rc)
        rc = spng_encode_image(ctx.get(), canvas->pixels, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (rc) {
        return err.set(FAILED);
    }
    size_t png_len = 0;
    int spng_err = 0;
    // The buffer comes from spng's allocator (malloc by default), so the
    // receiver releases it with free.
    void *png = spng_get_png_buffer(ctx.get(), &png_len, &spng_err);
    if (png == nullptr || spng_err || png_len > size_t(INT32_MAX)) {
        std::free(png);
        return err.set(FAILED);
    }
    *out_png = static_cast<unsigned char *>(png);
    *out_len = static_cast<int>(png_len);
    return 0;
}

int qr_png_read_mem(const unsigned char *data, size_t len, unsigned char **out_pixels,
                    int *out_width, int *out_height) {
    qr_err err;
    const int rc = qr_png_read_mem(data, len, out_pixels, out_width, out_height, err);
    if (rc != 0) qr_set_error(err.msg.c_str());
    return rc;
}

int qr_png_read_mem(const unsigned char *data, size_t len, unsigned char **out_pixels,
                    int *out_width, int *out_height, qr_err &err) {
    int w = 0, h = 0, channels = 0;
    // The declared size first: a hostile header must not make the decoder
    // allocate gigabytes.
    if (!qr_image_bytes_safe(data, len) ||  // bytes that stb_image mishandles
        !stbi_info_from_memory(data, int(len), &w, &h, &channels) || w <= 0 || h <= 0 ||
        int64_t(w) * int64_t(h) > QR_MAX_INPUT_PIXELS) {
        return err.set(QR_READ_FAILED);
    }
    unsigned char *px = stbi_load_from_memory(data, int(len), &w, &h, &channels, 4);
    if (px == nullptr) {
        return err.set(QR_READ_FAILED);
    }
    *out_pixels = px;
    *out_width = w;
    *out_height = h;
    return 0;
}

int qr_png_read_file(const char *path, unsigned char **out_pixels, int *out_width,
                     int *out_height) {
    qr_err err;
    const int rc = qr_png_read_file(path, out_pixels, out_width, out_height, err);
    if (rc != 0) qr_set_error(err.msg.c_str());
    return rc;
}

int qr_png_read_file(const char *path, unsigned char **out_pixels, int *out_width,
                     int *out_height, qr_err &err) {
    if (path == nullptr || out_pixels == nullptr || out_width == nullptr ||
        out_height == nullptr) {
        return err.set("qr_png_read_file: bad args");
    }
    // One read of the file; the screen, the header and the pixels all come
    // from the same bytes.
    // Regular files only, at most 64 MiB: a FIFO or device (which would
    // block or never end) is refused unread.
    std::string bytes;
    qr_err read_err;
    if (qr_read_file_limited(path, QR_IMAGE_FILE_LIMIT, bytes, read_err) != 0)
        return err.set(QR_READ_FAILED);  // hosts match on this one text
    return qr_png_read_mem(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                           out_pixels, out_width, out_height, err);
}
