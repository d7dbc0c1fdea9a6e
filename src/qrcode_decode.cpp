// The process-wide decode layer: qr_decode_from_file / qr_decode_from_memory
// and the internal calls that keep the old contract (first code's payload
// in g_result, message in qr_last_error, the pass in qr_decode_last_pass).
// Each is a thin shim over the reentrant core (qrcode_decode_passes.h),
// taking the API lock for the call; the messages are the ones hosts match.
#include <stb/stb_image.h>  // implementation compiled in qrcode_png.cpp

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "qrcode_decode_image.h"
#include "qrcode_fileio.h"
#include "qrcode_internal.h"

char g_result[QR_RESULT_MAX + 1];

namespace {

const char *const MSG_INVALID = "qr_decode: invalid image (need RGBA, >= 21x21)";
const char *const MSG_TOO_LARGE = "qr_decode: image too large for quirc";
const char *const MSG_NOT_FOUND = "qr_decode: no QR code found in image";
const char *const MSG_NOT_IMAGE = "qr_decode_from_memory: stbi_load_from failed (not a valid image?)";

int g_last_pass = QR_PASS_NONE;

// Copy rule of every success: at most QR_RESULT_MAX bytes, then a NUL.
void store_result(const std::string &bytes) {
    const size_t n = std::min(bytes.size(), size_t(QR_RESULT_MAX));
    if (n) std::memcpy(g_result, bytes.data(), n);
    g_result[n] = '\0';
}

// The core over a grey image, first code only; 1 with g_result set.
int decode_gray(unsigned char *gray, int width, int height) {
    std::vector<qr_decoded> codes;
    qr_decode_trace trace;
    qr_err err;
    qr_decode_opts opts;
    opts.first_only = true;
    if (qr_decode_gray_all(gray, width, height, opts, codes, trace, err) > 0) {
        store_result(codes.front().bytes);
        g_last_pass = trace.first_pass;
        return 1;
    }
    qr_set_error(MSG_NOT_FOUND);
    return -1;
}

// RGBA pixels to the core; owner, when given, holds the pixels and is
// released once the grey image exists.
int decode_rgba(const unsigned char *rgba, int width, int height, qr_malloc_ptr<unsigned char> *owner) {
    g_result[0] = '\0';
    g_last_pass = QR_PASS_NONE;
    if (rgba == nullptr || width < 21 || height < 21) {
        qr_set_error(MSG_INVALID);
        return -1;
    }
    if ((long long)width * (long long)height > QR_MAX_INPUT_PIXELS) {
        qr_set_error(MSG_TOO_LARGE);
        return -1;
    }
    const size_t npx = size_t(width) * size_t(height);
    std::unique_ptr<unsigned char[]> gray(new (std::nothrow) unsigned char[npx]);
    if (!gray) {
        qr_set_error(MSG_TOO_LARGE);
        return -1;
    }
    qr_gray_from_rgba(rgba, npx, gray.get());
    if (owner) owner->reset();
    try {
        return decode_gray(gray.get(), width, height);
    } catch (...) {
        g_result[0] = '\0';
        qr_set_error(MSG_NOT_FOUND);
        return -1;
    }
}

// The RGBA image as grey for the fallback shims below.
std::vector<unsigned char> gray_of(const unsigned char *rgba, int width, int height) {
    std::vector<unsigned char> g(size_t(width) * size_t(height));
    qr_gray_from_rgba(rgba, g.size(), g.data());
    return g;
}

int search_shim(const qr_capstone *caps, int count, const unsigned char *rgba, int width, int height,
                int invert, qr_grid_sampling mode) {
    if (rgba == nullptr || width <= 0 || height <= 0 || caps == nullptr || count < 3) return 0;
    try {
        const std::vector<unsigned char> g = gray_of(rgba, width, height);
        std::vector<char> used;
        qr_search_budget budget;
        std::vector<qr_decoded> found;
        const qr_gray_view view{g.data(), width, height, false};
        if (qr_search_grids(caps, std::min(count, QR_MAX_CAPSTONES), view, invert != 0, mode, true, used,
                            budget, found) == 0)
            return 0;
        store_result(found.front().bytes);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace

int qr_decode_last_pass() {
    std::lock_guard lk(qr_api_mutex());
    return g_last_pass;
}

int qr_decode_run_rgba(const unsigned char *rgba, int width, int height) {
    std::lock_guard lk(qr_api_mutex());
    return decode_rgba(rgba, width, height, nullptr);
}

const char *qr_decode_result() { return g_result; }

int qr_decode_cells(const unsigned char *bits, int size) {
    std::lock_guard lk(qr_api_mutex());
    qr_decoded d;
    if (!qr_read_cells(bits, size, &d)) return 0;
    store_result(d.bytes);
    return 1;
}

int try_decode_centers(const qr_capstone *caps, int count, const unsigned char *rgba, int width,
                       int height, int invert) {
    std::lock_guard lk(qr_api_mutex());
    return search_shim(caps, count, rgba, width, height, invert, QR_SAMPLE_POINT);
}

int qr_decode_centers_area(const qr_capstone *caps, int count, const unsigned char *rgba,
                           int width, int height, int invert) {
    std::lock_guard lk(qr_api_mutex());
    return search_shim(caps, count, rgba, width, height, invert, QR_SAMPLE_AREA);
}

// ---------------------------------------------------------------- entry points
namespace {

bool over_limit(int w, int h) { return (long long)w * (long long)h > QR_MAX_INPUT_PIXELS; }

// stb_image keeps its last failure reason and has no call to clear it; a
// probe of one byte that no format accepts overwrites it.
void clear_stbi_reason() {
    static const stbi_uc nothing[1] = {0};
    int w, h, ch;
    (void)stbi_info_from_memory(nothing, 1, &w, &h, &ch);
}

// After a failed load: stb_image refuses, before allocating, a header that
// declares more than 2^30 bytes of pixels. Its info call cannot tell that
// apart from a corrupt header (it tries every format and reports the last),
// but the load stops in the one format that matched, with its own reason.
bool refused_as_too_large() {
    const char *why = stbi_failure_reason();
    return why != nullptr && std::strcmp(why, "too large") == 0;
}

// Loaded pixels go to the passes under the same size rule as a direct call.
void run_loaded(qr_malloc_ptr<unsigned char> &px, int w, int h) {
    if (w < 21 || h < 21) {
        qr_set_error(MSG_INVALID);
        return;
    }
    decode_rgba(px.get(), w, h, &px);
}

// Whether an image's declared size is over the limit (the message is then
// set). Bytes that cannot be read are left to the reader, which reports them
// in its own words.
bool bytes_too_large(const unsigned char *data, size_t len) {
    // Bytes stb_image mishandles never reach it; the reader refuses them.
    if (!qr_image_bytes_safe(data, len)) return false;
    int w = 0, h = 0, ch = 0;
    bool too_large;
    if (stbi_info_from_memory(data, int(len), &w, &h, &ch)) {
        too_large = over_limit(w, h);
    } else {
        // No readable header: the load fails at the header too, without
        // allocating, and says whether the size was the reason.
        clear_stbi_reason();
        qr_malloc_ptr<unsigned char> px(stbi_load_from_memory(data, int(len), &w, &h, &ch, 4));
        too_large = px ? over_limit(w, h) : refused_as_too_large();
    }
    if (too_large) qr_set_error(MSG_TOO_LARGE);
    return too_large;
}

}  // namespace

extern "C" QR_API const char *qr_decode_from_file(const char *path) {
    std::lock_guard lk(qr_api_mutex());
    g_result[0] = '\0';
    if (path == nullptr) {
        qr_set_error("qr_decode_from_file: NULL path");
        return g_result;
    }
    try {
        // One read of the file: the size check and the pixels use the same bytes.
        std::string file;
        qr_err err;
        if (qr_read_file_limited(path, QR_IMAGE_FILE_LIMIT, file, err) != 0) {
            qr_set_error(err.msg == "out of memory" ? QR_READ_OUT_OF_MEMORY : QR_READ_FAILED);
            return g_result;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
        if (bytes_too_large(bytes, file.size())) return g_result;
        unsigned char *raw = nullptr;
        int w = 0, h = 0;
        if (qr_png_read_mem(bytes, file.size(), &raw, &w, &h) != 0) return g_result;
        std::string().swap(file);
        qr_malloc_ptr<unsigned char> px(raw);
        run_loaded(px, w, h);
    } catch (const std::bad_alloc &) {
        g_result[0] = '\0';
        qr_set_error("qr_decode_from_file: out of memory");
    } catch (...) {
        g_result[0] = '\0';
        qr_set_error(MSG_NOT_FOUND);
    }
    return g_result;
}

extern "C" QR_API const char *qr_decode_from_memory(const unsigned char *data, int len) {
    std::lock_guard lk(qr_api_mutex());
    g_result[0] = '\0';
    if (data == nullptr || len < 8) {
        qr_set_error("qr_decode_from_memory: data too small");
        return g_result;
    }
    try {
        if (!qr_image_bytes_safe(data, size_t(len))) {
            qr_set_error(MSG_NOT_IMAGE);
            return g_result;
        }
        int w = 0, h = 0, ch = 0;
        if (stbi_info_from_memory(data, len, &w, &h, &ch)) {
            if (over_limit(w, h)) {
                qr_set_error(MSG_TOO_LARGE);
                return g_result;
            }
            // A tiny file declaring a huge image: stb_image would zero-fill
            // what is missing and decode it all.
            if (!qr_image_size_plausible(data, size_t(len), w, h)) {
                qr_set_error(MSG_NOT_IMAGE);
                return g_result;
            }
        }
        clear_stbi_reason();
        qr_malloc_ptr<unsigned char> px(stbi_load_from_memory(data, len, &w, &h, &ch, 4));
        if (!px) {
            const bool oom = w > 0 && h > 0 && qr_load_out_of_memory(w, h);
            qr_set_error(refused_as_too_large() ? MSG_TOO_LARGE
                         : oom                  ? "qr_decode_from_memory: out of memory"
                                                : MSG_NOT_IMAGE);
            return g_result;
        }
        if (over_limit(w, h)) {  // a header the info call could not read
            qr_set_error(MSG_TOO_LARGE);
            return g_result;
        }
        run_loaded(px, w, h);
    } catch (const std::bad_alloc &) {
        g_result[0] = '\0';
        qr_set_error("qr_decode_from_memory: out of memory");
    } catch (...) {
        g_result[0] = '\0';
        qr_set_error(MSG_NOT_FOUND);
    }
    return g_result;
}
