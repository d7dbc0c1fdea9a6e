// qrcode_payload.cpp: structured payload texts (Wi-Fi, contact card, e-mail,
// SMS, geo, calendar event) and their entry points.
// Builders write only into the caller's buffer, never at or past index cap
// (bytes below cap - 1, so the NUL always fits), and use no heap. No exception
// leaves an exported function.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "qrcode_internal.h"
#include "qrcode_payload.h"

#ifndef VQR_UID_DOMAIN
#error "VQR_UID_DOMAIN (the domain part of calendar event UIDs) must be set by the build"
#endif

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Bytes that the WIFI: format escapes with a backslash.
constexpr std::array<bool, 256> WIFI_SPECIAL = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', ',', ':', ';', '\\'}) t[c] = true;
    return t;
}();

// RFC 3986 unreserved characters: never percent-encoded.
constexpr std::array<bool, 256> UNRESERVED = [] {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; c++) t[c] = true;
    for (int c = 'a'; c <= 'z'; c++) t[c] = true;
    for (int c = '0'; c <= '9'; c++) t[c] = true;
    for (unsigned char c : {'-', '.', '_', '~'}) t[c] = true;
    return t;
}();

// Appends src through copy_field and tells whether all of it fitted.
bool put(const char *src, char *out, int cap, int *pos) {
    if (src == nullptr) return true;
    const int before = *pos;
    copy_field(src, out, cap, pos);
    return src[*pos - before] == 0;
}

// Appends a single-line text value (contact card, calendar event), reading at
// most `limit` bytes of src. A line break inside the value would end the
// property and let the rest forge new ones, so CR, LF and CR LF are each
// written as the two characters \n (the vCard 3.0 and iCalendar text escape);
// every other byte is copied unchanged. Like escape_field, each of the two
// bytes meets the room rule on its own, so what a cut leaves is always a
// prefix of the whole payload. Returns true when the whole value (up to the
// limit) was written.
bool put_line(const char *src, size_t limit, char *out, int cap, int *pos) {
    if (src == nullptr) return true;
    for (size_t i = 0; i < limit && src[i] != 0; i++) {
        const char c = src[i];
        if (c == '\r' || c == '\n') {
            if (*pos >= cap - 1) return false;
            out[(*pos)++] = '\\';
            if (*pos >= cap - 1) return false;
            out[(*pos)++] = 'n';
            if (c == '\r' && i + 1 < limit && src[i + 1] == '\n') i++;
            continue;
        }
        if (*pos >= cap - 1) return false;
        out[(*pos)++] = c;
    }
    return true;
}

constexpr size_t NO_LIMIT = static_cast<size_t>(-1);

bool is_given(const char *s) { return s != nullptr && s[0] != 0; }

int fail(const char *message) {
    qr_set_error(message);
    return -1;
}

// No exception may reach the host: the body's own failures report through
// qr_set_error; anything thrown below (allocation, libraries) becomes a message.
template <class F>
int guarded(const char *fn, F &&body) noexcept {
    char message[128];
    try {
        return body();
    } catch (const std::bad_alloc &) {
        std::snprintf(message, sizeof message, "%s: out of memory", fn);
    } catch (...) {
        std::snprintf(message, sizeof message, "%s: internal error", fn);
    }
    qr_set_error(message);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- append routines
void escape_field(const char *src, char *out, int cap, int *pos) {
    if (src == nullptr) return;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p; p++) {
        if (*pos >= cap - 1) return;
        if (WIFI_SPECIAL[*p]) {
            out[(*pos)++] = '\\';
            // Tested separately: a cut at the end of the room may leave a lone backslash.
            if (*pos >= cap - 1) return;
        }
        out[(*pos)++] = static_cast<char>(*p);
    }
}

