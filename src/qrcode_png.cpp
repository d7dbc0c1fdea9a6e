// Image adapters: canvas to PNG bytes (qrcode_png_writer.cpp) for the
// process-wide entry points, and image file to RGBA8 (stb_image, every
// format it reads).
#include <cstring>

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
#include "qrcode_decode_image.h"
#include "qrcode_internal.h"
#include "qrcode_png.h"

int qr_png_write_mem(const qr_canvas *canvas, unsigned char **out_png, int *out_len) {
    if (out_png == nullptr || out_len == nullptr) {
        qr_set_error(QR_PNG_BAD_ARGS);
        return -1;
    }
    qr_err err;
    const int rc = qr_png_write_mem(canvas, out_png, out_len, err);
    if (rc != 0) qr_set_error(err.msg.c_str());
    return rc;
}

int qr_png_write_mem(const qr_canvas *canvas, unsigned char **out_png, int *out_len,
                     qr_err &err) {
    if (out_png == nullptr || out_len == nullptr) return err.set(QR_PNG_BAD_ARGS);
    qr_malloc_ptr<unsigned char> png;
    size_t len = 0;
    if (qr_png_encode(canvas, QR_PNG_RGBA, &png, &len, err) != 0) return -1;
    if (len > size_t(INT32_MAX)) return err.set(QR_PNG_FAILED);  // the length goes out as an int
    *out_len = int(len);
    *out_png = png.release();
    return 0;
}

bool qr_load_out_of_memory(int width, int height) {
    const char *why = stbi_failure_reason();
    if (why != nullptr && std::strcmp(why, "outofmem") == 0) return true;
    void *probe = std::malloc(size_t(width) * size_t(height) * 4);
    std::free(probe);
    return probe == nullptr;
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
        int64_t(w) * int64_t(h) > QR_MAX_INPUT_PIXELS ||
        !qr_image_size_plausible(data, len, w, h)) {  // a tiny file declaring a huge image
        return err.set(QR_READ_FAILED);
    }
    unsigned char *px = stbi_load_from_memory(data, int(len), &w, &h, &channels, 4);
    if (px == nullptr) {
        // A valid image that did not fit in memory is not "not a valid PNG".
        // stb_image does not always say so (its inflater's first block
        // fails silently), so a block of the pixels' size is tried too.
        if (qr_load_out_of_memory(w, h)) return err.set(QR_READ_OUT_OF_MEMORY);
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
    // from the same bytes. Regular files only, at most 64 MiB: a FIFO or
    // device (which would block or never end) is refused unread.
    std::string bytes;
    qr_err read_err;
    if (qr_read_file_limited(path, QR_IMAGE_FILE_LIMIT, bytes, read_err) != 0) {
        if (read_err.msg == "out of memory") return err.set(QR_READ_OUT_OF_MEMORY);
        err.reason = read_err.msg;
        return err.set(QR_READ_FAILED);  // hosts match on this one text
    }
    return qr_png_read_mem(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                           out_pixels, out_width, out_height, err);
}
