// Time stamps: any text into ical_stamp, compared with a plain reading of
// the accepted grammar (date, optional T time with seconds, optional
// fraction, optional Z). The output buffer is exactly 17 bytes on the heap,
// so any write past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qrcode_internal.h"
#include "qrcode_payload.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Returns the expected stamp, or "" when the text is refused.
std::string expected_stamp(const char *s) {
    std::string out;
    size_t i = 0;
    auto digits = [&](int n) {
        for (int k = 0; k < n; k++) {
            if (!digit(s[i])) return false;
            out += s[i++];
        }
        return true;
    };
    auto optional = [&](char sep) {
        if (s[i] == sep) i++;
    };
    if (!digits(4)) return "";
    optional('-');
    if (!digits(2)) return "";
    optional('-');
    if (!digits(2)) return "";
    if (s[i] != 'T' && s[i] != 't') return out;
    i++;
    out += 'T';
    if (!digits(2)) return "";
    optional(':');
    if (!digits(2)) return "";
    optional(':');
    if (!digits(2)) return "";
    if (s[i] == '.') {
        i++;
        while (digit(s[i])) i++;
    }
    if (s[i] == 'Z' || s[i] == 'z') out += 'Z';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::string want = expected_stamp(text.c_str());
    char *out = static_cast<char *>(std::malloc(17));
    std::memset(out, 0x5A, 17);
    const int rc = ical_stamp(text.c_str(), out);
    if (want.empty()) {
        if (rc != -1) std::abort();
    } else {
        if (rc != 0) std::abort();
        if (std::memchr(out, 0, 17) == nullptr) std::abort();
        if (want != out) std::abort();
    }
    std::free(out);
    return 0;
}