int pct_encode(const char *src, const char *keep, char *out, int cap, int *pos) {
    if (src == nullptr) return 1;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p; p++) {
        // Room for a full %XX is demanded even for a one-byte character.
        if (*pos >= cap - 3) return 0;
        const unsigned char c = *p;
        if (UNRESERVED[c] || (keep != nullptr && std::strchr(keep, c) != nullptr)) {
            out[(*pos)++] = static_cast<char>(c);
        } else {
            out[(*pos)++] = '%';
            out[(*pos)++] = HEX[c >> 4];
            out[(*pos)++] = HEX[c & 15];
        }
    }
    return 1;
}

void copy_field(const char *src, char *out, int cap, int *pos) {
    if (src == nullptr) return;
    for (const char *p = src; *p; p++) {
        if (*pos >= cap - 1) return;
        out[(*pos)++] = *p;
    }
}

// ---------------------------------------------------------------- Wi-Fi and contact card
// Values and fixed texts alike obey the room rule: an over-long payload is cut
// silently and still returns 0.
int qr_build_wifi(const char *ssid, const char *password, const char *security, char *out,
                  int cap) {
    if (out == nullptr || cap < 8 || ssid == nullptr) return fail("qr_build_wifi: bad args");
    int pos = 0;
    copy_field("WIFI:T:", out, cap, &pos);
    escape_field(is_given(security) ? security : "WPA", out, cap, &pos);
    copy_field(";S:", out, cap, &pos);
    escape_field(ssid, out, cap, &pos);
    if (is_given(password)) {
        copy_field(";P:", out, cap, &pos);
        escape_field(password, out, cap, &pos);
    }
    copy_field(";;", out, cap, &pos);
    out[pos] = 0;
    return 0;
}

int qr_build_vcard(const char *name, const char *phone, const char *email, char *out, int cap) {
    if (out == nullptr || cap < 32 || name == nullptr) return fail("qr_build_vcard: bad args");
    constexpr size_t PART_MAX = 250;  // given and family name, each
    int pos = 0;
    copy_field("BEGIN:VCARD\r\nVERSION:3.0\r\n", out, cap, &pos);
    copy_field("N:", out, cap, &pos);
    const char *space = std::strchr(name, ' ');
    if (space != nullptr && space != name) {
        put_line(space + 1, PART_MAX, out, cap, &pos);
        copy_field(";", out, cap, &pos);
        put_line(name, std::min(PART_MAX, static_cast<size_t>(space - name)), out, cap, &pos);
    } else {
        put_line(name, NO_LIMIT, out, cap, &pos);
    }
    copy_field(";;;\r\nFN:", out, cap, &pos);
    put_line(name, NO_LIMIT, out, cap, &pos);
    copy_field("\r\n", out, cap, &pos);
    if (is_given(phone)) {
        copy_field("TEL;TYPE=CELL:", out, cap, &pos);
        put_line(phone, NO_LIMIT, out, cap, &pos);
        copy_field("\r\n", out, cap, &pos);
    }
    if (is_given(email)) {
        copy_field("EMAIL:", out, cap, &pos);
        put_line(email, NO_LIMIT, out, cap, &pos);
        copy_field("\r\n", out, cap, &pos);
    }
    copy_field("END:VCARD\r\n", out, cap, &pos);
    out[pos] = 0;
    return 0;
}

// ---------------------------------------------------------------- e-mail, SMS, geo
int qr_build_email(const char *to, const char *subject, const char *body, char *out, int cap) {
    if (!is_given(to) || out == nullptr || cap < 16)
        return fail("qr_build_email: bad args (to required)");
    constexpr const char *HDR = "mailto:";
    constexpr const char *TOO_LONG = "qr_build_email: payload too long";
    int pos = 0;
    copy_field(HDR, out, cap, &pos);
    if (!pct_encode(to, "@:/", out, cap, &pos)) return fail(TOO_LONG);
    const bool has_subject = is_given(subject);
    if (has_subject) {
        if (!put("?subject=", out, cap, &pos)) return fail(TOO_LONG);
        if (!pct_encode(subject, "-_.~", out, cap, &pos)) return fail(TOO_LONG);
    }
    if (is_given(body)) {
        if (!put(has_subject ? "&body=" : "?body=", out, cap, &pos)) return fail(TOO_LONG);
        if (!pct_encode(body, "-_.~", out, cap, &pos)) return fail(TOO_LONG);
    }
    if (pos >= cap - 1) return fail(TOO_LONG);
    out[pos] = 0;
    return 0;
}

