// Payload builders, their append routines, and qr_payload_text / qr_payload
// over random kinds and JSON fields, with random caps. Every buffer is a heap
// block of exactly cap bytes, so a write at or past cap is caught by the
// address sanitizer; on top of that the bytes that must stay untouched are
// checked against a fill pattern, a successful result must be NUL-terminated
// inside the buffer, a failure must leave its one message, the append routines
// are compared with plain readings of their rules, and the Wi-Fi and SMS texts
// of the JSON path must equal those of the specified builders.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_core.h"
#include "qrcode_internal.h"
#include "qrcode_payload.h"

namespace {

// Nonzero, so terminated() cannot take an untouched byte for a NUL. It is above 0x7F, which is why
// untouched() casts each char to unsigned before comparing.
constexpr unsigned char FILL = 0xA5;

// An argument for a C function that may be null. get() points into text, so the Field must outlive
// the call that uses it, and a NUL inside text ends the string early for the callee.
struct Field {
    bool null = false;
    std::string text;
    const char *get() const { return null ? nullptr : text.c_str(); }
};

Field take_field(FuzzedDataProvider &in) {
    Field f;
    // One draw in sixteen gives a null argument. The text is still consumed in that case, so the
    // flag alone does not shift how the later input bytes are used.
    f.null = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    // Up to 2200 bytes, close to the largest cap of 2300 that builder() draws, so a few long
    // fields, or one that grows when escaped, can overrun the room.
    f.text = in.ConsumeRandomLengthString(2200);
    return f;
}

bool unreserved(unsigned char c) {
    // Explicit ASCII ranges rather than isalnum, so the locale has no say and bytes from 0x80 up
    // are always percent-encoded.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Plain readings of the three append routines: the bytes they write and the
// final position, for a buffer of cap bytes and a start position.
std::string ref_escape(const char *src, int cap, int *pos) {
    std::string w;
    if (!src) return w;
    for (const char *p = src; *p; p++) {
        // The last byte of the buffer is kept for a NUL that the caller adds, so position cap - 1
        // is never written here.
        if (*pos >= cap - 1) break;
        const char c = *p;
        if (c == '"' || c == ',' || c == ':' || c == ';' || c == '\\') {
            w += '\\';
            ++*pos;
            // The backslash and its character are two separate writes, each with its own room
            // test. With cap 10 and position 8, a ';' puts the backslash at 8, the position
            // becomes 9, and the ';' itself is dropped, leaving a lone backslash at the end.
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
    // A null source counts as complete: nothing is written, the position stays and the result is
    // 1.
    if (!src) return w;
    for (const char *p = src; *p; p++) {
        // Room for a full three-byte escape is required before every character, even one that is
        // copied as it is. With cap 10 the last start is position 6: "%XX" fills 6 to 8 and leaves
        // 9 for the NUL. The result is 0 only if a character was still waiting.
        if (*pos >= cap - 3) {
            *result = 0;
            break;
        }
        // Unsigned, so that c >> 4 stays within 0 to 15 as a table index: byte 0xC3 gives "%C3". A
        // negative char would index before the table.
        const unsigned char c = static_cast<unsigned char>(*p);
        // strchr would also match the terminator of keep for a zero byte, but the loop ends at
        // NUL, so c is never zero here.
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
        // Same room as ref_escape, and the text is cut without any report: only the final position
        // shows that something was left out.
        if (*pos >= cap - 1) break;
        w += *p;
        ++*pos;
    }
    return w;
}

// Owns one heap block, freed in the destructor, so pass it by reference and do not copy it. For a
// cap of zero or less it still holds one byte, which keeps data a real pointer; a null output is
// chosen separately by builder().
struct Buffer {
    explicit Buffer(int cap) : cap(cap), data(static_cast<char *>(std::malloc(cap > 0 ? cap : 1))) {
        if (cap > 0) std::memset(data, FILL, cap);
    }
    ~Buffer() { std::free(data); }
    bool untouched(int from, int to) const {
        // The range is half open and clipped to cap, so an empty one passes. Callers rely on this
        // when from equals cap, as when a text and its NUL fill the buffer exactly.
        for (int i = from; i < to && i < cap; i++)
            if (static_cast<unsigned char>(data[i]) != FILL) return false;
        return true;
    }
    // The search is bounded by cap, so it can be asked before any strlen on the same bytes;
    // without a NUL, strlen would run off the block.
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

// Compares the whole message with one or two fixed texts. Messages that quote the caller's input
// have a variable tail and go through error_starts instead.
bool error_is(const char *a, const char *b = nullptr) {
    const char *e = qr_last_error();
    return std::strcmp(e, a) == 0 || (b && std::strcmp(e, b) == 0);
}

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
bool error_starts(const char *prefix) { return starts_with(qr_last_error(), prefix); }

// Runs one append routine and its plain reading from the same start, then compares position, bytes
// and the surroundings. which is 0 for escape_field, 1 for pct_encode and anything else for
// copy_field.
void append_routine(FuzzedDataProvider &in, int which) {
    const int cap = in.ConsumeIntegralInRange<int>(0, 600);
    // start may equal cap, which is already past the last usable position; the routine must then
    // write nothing and leave the position alone.
    const int start = in.ConsumeIntegralInRange<int>(0, cap);
    const Field src = take_field(in);
    Buffer buf(cap);
    int pos = start, want_pos = start;
    std::string want;
    if (which == 0) {
        escape_field(src.get(), buf.data, cap, &pos);
        want = ref_escape(src.get(), cap, &want_pos);
    } else if (which == 1) {
        // The second set holds only characters that are unreserved anyway, so it must behave like
        // the empty one; the first really adds characters to keep.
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
    // The position may reach cap - 1 but never move beyond it, unless it began there. With cap 10,
    // a start of 3 allows up to 9, while a start of 10 must stay 10.
    check(pos <= (cap - 1 > start ? cap - 1 : start), "append routine ran past the room");
    check(buf.untouched(0, start), "append routine wrote before its position");
    // This includes the byte at pos itself: the append routines do not write a terminator, so that
    // is left to their callers.
    check(buf.untouched(pos, cap), "append routine wrote past its final position");
    // Needs the position check above: equal positions mean want.size() is pos - start, which keeps
    // the comparison inside the buffer.
    check(std::memcmp(buf.data + start, want.data(), want.size()) == 0, "append routine bytes");
}

void builder(FuzzedDataProvider &in, int which) {
    // Negative and tiny caps are drawn on purpose, to reach the argument checks; Buffer copes with
    // them.
    int cap = in.ConsumeIntegralInRange<int>(-2, 2300);
    const bool null_out = in.ConsumeIntegralInRange<int>(0, 31) == 0;
    Buffer buf(cap);
    char *out = null_out ? nullptr : buf.data;
    // Without this, a message left by an earlier call or input could satisfy the checks below on a
    // failure that set none.
    g_last_error[0] = 0;
    int rc = 0;
    const char *prefix = "";
    bool bounded = false;  // success means at most cap - 2 bytes of text
    switch (which) {
    case 0: {
        // Separate declarators are initialised left to right, so the input is spent in a fixed
        // order. Calling take_field inside the argument list would leave the order to the
        // compiler, and a saved input could replay differently.
        const Field ssid = take_field(in), password = take_field(in), security = take_field(in);
        rc = qr_build_wifi(ssid.get(), password.get(), security.get(), out, cap);
        if (rc != 0)
            check(error_is("qr_build_wifi: bad args", "qr_build_wifi: payload too long") ||
                      error_is("qr_build_wifi: ssid is empty") || error_starts("qr_build_wifi: security '"),
                  "wifi message");
        else check(ssid.get() && ssid.get()[0] && out && cap >= 8, "wifi accepted bad args");
        prefix = "WIFI:T:";
        break;
    }
    case 1: {
        const Field name = take_field(in), phone = take_field(in), email = take_field(in);
        rc = qr_build_vcard(name.get(), phone.get(), email.get(), out, cap);
        if (rc != 0)
            check(error_is("qr_build_vcard: bad args", "qr_build_vcard: payload too long") ||
                      error_starts("qr_build_vcard: name '") || error_starts("qr_build_vcard: phone '") ||
                      error_starts("qr_build_vcard: email '"),
                  "vcard message");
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
            check(error_is("qr_build_sms: bad args (phone required)", "qr_build_sms: payload too long") ||
                      error_starts("qr_build_sms: phone '"),
                  "sms message");
        prefix = "smsto:";
        bounded = true;
        break;
    }
    case 4: {
        double lat, lon;
        // Half the draws take any double, including NaN and infinities; the others stay just
        // around the limits, so that both valid and slightly invalid coordinates are common.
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
            // By now each value is NaN or in range, so the longest text is about
            // "geo:-90.000000,-180.000000", well within 64 bytes.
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
            check(error_is("qr_build_event: bad args (title + start required)", "qr_build_event: payload too long") ||
                      error_starts("qr_build_event: bad start timestamp (need ISO 8601): '") ||
                      error_starts("qr_build_event: bad end timestamp (need ISO 8601): '") ||
                      error_starts("qr_build_event: end '") || error_starts("qr_build_event: title '") ||
                      error_starts("qr_build_event: location '"),
                  "event message");
        prefix = "BEGIN:VCALENDAR\r\n";
        bounded = true;
        break;
    }
    }
    check(rc == 0 || rc == -1, "builder result");
    if (rc == 0) {
        // Must come before the checks below, which call strlen on out.
        check(out != nullptr && buf.terminated(), "result not NUL-terminated inside the buffer");
        check(buf.untouched(int(std::strlen(out)) + 1, cap), "builder wrote past its text");
        // One byte stricter than the terminator needs: with cap 100 the text may have 98 bytes,
        // its NUL sits at index 98 at the latest, and index 99 stays unused.
        if (bounded) check(int(std::strlen(out)) <= cap - 2, "result longer than cap - 2");
        check(starts_with(out, prefix), "result does not start with its header");
    } else {
        check(qr_last_error()[0] != 0, "failure without a message");
    }
}

// A JSON string literal of any bytes (invalid UTF-8 passes through; the
// parser refuses it, which is a path worth taking too).
std::string js(const std::string &v) {
    std::string s = "\"";
    // Read as unsigned: with a signed char, bytes from 0x80 up would be negative, pass the test
    // for control characters and be escaped instead of passed through.
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            s += esc;
        } else {
            s += char(c);
        }
    }
    return s + "\"";
}

// A JSON object of the kind's field names (and, now and then, an unknown
// one) with string, number, boolean or array values; or raw bytes.
std::string take_fields(FuzzedDataProvider &in, int kind) {
    // Rows follow the order of KINDS in payload_text. Slots without a name are null, and a draw
    // that hits one gives a random key: for the first row, 5 of 16 draws name a field. The same
    // key can come up twice in one object.
    static const char *const NAMES[][16] = {
        {"ssid", "password", "security", "hidden", "exact-security"},
        {"name", "family", "given", "phone", "phones", "email", "emails", "org", "title", "url", "address", "note"},
        {"name", "reading", "phone", "phones", "email", "note", "birthday", "address", "url", "nickname"},
        {"to", "subject", "body"},
        {"phone", "text"},
        {"number"},
        {"lat", "lon", "altitude"},
        {"title", "start", "end", "location", "description", "all-day"},
        {"name", "iban", "bic", "amount", "purpose", "reference", "text", "information"},
    };
    // The draw below covers exactly these 16 entries, and the array case takes WORDS[12], "work",
    // as its type, so keep the count and that position when editing.
    static const char *const WORDS[] = {"WPA", "wpa2", "WPA3", "sae", "WEP", "nopass", "2024-06-01",
                                        "2024-06-01T12:00:00Z", "2024-06-01T12:00+02:00", "DE89370400440532013000",
                                        "BE71096123456769", "12.30", "work", "cell", "COBADEFFXXX", "RF18539007547034"};
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeRandomLengthString(400);
    std::string json = "{";
    const int n = in.ConsumeIntegralInRange<int>(0, 7);
    for (int k = 0; k < n; k++) {
        if (k) json += ',';
        const char *name = NAMES[kind][in.ConsumeIntegralInRange<int>(0, 15)];
        json += js(name ? name : in.ConsumeRandomLengthString(8)) + ":";
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: json += in.ConsumeBool() ? "true" : "false"; break;
            // std::to_string writes plain decimals with six places, such as -12.500000, which is a
            // valid JSON number without an exponent.
            case 1: json += std::to_string(in.ConsumeFloatingPointInRange<double>(-200, 200)); break;
            case 2: json += js(WORDS[in.ConsumeIntegralInRange<int>(0, 15)]); break;
            case 3: json += "[" + js(in.ConsumeRandomLengthString(40)) + ",{\"number\":" +
                            js(in.ConsumeRandomLengthString(20)) + ",\"type\":" + js(WORDS[12]) + "}]"; break;
            case 4: json += "{\"street\":" + js(in.ConsumeRandomLengthString(40)) + ",\"city\":\"x\"}"; break;
            default: json += js(in.ConsumeRandomLengthString(300)); break;
        }
    }
    return json + "}";
}

// An event names the instant it was made (DTSTAMP, and the UID), so two
// calls a second apart differ in those digits, and only there.
std::string unclocked(std::string text) {
    // The leading line break ties the match to the start of a line, so "UID:" inside another value
    // is left alone. Digits are masked one for one, 20240601T120000Z becoming ########T######Z, so
    // length and all other characters are still compared.
    for (const char *name : {"\r\nUID:", "\r\nDTSTAMP:"}) {
        const size_t at = text.find(name);
        if (at == std::string::npos) continue;
        for (size_t i = at + std::strlen(name); i < text.size() && text[i] != '\r'; i++)
            if (text[i] >= '0' && text[i] <= '9') text[i] = '#';
    }
    return text;
}

void payload_text(FuzzedDataProvider &in) {
    // KINDS, SCHEMES and the NAMES rows in take_fields are parallel and share the index kind; a
    // new kind needs an entry at the same place in all three, and a wider draw.
    static const char *const KINDS[] = {"wifi", "vcard", "mecard", "email", "sms", "tel", "geo", "event", "epc"};
    static const char *const SCHEMES[] = {"WIFI:T:", "BEGIN:VCARD\r\nVERSION:3.0\r\n", "MECARD:N:", "mailto:",
                                          "smsto:", "tel:", "geo:", "BEGIN:VCALENDAR\r\n", "BCD\n002\n1\nSCT\n"};
    const int kind = in.ConsumeIntegralInRange<int>(0, 8);
    const std::string fields = take_fields(in, kind);
    // Starts non-empty so that the check after a failure proves the call cleared the text.
    std::string text = "stale";
    qr_err err;
    const int rc = qr_payload_text(KINDS[kind], fields, text, err);
    check(rc == 1 || rc == -1, "qr_payload_text result");
    if (rc == 1) {
        check(!err.failed(), "success with a message");
        check(text.rfind(SCHEMES[kind], 0) == 0, "payload text without its header");
        if (kind == 8) check(text.size() <= 331, "EPC text over 331 bytes");
    } else {
        check(text.empty(), "failure left a text");
        check(err.msg.rfind("qr_payload: ", 0) == 0, "failure message without its stage");
    }
    // The exported form: the same text when it fits cap, else a refusal; never
    // a byte at or past cap, out "" on failure, the message NUL-terminated.
    const int cap = in.ConsumeIntegralInRange<int>(0, 1200);
    const int err_cap = in.ConsumeIntegralInRange<int>(0, 200);
    Buffer out(cap), msg(err_cap);
    const int n = qr_payload(KINDS[kind], fields.c_str(), out.data, cap, msg.data, err_cap);
    // A text with a NUL inside cannot pass through a C string, so it counts as not fitting. The
    // strict comparison leaves room for the terminator: 20 bytes need a cap of at least 21.
    const bool fits = rc == 1 && std::strlen(text.c_str()) == text.size() && int(text.size()) < cap;
    if (fits) {
        // The length is compared first, so out.data[n] and the copy are reached only with an n
        // known to lie inside the buffer.
        check(n == int(text.size()) && out.data[n] == 0 &&
                  unclocked(std::string(out.data, size_t(n))) == unclocked(text),
              "qr_payload text");
        check(out.untouched(n + 1, cap), "qr_payload wrote past its text");
    } else {
        check(n == -1, "qr_payload accepted what does not fit");
        // A failure may write the single NUL at the front and nothing else, so a text built in
        // place and then abandoned would be caught.
        if (cap > 0) check(out.data[0] == 0 && out.untouched(1, cap), "qr_payload left bytes after a failure");
        if (err_cap > 0) check(msg.terminated(), "qr_payload message not terminated");
    }
    // The JSON path and the specified builders are one piece of code.
    if (kind == 0 && rc == 1) {
        // At most 60 bytes each, so even if every character were escaped with a backslash the two
        // take 240 bytes, and the 1024-byte buffer is no reason for a refusal.
        const std::string ssid = in.ConsumeRandomLengthString(60), pw = in.ConsumeRandomLengthString(60);
        const char *sec = in.ConsumeBool() ? "wpa2" : "nopass";
        char direct[1024];
        std::string via;
        qr_err e2;
        const int a = qr_build_wifi(ssid.c_str(), pw.c_str(), sec, direct, sizeof direct);
        const int b = qr_payload_text("wifi", "{\"ssid\":" + js(ssid) + ",\"password\":" + js(pw) +
                                                  ",\"security\":" + js(sec) + "}", via, e2);
        // ssid and password as C strings and as JSON hold the same bytes only
        // when valid UTF-8 without NUL; then both agree.
        if (a == 0 && b == 1) check(via == direct, "Wi-Fi texts differ between the two paths");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Twelve values: 0 to 5 pick a builder, 6 to 8 an append routine and 9 to 11 the JSON path.
    // The tests run from the top down, so each callee gets an index in its own range.
    const int which = in.ConsumeIntegralInRange<int>(0, 11);
    if (which >= 9) payload_text(in);
    else if (which >= 6) append_routine(in, which - 6);
    else builder(in, which);
    return 0;
}
