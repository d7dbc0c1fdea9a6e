// The reentrant reader on any bytes: qr_read on them as an image file, or
// qr_read_pixels on them as a small grey, RGB or RGBA raster (the first
// byte chooses). Checks: the result is a count or -1; a count comes with a
// JSON array of exactly that many objects, each with a text and four
// corners; a failure has no JSON and a message cut to err_cap.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <simdjson.h>
#include <stb/stb_image.h>

#include "qrcode_internal.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "qr_read check failed: %s\n", what);
        std::abort();
    }
}

// As in fuzz_decode_memory: images within the size limit that take seconds
// to decode are slowness, not a fault, and would time out under the
// sanitizers; sizes over the limit still go through.
constexpr long long FUZZ_MAX_DECODED_PIXELS = 1LL << 22;

bool slow_but_accepted(const uint8_t *data, int len) {
    int w = 0, h = 0, ch = 0;
    if (!qr_image_bytes_safe(data, size_t(len)) || !stbi_info_from_memory(data, len, &w, &h, &ch))
        return false;
    const long long pixels = (long long)w * h;
    return pixels > FUZZ_MAX_DECODED_PIXELS && pixels <= QR_MAX_INPUT_PIXELS;
}

const char *const OPTIONS[] = {nullptr, "", "{\"max\":1}", "{\"fast\":true}", "{\"max\":-1}", "{\"fats\":1}"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 4;  // 0: image file, 1..3: 1, 3 or 4 channels
    const char *options = OPTIONS[data[1] % (sizeof OPTIONS / sizeof *OPTIONS)];
    data += 2;
    size -= 2;
    const int len = size > size_t(INT_MAX) ? INT_MAX : int(size);
    char *json = reinterpret_cast<char *>(&size);  // poisoned
    char err[48];
    std::memset(err, 'Z', sizeof err);
    const int cap = 40;
    int rc;
    if (mode == 0) {
        if (slow_but_accepted(data, len)) return 0;
        rc = qr_read(data, len, options, &json, err, cap);
    } else {
        const int channels = mode == 1 ? 1 : mode == 2 ? 3 : 4;
        // A square-ish raster from the bytes, with a stride of one spare byte.
        int w = 1;
        while ((w + 1) * (w + 1) * channels + (w + 1) <= len) w++;
        const int stride = w * channels + 1;
        rc = qr_read_pixels(len ? data : nullptr, w, w, stride, channels, options, &json, err, cap);
    }
    check(rc >= -1, "result is a count or -1");
    check(err[cap] == 'Z', "message cut to err_cap");
    if (rc == -1) {
        check(json == nullptr, "no JSON after a failure");
        check(err[0] != 0 && err[0] != 'Z', "a failure has a message");
        return 0;
    }
    check(json != nullptr, "a count comes with JSON");
    simdjson::dom::parser parser;
    simdjson::dom::array codes;
    check(parser.parse(json, std::strlen(json)).get_array().get(codes) == simdjson::SUCCESS, "JSON is an array");
    check(codes.size() == size_t(rc), "as many objects as codes");
    for (simdjson::dom::element c : codes) {
        std::string_view text;
        simdjson::dom::array corners;
        check(c["text"].get(text) == simdjson::SUCCESS, "each code has a text");
        check(c["corners"].get(corners) == simdjson::SUCCESS && corners.size() == 4, "four corners");
    }
    qr_free_buffer(json);
    return 0;
}
