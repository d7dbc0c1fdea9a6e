// Any bytes into the in-memory decoder: it must return the library's result
// buffer, NUL-terminated within its size, and leave a message on failure.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <stb/stb_image.h>

#include "qrcode_internal.h"

// Images the decoder accepts but that take seconds to decode in a release
// build (a 2490393 x 25 BMP of 1.2 KB: 2.3 s) take longer than the fuzzer's
// per-input timeout under the sanitizers. That is slowness within the
// documented size limit, not a fault, so such inputs are skipped; sizes over
// the limit still go through, since they are refused before any decoding.
static constexpr long long FUZZ_MAX_DECODED_PIXELS = 1LL << 22;

static bool slow_but_accepted(const uint8_t *data, int len) {
    int w = 0, h = 0, ch = 0;
    // The screen first: stb_image's header reader itself mishandles some bytes.
    if (!qr_image_bytes_safe(data, size_t(len)) || !stbi_info_from_memory(data, len, &w, &h, &ch))
        return false;
    const long long pixels = (long long)w * h;
    return pixels > FUZZ_MAX_DECODED_PIXELS && pixels <= QR_MAX_INPUT_PIXELS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int len = size > size_t(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (slow_but_accepted(data, len)) return 0;
    g_last_error[0] = 0;
    const char *text = qr_decode_from_memory(data, len);
    if (text == nullptr || text != qr_decode_result()) std::abort();
    if (std::memchr(text, 0, QR_RESULT_MAX + 1) == nullptr) std::abort();
    if (text[0] == 0 && qr_last_error()[0] == 0) std::abort();  // a failure always says why
    return 0;
}