// Succeeds exactly when the whole text is at most cap - 2 bytes.
int qr_build_sms(const char *phone, const char *sms_text, char *out, int cap) {
    if (!is_given(phone) || out == nullptr || cap < 16)
        return fail("qr_build_sms: bad args (phone required)");
    constexpr const char *HDR = "smsto:";
    constexpr const char *TOO_LONG = "qr_build_sms: payload too long";
    int pos = 0;
    copy_field(HDR, out, cap, &pos);
    for (const char *p = phone; *p; p++) {
        // Before the byte is looked at, so even a byte that would be dropped counts.
        if (pos >= cap - 1) return fail(TOO_LONG);
        if ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-') out[pos++] = *p;
    }
    if (is_given(sms_text)) {
        if (pos >= cap - 1) return fail(TOO_LONG);
        out[pos++] = ':';
        if (pos >= cap - 1) return fail(TOO_LONG);
        if (!put(sms_text, out, cap, &pos)) return fail(TOO_LONG);
    }
    if (pos >= cap - 1) return fail(TOO_LONG);
    out[pos] = 0;
    return 0;
}

int qr_build_geo(double lat, double lon, char *out, int cap) {
    // Written so that NaN fails too: every comparison with NaN is false.
    if (!(lat >= -90.0 && lat <= 90.0) || !(lon >= -180.0 && lon <= 180.0) || out == nullptr ||
        cap < 16)
        return fail("qr_build_geo: lat/lon out of range");
    const int n = std::snprintf(out, static_cast<size_t>(cap), "geo:%.6f,%.6f", lat, lon);
    if (n < 0 || n >= cap) return fail("qr_build_geo: buffer too small");
    return 0;
}

// ---------------------------------------------------------------- calendar event
// Accepts YYYY[-]MM[-]DD, optionally followed by T hh[:]mm[:]ss, optional
// .fraction (dropped) and optional Z. Writes 8, 15 or 16 characters and a NUL.
// Anything after the accepted part is ignored; no value is range-checked.
int ical_stamp(const char *src, char *out) {
    if (src == nullptr || out == nullptr) return -1;
    const char *p = src;
    int o = 0;
    auto digits = [&](int n) {
        for (int i = 0; i < n; i++, p++) {
            if (*p < '0' || *p > '9') return false;
            out[o++] = *p;
        }
        return true;
    };
    if (!digits(4)) return -1;
    if (*p == '-') p++;
    if (!digits(2)) return -1;
    if (*p == '-') p++;
    if (!digits(2)) return -1;
    if (*p != 'T' && *p != 't') {
        out[o] = 0;
        return 0;
    }
    p++;
    out[o++] = 'T';
    if (!digits(2)) return -1;
    if (*p == ':') p++;
    if (!digits(2)) return -1;
    if (*p == ':') p++;
    if (!digits(2)) return -1;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') p++;
    }
    if (*p == 'Z' || *p == 'z') out[o++] = 'Z';
    out[o] = 0;
    return 0;
}

