// Payload builders and their append routines with random fields and caps.
// Every buffer is a heap block of exactly cap bytes, so a write at or past cap
// is caught by the address sanitizer; on top of that the bytes that must stay
// untouched are checked against a fill pattern, a successful result must be
// NUL-terminated inside the buffer, and the append routines are compared with
// plain readings of their rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "qrcode_payload.h"

namespace {

constexpr unsigned char FILL = 0xA5;

struct Field {
    bool null = false;
    std::string text;
    const char *get() const { return null ? nullptr : text.c_str(); }
};

Field take_field(FuzzedDataProvider &in) {
    Field f;
    f.null = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    f.text = in.ConsumeRandomLengthString(2200);
    return f;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Plain readings of the three append routines: the bytes they write and the
// final position, for a buffer of cap bytes and a start position.
std::string ref_escape(const char *src, int cap, int *pos) {
    std::string w;
    if (!src) return w;
    for (const char *p = src; *p; p++) {
        if (*pos >= cap - 1) break;
        const char c = *p;
        if (c == '"' || c == ',' || c == ':' || c == ';' || c == '\\') {
            w += '\\';
            ++*pos;
            if (*pos < cap - 1) {
                w += c;
                ++*pos;
            }
        } else {
            w += c;
            ++*pos;
        }
    }
    return w;
}

std::string ref_pct(const char *src, const char *keep, int cap, int *pos, int *result) {
    static const char HEXDIGITS[] = "0123456789ABCDEF";
    std::string w;
    *result = 1;
    if (!src) return w;
    for (const char *p = src; *p; p++) {
        if (*pos >= cap - 3) {
            *result = 0;
            break;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (unreserved(c) || std::strchr(keep, c) != nullptr) {
            w += static_cast<char>(c);
            *pos += 1;
        } else {
            w += '%';
            w += HEXDIGITS[c >> 4];
            w += HEXDIGITS[c & 15];
            *pos += 3;
        }
    }
    return w;
}

std::string ref_copy(const char *src, int cap, int *pos) {
    std::string w;
    if (!src) return w;
    for (const char *p = src; *p; p++) {
        if (*pos >= cap - 1) break;
        w += *p;
        ++*pos;
    }
    return w;
}

struct Buffer {
    explicit Buffer(int cap) : cap(cap), data(static_cast<char *>(std::malloc(cap > 0 ? cap : 1))) {
        if (cap > 0) std::memset(data, FILL, cap);
    }
    ~Buffer() { std::free(data); }
    bool untouched(int from, int to) const {
        for (int i = from; i < to && i < cap; i++)
            if (static_cast<unsigned char>(data[i]) != FILL) return false;
        return true;
    }
    bool terminated() const { return cap > 0 && std::memchr(data, 0, cap) != nullptr; }
    int cap;
    char *data;
};

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "payload check failed: %s\n", what);
        std::abort();
    }
}

bool error_is(const char *a, const char *b = nullptr) {
    const char *e = qr_last_error();
    return std::strcmp(e, a) == 0 || (b && std::strcmp(e, b) == 0);
}

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

void append_routine(FuzzedDataProvider &in, int which) {
    const int cap = in.ConsumeIntegralInRange<int>(0, 600);
    const int start = in.ConsumeIntegralInRange<int>(0, cap);
    const Field src = take_field(in);
    Buffer buf(cap);
    int pos = start, want_pos = start;
    std::string want;
    if (which == 0) {
        escape_field(src.get(), buf.data, cap, &pos);
        want = ref_escape(src.get(), cap, &want_pos);
    } else if (which == 1) {
        static const char *const KEEPS[] = {"@:/", "-_.~", ""};
        const char *keep = KEEPS[in.ConsumeIntegralInRange<int>(0, 2)];
        int want_result = 0;
        const int result = pct_encode(src.get(), keep, buf.data, cap, &pos);
        want = ref_pct(src.get(), keep, cap, &want_pos, &want_result);
        check(result == want_result, "pct_encode result");
    } else {
        copy_field(src.get(), buf.data, cap, &pos);
        want = ref_copy(src.get(), cap, &want_pos);
    }
    check(pos == want_pos, "append routine final position");
    check(pos <= (cap - 1 > start ? cap - 1 : start), "append routine ran past the room");
    check(buf.untouched(0, start), "append routine wrote before its position");
    check(buf.untouched(pos, cap), "append routine wrote past its final position");
    check(std::memcmp(buf.data + start, want.data(), want.size()) == 0, "append routine bytes");
}

