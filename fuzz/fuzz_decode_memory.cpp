// Any bytes into the in-memory decoder: it must return the library's result
// buffer, NUL-terminated within its size, and leave a message on failure.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qrcode_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int len = size > size_t(INT_MAX) ? INT_MAX : static_cast<int>(size);
    g_last_error[0] = 0;
    const char *text = qr_decode_from_memory(data, len);
    if (text == nullptr || text != qr_decode_result()) std::abort();
    if (std::memchr(text, 0, QR_RESULT_MAX + 1) == nullptr) std::abort();
    if (text[0] == 0 && qr_last_error()[0] == 0) std::abort();  // a failure always says why
    return 0;
}