// Succeeds exactly when the whole text, footer included, is at most cap - 2
// bytes; any cut value or fixed text fails the build instead of being kept.
int qr_build_event(const char *title, const char *start_time, const char *end_time,
                   const char *location, char *out, int cap) {
    if (title == nullptr || start_time == nullptr || out == nullptr || cap < 256)
        return fail("qr_build_event: bad args (title + start required)");
    char start[32] = {};
    char end[32] = {};
    if (ical_stamp(start_time, start) != 0)
        return fail("qr_build_event: bad start timestamp (need ISO 8601)");
    if (is_given(end_time) && ical_stamp(end_time, end) != 0)
        return fail("qr_build_event: bad end timestamp (need ISO 8601)");

    // One clock reading for both DTSTAMP and the UID, so they name the same instant.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr)
        return fail("qr_build_event: cannot read the clock");
    char dtstamp[64];
    std::snprintf(dtstamp, sizeof dtstamp, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    char uid[128];
    std::snprintf(uid, sizeof uid, "veltrana-qrcode-%s-%lu@%s", start,
                  static_cast<unsigned long>(now), VQR_UID_DOMAIN);

    constexpr const char *HDR =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Veltrana//veltrana-qrcode 2.0//EN\r\n"
        "CALSCALE:GREGORIAN\r\nBEGIN:VEVENT\r\n";
    constexpr const char *FTR = "END:VEVENT\r\nEND:VCALENDAR\r\n";
    int pos = 0;
    bool fits = put(HDR, out, cap, &pos);
    fits = fits && put("UID:", out, cap, &pos) && put(uid, out, cap, &pos);
    fits = fits && put("\r\nDTSTAMP:", out, cap, &pos) && put(dtstamp, out, cap, &pos);
    fits = fits && put("\r\nDTSTART:", out, cap, &pos) && put(start, out, cap, &pos);
    if (end[0] != 0) fits = fits && put("\r\nDTEND:", out, cap, &pos) && put(end, out, cap, &pos);
    fits = fits && put("\r\nSUMMARY:", out, cap, &pos) &&
           put_line(title, NO_LIMIT, out, cap, &pos);
    if (is_given(location))
        fits = fits && put("\r\nLOCATION:", out, cap, &pos) &&
               put_line(location, NO_LIMIT, out, cap, &pos);
    fits = fits && put("\r\n", out, cap, &pos) && put(FTR, out, cap, &pos);
    if (!fits || pos >= cap - 1) return fail("qr_build_event: payload too long");
    out[pos] = 0;
    return 0;
}

// ---------------------------------------------------------------- entry points
// Each builds its text on its own stack and encodes it at level Q with a quiet
// zone of 2 modules; a NULL path is reported before any other argument.
namespace {
constexpr int PAYLOAD_ECC = 2;
constexpr int PAYLOAD_MARGIN = 2;
}  // namespace

extern "C" {

QR_API int qr_encode_wifi(const char *ssid, const char *password, const char *security,
                          const char *path, int module_size) {
    return guarded("qr_encode_wifi", [&] {
        if (path == nullptr) return fail("qr_encode_wifi: NULL output path");
        char payload[1024];
        if (qr_build_wifi(ssid, password, security, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_vcard(const char *name, const char *phone, const char *email,
                           const char *path, int module_size) {
    return guarded("qr_encode_vcard", [&] {
        if (path == nullptr) return fail("qr_encode_vcard: NULL output path");
        char payload[1024];
        if (qr_build_vcard(name, phone, email, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_email(const char *to, const char *subject, const char *body,
                           const char *path, int module_size) {
    return guarded("qr_encode_email", [&] {
        if (path == nullptr) return fail("qr_encode_email: NULL output path");
        char payload[2048];
        if (qr_build_email(to, subject, body, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_sms(const char *phone, const char *sms_text, const char *path,
                         int module_size) {
    return guarded("qr_encode_sms", [&] {
        if (path == nullptr) return fail("qr_encode_sms: NULL output path");
        char payload[1024];
        if (qr_build_sms(phone, sms_text, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_geo(double lat, double lon, const char *path, int module_size) {
    return guarded("qr_encode_geo", [&] {
        if (path == nullptr) return fail("qr_encode_geo: NULL output path");
        char payload[64];
        if (qr_build_geo(lat, lon, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_event(const char *title, const char *start_time, const char *end_time,
                           const char *location, const char *path, int module_size) {
    return guarded("qr_encode_event", [&] {
        if (path == nullptr) return fail("qr_encode_event: NULL output path");
        char payload[2048];
        if (qr_build_event(title, start_time, end_time, location, payload, sizeof payload) != 0)
            return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

}  // extern "C"