void builder(FuzzedDataProvider &in, int which) {
    int cap = in.ConsumeIntegralInRange<int>(-2, 2300);
    const bool null_out = in.ConsumeIntegralInRange<int>(0, 31) == 0;
    Buffer buf(cap);
    char *out = null_out ? nullptr : buf.data;
    g_last_error[0] = 0;
    int rc = 0;
    const char *prefix = "";
    bool bounded = false;  // success means at most cap - 2 bytes of text
    switch (which) {
    case 0: {
        const Field ssid = take_field(in), password = take_field(in), security = take_field(in);
        rc = qr_build_wifi(ssid.get(), password.get(), security.get(), out, cap);
        if (rc != 0) check(error_is("qr_build_wifi: bad args"), "wifi message");
        else check(ssid.get() && out && cap >= 8, "wifi accepted bad args");
        prefix = "WIFI:T:";
        break;
    }
    case 1: {
        const Field name = take_field(in), phone = take_field(in), email = take_field(in);
        rc = qr_build_vcard(name.get(), phone.get(), email.get(), out, cap);
        if (rc != 0) check(error_is("qr_build_vcard: bad args"), "vcard message");
        else check(name.get() && out && cap >= 32, "vcard accepted bad args");
        prefix = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        break;
    }
    case 2: {
        const Field to = take_field(in), subject = take_field(in), body = take_field(in);
        rc = qr_build_email(to.get(), subject.get(), body.get(), out, cap);
        if (rc != 0)
            check(error_is("qr_build_email: bad args (to required)", "qr_build_email: payload too long"),
                  "email message");
        prefix = "mailto:";
        bounded = true;
        break;
    }
    case 3: {
        const Field phone = take_field(in), text = take_field(in);
        rc = qr_build_sms(phone.get(), text.get(), out, cap);
        if (rc != 0)
            check(error_is("qr_build_sms: bad args (phone required)", "qr_build_sms: payload too long"),
                  "sms message");
        prefix = "smsto:";
        bounded = true;
        break;
    }
    case 4: {
        double lat, lon;
        if (in.ConsumeBool()) {
            lat = in.ConsumeFloatingPoint<double>();
            lon = in.ConsumeFloatingPoint<double>();
        } else {
            lat = in.ConsumeFloatingPointInRange<double>(-95, 95);
            lon = in.ConsumeFloatingPointInRange<double>(-185, 185);
        }
        rc = qr_build_geo(lat, lon, out, cap);
        if (rc != 0) {
            check(error_is("qr_build_geo: lat/lon out of range", "qr_build_geo: buffer too small"), "geo message");
        } else {
            // NaN is the builder's choice to refuse or format; anything else must be in range.
            check((std::isnan(lat) || (lat >= -90 && lat <= 90)) && (std::isnan(lon) || (lon >= -180 && lon <= 180)),
                  "geo accepted a bad coordinate");
            char want[64];
            std::snprintf(want, sizeof want, "geo:%.6f,%.6f", lat, lon);
            check(std::strcmp(out, want) == 0, "geo text");
        }
        prefix = "geo:";
        break;
    }
    default: {
        const Field title = take_field(in), start = take_field(in), end = take_field(in),
                    location = take_field(in);
        rc = qr_build_event(title.get(), start.get(), end.get(), location.get(), out, cap);
        if (rc != 0)
            check(error_is("qr_build_event: bad args (title + start required)",
                           "qr_build_event: bad start timestamp (need ISO 8601)") ||
                      error_is("qr_build_event: bad end timestamp (need ISO 8601)",
                               "qr_build_event: payload too long"),
                  "event message");
        prefix = "BEGIN:VCALENDAR\r\n";
        bounded = true;
        break;
    }
    }
    check(rc == 0 || rc == -1, "builder result");
    if (rc == 0) {
        check(out != nullptr && buf.terminated(), "result not NUL-terminated inside the buffer");
        if (bounded) check(int(std::strlen(out)) <= cap - 2, "result longer than cap - 2");
        check(starts_with(out, prefix), "result does not start with its header");
    } else {
        check(qr_last_error()[0] != 0, "failure without a message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange<int>(0, 8);
    if (which >= 6) append_routine(in, which - 6);
    else builder(in, which);
    return 0;
}
