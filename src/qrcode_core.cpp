// qrcode_core.cpp: the error sink's helpers and the process-wide API lock.
// Nothing here touches the style or the result records.
#include "qrcode_core.h"

#include <cstdarg>
#include <cstring>

int qr_err::setf(const char *fmt, ...) {
    if (!msg.empty()) return -1;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return set("unknown error");
    return set(std::string_view(buf, qr_utf8_cut(buf, std::strlen(buf), sizeof buf - 1)));
}

size_t qr_utf8_cut(const char *s, size_t len, size_t max) {
    if (len <= max) return len;
    size_t n = max;
    // Back off over continuation bytes so the cut lands on a sequence start.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return n;
}

void qr_err_copy(const std::string &msg, char *err, int cap) {
    if (err == nullptr || cap <= 0) return;
    const size_t n = qr_utf8_cut(msg.data(), msg.size(), size_t(cap) - 1);
    std::memcpy(err, msg.data(), n);
    err[n] = 0;
}

std::recursive_mutex &qr_api_mutex() {
    static std::recursive_mutex m;
    return m;
}
