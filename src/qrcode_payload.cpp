// qrcode_payload.cpp: payload texts (Wi-Fi, vCard 3.0, MeCard, e-mail, SMS,
// tel, geo, iCalendar event, EPC credit transfer): one builder per kind over a
// field record, the reentrant qr_payload_text / qr_payload over a JSON object,
// and the process-wide qr_build_* and qr_encode_* calls on the same builders.
// Builders append to a string they are given and report into a qr_err; they
// read no process-wide state. Only the qr_build_* and qr_encode_* calls set
// the last error, and the qr_encode_* calls hold qr_api_mutex for the call.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "qrcode_core.h"
#include "qrcode_internal.h"
#include "qrcode_payload.h"

#ifndef VQR_UID_DOMAIN
#error "VQR_UID_DOMAIN (the domain part of calendar event UIDs) must be set by the build"
#endif

namespace {

// Indexed by a 4-bit value for both the \xNN of messages and the %XX of addresses: byte 0xE9 gives
// HEX[14] and HEX[9], so "E9". The digits are upper case, and output follows this table directly.
constexpr char HEX[] = "0123456789ABCDEF";

// Bytes that the WIFI: format escapes with a backslash.
constexpr std::array<bool, 256> WIFI_SPECIAL = [] {
    std::array<bool, 256> t{};
    // The loop variable is an unsigned char so that it can index the table directly; put_escaped
    // and escape_field cast their bytes the same way, since a plain char may be negative for bytes
    // from 0x80 up.
    for (unsigned char c : {'"', ',', ':', ';', '\\'}) t[c] = true;
    return t;
}();

// Bytes that a MeCard value escapes: its separators and the escape itself.
constexpr std::array<bool, 256> MECARD_SPECIAL = [] {
    // Unlike the Wi-Fi table, this one leaves the double quote alone: a"b passes through unchanged
    // in a MeCard value, while a;b becomes a\;b.
    std::array<bool, 256> t{};
    for (unsigned char c : {',', ':', ';', '\\'}) t[c] = true;
    return t;
}();

// RFC 3986 unreserved characters: never percent-encoded.
constexpr std::array<bool, 256> UNRESERVED = [] {
    // Set by ASCII range rather than through isalnum, so the result does not depend on the locale.
    // Bytes from 0x80 up stay false, which means that each byte of a multi-byte UTF-8 character
    // becomes its own %XX.
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; c++) t[c] = true;
    for (int c = 'a'; c <= 'z'; c++) t[c] = true;
    for (int c = '0'; c <= '9'; c++) t[c] = true;
    for (unsigned char c : {'-', '.', '_', '~'}) t[c] = true;
    return t;
}();

// NULL and the empty string both count as absent here. view() is the companion for optional
// arguments: it turns NULL into an empty view, which the field records read as an absent field.
bool is_given(const char *s) { return s != nullptr && s[0] != 0; }
std::string_view view(const char *s) { return s == nullptr ? std::string_view() : std::string_view(s); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Changes ASCII letters alone and ignores the locale. UTF-8 bytes pass through unchanged, so
// callers can use it on text that has not been checked yet.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Equality that ignores ASCII case, as the Wi-Fi security words and the vCard types need it:
// "wpa2" matches "WPA2". The length test comes first because the loop indexes b with a's
// positions.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A value as messages quote it: at most 60 bytes (never half a UTF-8
// sequence), control bytes as \xNN, so a message stays one readable line.
std::string shown(std::string_view v) {
    // The cut is measured on the input, before control bytes grow to four characters each. A value
    // of 61 plain bytes is shown as its first 60 and "..."; the dots appear whenever something was
    // left out.
    const size_t n = qr_utf8_cut(v.data(), v.size(), 60);
    std::string s;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c < 0x20 || c == 0x7F) {
            s += "\\x";
            s += HEX[c >> 4];
            s += HEX[c & 15];
        } else {
            s += char(c);
        }
    }
    if (n < v.size()) s += "...";
    return s;
}

// Decodes the whole sequence instead of checking byte patterns alone, so that overlong forms,
// surrogates and values past U+10FFFF are refused as well. An empty view is valid.
bool valid_utf8(std::string_view v) {
    size_t i = 0;
    while (i < v.size()) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        int more;
        unsigned min;
        unsigned cp;
        if (c < 0x80) { i++; continue; }
        // The lead byte gives the number of continuation bytes, its own payload bits and the
        // smallest code point that needs this length. 0xC0 and 0xC1 are left out because they
        // could only start overlong forms. For E2 82 AC, cp goes from 2 to 130 to 8364, which is
        // U+20AC.
        if (c >= 0xC2 && c <= 0xDF) { more = 1; min = 0x80; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { more = 2; min = 0x800; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { more = 3; min = 0x10000; cp = c & 0x07; }
        else return false;
        // The sequence needs more + 1 bytes counting the lead byte, so a remainder of exactly
        // `more` is already too short. This test must precede the loop, which reads up to v[i +
        // more].
        if (v.size() - i <= size_t(more)) return false;
        for (int k = 1; k <= more; k++) {
            const unsigned char d = static_cast<unsigned char>(v[i + size_t(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // min catches overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused. The
        // other two tests reject values past U+10FFFF, which F4 90 80 80 would give, and the
        // surrogate range.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += size_t(more) + 1;
    }
    return true;
}

// Counts the bytes that are not continuation bytes, which equals the number of code points only
// when the text is valid UTF-8. build_epc therefore runs check_text on a field before it measures
// the field with this.
size_t utf8_chars(std::string_view v) {
    size_t n = 0;
    for (char c : v) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Text values of vCard, iCalendar and EPC: UTF-8 without control bytes other
// than tab and (where lines allows) line breaks, which have their own escape.
// Anything else would not survive a standard parser or a phone's charset guess.
int check_text(const char *stage, const char *field, std::string_view v, bool lines, qr_err &err) {
    // Control bytes are looked for before the UTF-8 check, so the message can name the exact byte.
    // With lines false, CR and LF are refused too; build_epc relies on that, because a line break
    // inside a field would shift the fields after it.
    for (char ch : v) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t' && !(lines && (c == '\r' || c == '\n'))) || c == 0x7F)
            return err.setf("%s: %s '%s' holds control byte 0x%02X", stage, field, shown(v).c_str(), c);
    }
    if (!valid_utf8(v)) return err.setf("%s: %s '%s' is not valid UTF-8", stage, field, shown(v).c_str());
    return 1;
}

// The TEXT escape of vCard 3.0 (RFC 2426) and iCalendar (RFC 5545): backslash,
// semicolon and comma get a backslash; CR, LF and CR LF each become \n, so a
// line break cannot end the property and forge another.
void put_text(std::string &o, std::string_view v) {
    for (size_t i = 0; i < v.size(); i++) {
        const char c = v[i];
        if (c == '\r' || c == '\n') {
            o += "\\n";
            // The LF of a CR LF pair is skipped here, so "a\r\nb" yields one escaped line break;
            // without this step it would yield two.
            if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n') i++;
            continue;
        }
        if (c == '\\' || c == ';' || c == ',') o += '\\';
        o += c;
    }
}

// Works byte by byte, which cannot split or alter a UTF-8 character: the bytes of a multi-byte
// character are all 0x80 or higher, and both tables mark ASCII bytes alone. The password a;b"
// becomes a\;b\" with the Wi-Fi table.
void put_escaped(std::string &o, std::string_view v, const std::array<bool, 256> &special) {
    for (char c : v) {
        if (special[static_cast<unsigned char>(c)]) o += '\\';
        o += c;
    }
}

void put_pct(std::string &o, std::string_view v, const char *keep) {
    for (char ch : v) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // strchr also matches the terminating NUL of keep, so a zero byte has to be ruled out
        // first; otherwise it would be copied raw instead of becoming %00. Everything else outside
        // UNRESERVED and keep is escaped: "a&b c" becomes a%26b%20c, with the space as %20 and not
        // as a plus sign.
        if (UNRESERVED[c] || (c != 0 && std::strchr(keep, c) != nullptr)) {
            o += char(c);
        } else {
            o += '%';
            o += HEX[c >> 4];
            o += HEX[c & 15];
        }
    }
}

// One iCalendar content line and its CR LF, folded (CR LF and a space) so that
// no physical line exceeds 75 octets, and never inside a UTF-8 sequence.
void put_folded(std::string &o, std::string_view line) {
    // The first physical line may use all 75 octets; later ones start with a space and have 74
    // left. A line of 160 ASCII bytes is written as pieces of 75, 74 and 11 bytes. The limit
    // counts bytes, not characters, and leaves out the CR LF.
    size_t room = 75;
    while (line.size() > room) {
        // n is the first byte of the next piece. If that byte is a UTF-8 continuation byte, the
        // cut moves back to the start of its character. A two-byte character at positions 74 and
        // 75 thus goes whole to the next line, and this piece has 74 bytes.
        size_t n = room;
        while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) n--;
        if (n == 0) n = room;  // checked text never gets here
        o.append(line.substr(0, n));
        o += "\r\n ";
        line.remove_prefix(n);
        room = 74;  // the leading space counts
    }
    o.append(line);
    o += "\r\n";
}

// Phone numbers of sms: and tel: keep +, digits and hyphens; the usual
// separators (spaces, dots, parentheses) and anything else are dropped. A
// number without any digit is refused: it would dial nothing.
int put_phone(const char *stage, const char *field, std::string_view v, std::string &o, qr_err &err) {
    // The digit test runs over the whole value before anything is appended, so a refused number
    // adds nothing of its own to o. The scheme that the caller wrote before the call stays there,
    // and the caller has to discard it.
    bool digit = false;
    for (char c : v) digit = digit || is_digit(c);
    if (!digit) return err.setf("%s: %s '%s' has no digit", stage, field, shown(v).c_str());
    // "+1 (555) 010-0199" comes out as +1555010-0199. A plus sign is kept wherever it stands, not
    // just in front, and letters are dropped without an error as long as some digit is present.
    for (char c : v)
        if (is_digit(c) || c == '+' || c == '-') o += c;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- field records
// What each builder takes. Views point into the caller's strings or the JSON
// parser's document; an empty view is an absent field.
namespace {

// The views own nothing: whoever fills the record must keep the strings or the parsed document
// alive until build_wifi has returned. The same holds for the other field records below.
struct qr_wifi_fields {
    std::string_view ssid, password, security;
    bool hidden = false;
    bool exact_security = false;  // WPA2 and WPA3 kept as such
};

struct qr_vcard_entry {
    std::string_view value;
    std::vector<std::string_view> types;
};

// `given` says that an address was supplied at all, apart from its contents: build_vcard writes
// the ADR line when it is set, even if some or all of the seven parts are empty.
struct qr_vcard_address {
    bool given = false;
    std::string_view po_box, extended, street, city, region, postcode, country;
    std::vector<std::string_view> types;
};

struct qr_vcard_fields {
    std::string_view name;  // FN; also N (split at its first space) unless explicit_n
    std::string_view family, given, additional, prefix, suffix;
    // Set when any of the five name parts is present, even as an empty string. build_vcard then
    // writes N from the parts and does not split `name`, which still supplies FN.
    bool explicit_n = false;
    std::vector<qr_vcard_entry> phones, emails;
    std::string_view org, title, url, note;
    qr_vcard_address address;
};

struct qr_mecard_fields {
    std::string_view name, reading, note, birthday, address, url, nickname;
    std::vector<std::string_view> phones, emails;
};

struct qr_email_fields {
    std::string_view to, subject, body;
};

struct qr_sms_fields {
    std::string_view phone, text;
};

struct qr_geo_fields {
    // The latitude and longitude have no presence flag here. qr_payload_text tracks with its own
    // variables whether both were given, since 0 is a valid coordinate and cannot stand for
    // "absent".
    double lat = 0, lon = 0, altitude = 0;
    bool has_altitude = false;
};

struct qr_event_fields {
    std::string_view title, start, end, location, description;
    bool all_day = false;
};

struct qr_epc_fields {
    std::string_view name, iban, bic, purpose, reference, text, information;
    // Held as whole cents so that no binary fraction reaches the text: 1250 is written as
    // EUR12.50. read_amount enforces the upper limit; build_epc itself checks just that the value
    // is above 0.
    long long amount_cents = 0;  // 0: no amount
};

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

// Returns 1 when all of src was written and 0 when room ran out; after a 0, *pos stands behind the
// characters already written. No NUL is added. keep may be NULL, and no test for a zero byte is
// needed here because the loop ends at the NUL of src.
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

// The plain counterpart of escape_field: it keeps the same last byte free for a NUL, does not
// write it, and also cuts silently. The cut falls at a byte, so it can land inside a UTF-8
// character.
void copy_field(const char *src, char *out, int cap, int *pos) {
    if (src == nullptr) return;
    for (const char *p = src; *p; p++) {
        if (*pos >= cap - 1) return;
        out[(*pos)++] = *p;
    }
}

// ---------------------------------------------------------------- dates and times
namespace {

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar (H. Hinnant).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day is the last day of its year and January and
    // February belong to the year before. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy
    // 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division in C++ truncates towards zero, so negative years are moved down by 399 first to get
    // a floor. An era is 400 years or 146097 days, and yoe then lies in 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

// The inverse of days_from_civil, used after an offset has moved a time into another day. For z =
// 0 it finds era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 +
// 1600 + 1 = 1970.
void civil_from_days(long long z, int &y, int &m, int &d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The three corrections remove the leap days that doe has accumulated, so that dividing by 365
    // gives the year within the era. The last term matters for the final day of an era, which
    // would otherwise count as the start of a 401st year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, which is why values below 10 gain 3 and the others lose 9.
    // When the result is January or February, the calendar year is one higher than the March-based
    // one.
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// m must lie in 1..12, as it indexes the table without a check. The range tests in qr_parse_when
// keep to this by testing the month before they ask for its length.
int days_in_month(int y, int m) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

constexpr const char *WHEN_FORMS =
    "is not YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM";

}  // namespace

// Reads src in two stages: first the shape, moving i through the text, then the ranges of the
// numbers. Returns 0, or -1 with `why` as a phrase that fits after the quoted value. On failure w
// can be partly set, its kind for example, and must not be used.
int qr_parse_when(std::string_view src, qr_when &w, std::string &why) {
    w = qr_when{};
    size_t i = 0;
    // Reads exactly n digits and leaves i behind them. It returns false on a missing or different
    // character; i may then have moved, which does no harm because every caller gives up at once.
    auto num = [&](int n, int &v) {
        v = 0;
        for (int k = 0; k < n; k++, i++) {
            if (i >= src.size() || !is_digit(src[i])) return false;
            v = v * 10 + (src[i] - '0');
        }
        return true;
    };
    auto take = [&](char c) {
        if (i < src.size() && src[i] == c) {
            i++;
            return true;
        }
        return false;
    };
    auto form = [&] {
        why = WHEN_FORMS;
        return -1;
    };
    // The extended form (hyphens, colons) or the basic one (digits only), not
    // a mix of the two, as ISO 8601 has it.
    int y, mo, d;
    if (!num(4, y)) return form();
    // The first hyphen decides the form for the whole value. "2024-01-31T09:30" and
    // "20240131T0930" both pass, while "2024-01-31T0930" fails because the extended form demands
    // the colon between hours and minutes.
    const bool extended = take('-');
    if (!num(2, mo) || (extended && !take('-')) || !num(2, d)) return form();
    w.kind = QR_WHEN_DATE;
    int h = 0, mi = 0, s = 0, off_min = 0;
    if (i < src.size()) {
        if (!take('T') && !take('t')) return form();
        if (!num(2, h) || (extended && !take(':')) || !num(2, mi)) return form();
        // Seconds are optional, so the next character decides: a colon announces them in the
        // extended form, a digit in the basic one. Anything else is left for the zone test, and
        // the comparison of i with the length later refuses what remains.
        if (i < src.size() && (extended ? src[i] == ':' : is_digit(src[i]))) {
            if (extended) i++;
            if (!num(2, s)) return form();
            // Fractions of a second have no place in iCalendar: dropped.
            if (take('.')) {
                if (i >= src.size() || !is_digit(src[i])) return form();
                while (i < src.size() && is_digit(src[i])) i++;
            }
        }
        w.kind = QR_WHEN_FLOATING;
        if (take('Z') || take('z')) {
            w.kind = QR_WHEN_UTC;
        } else if (i < src.size() && (src[i] == '+' || src[i] == '-')) {
            const int sign = src[i++] == '-' ? -1 : 1;
            int oh, om = 0;
            if (!num(2, oh)) return form();
            // Offset minutes may be missing: +05 is accepted in both forms. If anything follows
            // the hours it must be the minutes, written +05:30 in the extended form and +0530 in
            // the basic one.
            if (i < src.size() && (!(extended ? take(':') : true) || !num(2, om))) return form();
            if (oh > 23 || om > 59) {
                why = "has an offset out of range (hours 00-23, minutes 00-59)";
                return -1;
            }
            // Kept signed, in minutes east of UTC: -03:30 gives -210. The sign covers hours and
            // minutes together, and an offset of zero gives the kind UTC without any conversion
            // below.
            off_min = sign * (oh * 60 + om);
            w.kind = QR_WHEN_UTC;
        }
        if (i != src.size()) return form();
    }
    // The tests run from year to second, and the order matters: the day test calls days_in_month,
    // which needs a month already known to be in 1..12. The last branch empties `why`, so old text
    // from the caller is not taken for an error.
    char detail[96];
    if (y < 1) why = "has year 0000 (0001-9999)";
    else if (mo < 1 || mo > 12)
        std::snprintf(detail, sizeof detail, "has month %02d (01-12)", mo), why = detail;
    else if (d < 1 || d > days_in_month(y, mo))
        std::snprintf(detail, sizeof detail, "has day %02d (%04d-%02d has 01-%02d)", d, y,
                      mo, days_in_month(y, mo)),
            why = detail;
    else if (h > 23)
        std::snprintf(detail, sizeof detail, "has hour %02d (00-23)", h), why = detail;
    else if (mi > 59)
        std::snprintf(detail, sizeof detail, "has minute %02d (00-59)", mi), why = detail;
    else if (s > 59)
        std::snprintf(detail, sizeof detail, "has second %02d (00-59)", s), why = detail;
    else why.clear();
    if (!why.empty()) return -1;

    w.year = y, w.month = mo, w.day = d, w.hour = h, w.minute = mi, w.second = s;
    // The local date keeps the day as it was written, while year, month and day may move below.
    // build_event needs it for all-day events, where the converted date could be the day before or
    // after.
    w.local_year = y, w.local_month = mo, w.local_day = d;
    if (off_min != 0) {
        // Local time minus the offset is UTC; the date may move across a day,
        // a month or a year.
        const long long t =
            days_from_civil(y, unsigned(mo), unsigned(d)) * 1440 + h * 60 + mi - off_min;
        // The remainder is negative for times before 1970, so it is brought into 0..1439 with one
        // day taken off. A t of -30 becomes day -1 and minute 1410, which is 1969-12-31 at 23:30.
        // Seconds take no part, since offsets are whole minutes.
        long long days = t / 1440, mins = t % 1440;
        if (mins < 0) mins += 1440, days -= 1;
        civil_from_days(days, w.year, w.month, w.day);
        w.hour = int(mins / 60);
        w.minute = int(mins % 60);
        // Only an offset can cause this, as the written year has already passed its range:
        // 0001-01-01T00:00+01:00 would land in year 0. Four digits must be enough for the stamp.
        if (w.year < 1 || w.year > 9999) {
            why = "falls outside the years 0001-9999 in UTC";
            return -1;
        }
    }
    return 0;
}

// The longest form, 20240131T093000Z, has 16 characters, so 17 bytes hold it with its NUL. A date
// takes 8 characters, and a floating time omits the Z. w should come from a successful parse,
// which keeps every part within its printed width.
void qr_when_stamp(const qr_when &w, char out[17]) {
    if (w.kind == QR_WHEN_DATE) {
        std::snprintf(out, 17, "%04d%02d%02d", w.year, w.month, w.day);
        return;
    }
    std::snprintf(out, 17, "%04d%02d%02dT%02d%02d%02d%s", w.year, w.month, w.day, w.hour, w.minute,
                  w.second, w.kind == QR_WHEN_UTC ? "Z" : "");
}

// A C-string front for the parser and the stamp. out needs room for 17 bytes whatever the form of
// the input. On -1 nothing has been written to out, and the reason for the refusal is dropped.
int ical_stamp(const char *src, char *out) {
    if (src == nullptr || out == nullptr) return -1;
    qr_when w;
    std::string why;
    if (qr_parse_when(src, w, why) != 0) return -1;
    qr_when_stamp(w, out);
    return 0;
}

// ---------------------------------------------------------------- builders
namespace {

constexpr const char *SECURITY_WORDS = "WPA, WPA2, WPA3, SAE, WEP or nopass";

int build_wifi(const qr_wifi_fields &f, std::string &o, const char *stage, qr_err &err) {
    if (f.ssid.empty()) return err.setf("%s: ssid is empty", stage);
    // WPA2 and WPA3 are written as WPA, which every reader takes for the WPA
    // family, unless the exact word is asked for.
    struct word { const char *in, *usual, *exact; };
    static constexpr word WORDS[] = {
        {"WPA", "WPA", "WPA"},  {"WPA2", "WPA", "WPA2"}, {"WPA3", "WPA", "WPA3"},
        {"SAE", "SAE", "SAE"},  {"WEP", "WEP", "WEP"},   {"nopass", "nopass", "nopass"},
    };
    // WPA stands when no security word is given. Given words match without regard to case and are
    // written in the table's spelling: "wpa2" becomes WPA, or WPA2 with exact_security, and
    // "NOPASS" becomes nopass.
    const char *type = "WPA";
    if (!f.security.empty()) {
        type = nullptr;
        for (const word &w : WORDS)
            if (same_word(f.security, w.in)) type = f.exact_security ? w.exact : w.usual;
        if (type == nullptr)
            return err.setf("%s: security '%s' is not one of %s", stage, shown(f.security).c_str(),
                            SECURITY_WORDS);
    }
    o += "WIFI:T:";
    o += type;
    o += ";S:";
    put_escaped(o, f.ssid, WIFI_SPECIAL);
    if (!f.password.empty()) {
        o += ";P:";
        put_escaped(o, f.password, WIFI_SPECIAL);
    }
    if (f.hidden) o += ";H:true";
    // One semicolon ends the last field and the second ends the whole record. Since put_escaped
    // puts a backslash before semicolons in values, this pair cannot be imitated by an SSID or
    // password.
    o += ";;";
    return 1;
}

constexpr const char *TEL_TYPES[] = {"home", "msg", "work", "pref", "voice", "fax", "cell",
                                     "video", "pager", "bbs", "modem", "car", "isdn", "pcs"};
constexpr const char *EMAIL_TYPES[] = {"internet", "x400", "pref", "home", "work"};
constexpr const char *ADR_TYPES[] = {"dom", "intl", "postal", "parcel", "home", "work", "pref"};

template <size_t N>
int put_types(const char *stage, const char *field, const std::vector<std::string_view> &types,
              const char *const (&allowed)[N], std::string &o, qr_err &err) {
    // Types are written upper-cased in the order given: home and cell produce ;TYPE=HOME,CELL.
    // Each is compared with the allowed list first, so separators or line breaks cannot get into
    // the property through a type. An empty list writes nothing, and an error can leave earlier
    // types in o.
    for (size_t t = 0; t < types.size(); t++) {
        bool ok = false;
        for (const char *a : allowed) ok = ok || same_word(types[t], a);
        if (!ok) {
            std::string list;
            for (const char *a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
            return err.setf("%s: %s type '%s' is not one of %s", stage, field,
                            shown(types[t]).c_str(), list.c_str());
        }
        o += t == 0 ? ";TYPE=" : ",";
        for (char c : types[t]) o += upper(c);
    }
    return 1;
}

int build_vcard(const qr_vcard_fields &f, std::string &o, const char *stage, qr_err &err) {
    struct named { const char *field; std::string_view v; };
    const named texts[] = {{"name", f.name},     {"family", f.family}, {"given", f.given},
                           {"additional", f.additional}, {"prefix", f.prefix},
                           {"suffix", f.suffix}, {"org", f.org},       {"title", f.title},
                           {"url", f.url},       {"note", f.note},     {"address street", f.address.street},
                           {"address po-box", f.address.po_box},
                           {"address extended", f.address.extended},
                           {"address city", f.address.city}, {"address region", f.address.region},
                           {"address postcode", f.address.postcode},
                           {"address country", f.address.country}};
    // All values are checked before the first byte is appended. Types are checked later, while
    // their lines are being written, so a failure there leaves a partial card in o; callers must
    // use o only when the result is 1.
    for (const named &t : texts)
        if (check_text(stage, t.field, t.v, true, err) < 0) return -1;
    for (const qr_vcard_entry &e : f.phones)
        if (check_text(stage, "phone", e.value, true, err) < 0) return -1;
    for (const qr_vcard_entry &e : f.emails)
        if (check_text(stage, "email", e.value, true, err) < 0) return -1;

    o += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:";
    if (f.explicit_n) {
        const std::string_view parts[] = {f.family, f.given, f.additional, f.prefix, f.suffix};
        for (size_t p = 0; p < 5; p++) {
            if (p) o += ';';
            put_text(o, parts[p]);
        }
    } else {
        // Split at the first space (not a leading one): given name before it,
        // family name after; each part at most 250 bytes, cut at a character.
        constexpr size_t PART_MAX = 250;
        // "Ann Lee Smith" is split into the given name Ann and the family name "Lee Smith", and N
        // becomes Lee Smith;Ann;;; with the family name first. The parts are cut before they are
        // escaped, so a cut cannot leave half an escape.
        const size_t space = f.name.find(' ');
        if (space != std::string_view::npos && space != 0) {
            const std::string_view given = f.name.substr(0, space);
            const std::string_view family = f.name.substr(space + 1);
            put_text(o, family.substr(0, qr_utf8_cut(family.data(), family.size(), PART_MAX)));
            o += ';';
            put_text(o, given.substr(0, qr_utf8_cut(given.data(), given.size(), PART_MAX)));
        } else {
            put_text(o, f.name);
        }
        o += ";;;";
    }
    o += "\r\nFN:";
    put_text(o, f.name);
    o += "\r\n";
    for (const qr_vcard_entry &e : f.phones) {
        o += "TEL";
        if (put_types(stage, "phone", e.types, TEL_TYPES, o, err) < 0) return -1;
        o += ':';
        put_text(o, e.value);
        o += "\r\n";
    }
    for (const qr_vcard_entry &e : f.emails) {
        o += "EMAIL";
        if (put_types(stage, "email", e.types, EMAIL_TYPES, o, err) < 0) return -1;
        o += ':';
        put_text(o, e.value);
        o += "\r\n";
    }
    if (!f.org.empty()) {
        o += "ORG:";
        put_text(o, f.org);
        o += "\r\n";
    }
    if (!f.title.empty()) {
        o += "TITLE:";
        put_text(o, f.title);
        o += "\r\n";
    }
    if (f.address.given) {
        o += "ADR";
        if (put_types(stage, "address", f.address.types, ADR_TYPES, o, err) < 0) return -1;
        o += ':';
        // The order of the seven parts is fixed by the format, and empty ones keep their
        // separators, because readers tell the parts apart by position. A street alone gives
        // ;;Main St 1;;;; after the colon.
        const std::string_view parts[] = {f.address.po_box, f.address.extended, f.address.street,
                                          f.address.city,   f.address.region,   f.address.postcode,
                                          f.address.country};
        for (size_t p = 0; p < 7; p++) {
            if (p) o += ';';
            put_text(o, parts[p]);
        }
        o += "\r\n";
    }
    if (!f.url.empty()) {
        o += "URL:";
        put_text(o, f.url);
        o += "\r\n";
    }
    if (!f.note.empty()) {
        o += "NOTE:";
        put_text(o, f.note);
        o += "\r\n";
    }
    o += "END:VCARD\r\n";
    return 1;
}

// Builds the fields in a fixed order and drops the empty ones; only the name is required. A bad
// birthday is found after earlier fields were appended, so o holds a partial record on failure.
int build_mecard(const qr_mecard_fields &f, std::string &o, const char *stage, qr_err &err) {
    if (f.name.empty()) return err.setf("%s: name is empty", stage);
    o += "MECARD:N:";
    put_escaped(o, f.name, MECARD_SPECIAL);
    o += ';';
    auto field = [&](const char *key, std::string_view v) {
        if (v.empty()) return;
        o += key;
        o += ':';
        put_escaped(o, v, MECARD_SPECIAL);
        o += ';';
    };
    field("SOUND", f.reading);
    for (std::string_view p : f.phones) field("TEL", p);
    for (std::string_view e : f.emails) field("EMAIL", e);
    field("NOTE", f.note);
    if (!f.birthday.empty()) {
        qr_when w;
        std::string why;
        // A full timestamp parses but is refused here by its kind, because a birthday has no time.
        // 1990-01-31 and 19900131 are both accepted and both written as 19900131.
        if (qr_parse_when(f.birthday, w, why) != 0 || w.kind != QR_WHEN_DATE)
            return err.setf("%s: birthday '%s' is not a date YYYY-MM-DD", stage,
                            shown(f.birthday).c_str());
        char stamp[17];
        qr_when_stamp(w, stamp);
        field("BDAY", stamp);
    }
    field("ADR", f.address);
    field("URL", f.url);
    field("NICKNAME", f.nickname);
    o += ';';
    return 1;
}

int build_email(const qr_email_fields &f, std::string &o, const char *stage, qr_err &err) {
    if (f.to.empty()) return err.setf("%s: to is empty", stage);
    o += "mailto:";
    put_pct(o, f.to, "@:/");
    if (!f.subject.empty()) {
        o += "?subject=";
        put_pct(o, f.subject, "-_.~");
    }
    if (!f.body.empty()) {
        // The first parameter present takes the question mark and the next one the ampersand. An
        // ampersand or question mark inside subject or body has become %26 or %3F, so it cannot
        // start a parameter of its own.
        o += f.subject.empty() ? "?body=" : "&body=";
        put_pct(o, f.body, "-_.~");
    }
    return 1;
}

int build_sms(const qr_sms_fields &f, std::string &o, const char *stage, qr_err &err) {
    o += "smsto:";
    if (put_phone(stage, "phone", f.phone, o, err) < 0) return -1;
    if (!f.text.empty()) {
        o += ':';
        // The message text goes in raw, without escapes or a UTF-8 check. It is the last part, so
        // a colon inside it comes after the separator that ends the number.
        o.append(f.text);
    }
    return 1;
}

int build_tel(std::string_view number, std::string &o, const char *stage, qr_err &err) {
    o += "tel:";
    return put_phone(stage, "number", number, o, err);
}

// The ranges are tested before printing, which also bounds the length of the text: the longest
// pair, geo:-90.000000,-180.000000, takes 26 characters. Coordinates keep six decimals, zeros
// included, unlike the altitude.
int build_geo(const qr_geo_fields &f, std::string &o, const char *stage, qr_err &err) {
    // Written so that NaN fails too: every comparison with NaN is false.
    if (!(f.lat >= -90.0 && f.lat <= 90.0))
        return err.setf("%s: lat %g out of range (-90 to 90)", stage, f.lat);
    if (!(f.lon >= -180.0 && f.lon <= 180.0))
        return err.setf("%s: lon %g out of range (-180 to 180)", stage, f.lon);
    char text[96];
    std::snprintf(text, sizeof text, "geo:%.6f,%.6f", f.lat, f.lon);
    o += text;
    if (f.has_altitude) {
        if (!(std::fabs(f.altitude) <= 1e7))
            return err.setf("%s: altitude %g out of range (-1e7 to 1e7 metres)", stage, f.altitude);
        // Metres to the millimetre, without trailing zeros: 330 stays 330.
        std::snprintf(text, sizeof text, ",%.3f", f.altitude);
        // The zeros are stripped after the decimal point alone, because the loop stops at the
        // point itself: ",330.000" becomes ",330." and then ",330". A value such as -0.0001 rounds
        // to ",-0.000" and is reduced to ",-0", which the last test turns into ",0".
        std::string alt = text;
        while (alt.back() == '0') alt.pop_back();
        if (alt.back() == '.') alt.pop_back();
        if (alt == ",-0") alt = ",0";
        o += alt;
    }
    return 1;
}

int parse_when_field(const char *stage, const char *field, std::string_view v, qr_when &w,
                     qr_err &err) {
    std::string why;
    if (qr_parse_when(v, w, why) == 0) return 1;
    // The older message stays in front: hosts match on it.
    return err.setf("%s: bad %s timestamp (need ISO 8601): '%s' %s", stage, field,
                    shown(v).c_str(), why.c_str());
}

// Seconds since 1970 on the value's own clock. Keys can be compared when both values are UTC, both
// floating or both dates; build_event checks this before it uses them.
long long when_key(const qr_when &w) {
    return days_from_civil(w.year, unsigned(w.month), unsigned(w.day)) * 86400 + w.hour * 3600 +
           w.minute * 60 + w.second;
}

// clock: the instant that DTSTAMP and the UID name; NULL reads the clock.
int build_event(const qr_event_fields &f, std::string &o, const char *stage, qr_err &err,
                const std::time_t *clock = nullptr) {
    qr_when start, end;
    if (parse_when_field(stage, "start", f.start, start, err) < 0) return -1;
    const bool has_end = !f.end.empty();
    if (has_end && parse_when_field(stage, "end", f.end, end, err) < 0) return -1;
    // Without this, an all-day event starting at 2024-01-01T00:30+01:00 would be dated 20231231,
    // its day in UTC. Rebuilding start and end as dates also lets a date be paired with a
    // date-time when all_day is set.
    if (f.all_day) {
        // The calendar date as written, before any conversion to UTC.
        start = qr_when{QR_WHEN_DATE, start.local_year, start.local_month, start.local_day};
        if (has_end) end = qr_when{QR_WHEN_DATE, end.local_year, end.local_month, end.local_day};
    }
    if (has_end) {
        const bool start_date = start.kind == QR_WHEN_DATE, end_date = end.kind == QR_WHEN_DATE;
        if (start_date != end_date)
            return err.setf("%s: end '%s' is a %s but start '%s' is a %s (give both the same form)",
                            stage, shown(f.end).c_str(), end_date ? "date" : "date-time",
                            shown(f.start).c_str(), start_date ? "date" : "date-time");
        // A floating time and a UTC one cannot be ordered without a zone.
        if ((start.kind == QR_WHEN_FLOATING) == (end.kind == QR_WHEN_FLOATING) &&
            when_key(end) < when_key(start))
            return err.setf("%s: end '%s' is before start '%s'", stage, shown(f.end).c_str(),
                            shown(f.start).c_str());
    }
    struct named { const char *field; std::string_view v; };
    // The texts are checked before anything is appended. Line breaks are allowed because put_text
    // turns them into escapes, and put_folded relies on the valid UTF-8 established here to find
    // its cuts.
    for (const named &t : {named{"title", f.title}, named{"location", f.location},
                           named{"description", f.description}})
        if (check_text(stage, t.field, t.v, true, err) < 0) return -1;

    char start_stamp[17], end_stamp[17];
    qr_when_stamp(start, start_stamp);
    if (has_end) qr_when_stamp(end, end_stamp);

    // One clock reading for both DTSTAMP and the UID, so they name the same instant.
    const std::time_t now = clock != nullptr ? *clock : std::time(nullptr);
    // gmtime_r fills the caller's own struct, so concurrent calls do not share a result as they
    // would with gmtime. A time of -1 is the failure value of std::time and is refused, also when
    // it comes from `clock`.
    std::tm utc{};
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr)
        return err.setf("%s: cannot read the clock", stage);
    char line[160];
    o += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Veltrana//veltrana-qrcode 2.0//EN\r\n"
         "CALSCALE:GREGORIAN\r\nBEGIN:VEVENT\r\n";
    std::snprintf(line, sizeof line, "UID:veltrana-qrcode-%s-%lu@%s", start_stamp,
                  static_cast<unsigned long>(now), VQR_UID_DOMAIN);
    put_folded(o, line);
    std::snprintf(line, sizeof line, "DTSTAMP:%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    put_folded(o, line);
    // Both DTSTART and DTEND use this one parameter, which is right because start and end have
    // been required to be both dates or both date-times. Without a parameter the property is read
    // as a date-time.
    const char *value_date = start.kind == QR_WHEN_DATE ? ";VALUE=DATE" : "";
    std::snprintf(line, sizeof line, "DTSTART%s:%s", value_date, start_stamp);
    put_folded(o, line);
    if (has_end) {
        std::snprintf(line, sizeof line, "DTEND%s:%s", value_date, end_stamp);
        put_folded(o, line);
    }
    std::string text;
    // Joins name and escaped value first and folds afterwards, since the 75 octets include the
    // name and the added backslashes. The buffer `text` is shared between calls and is overwritten
    // by the assignment at the start of each.
    auto property = [&](const char *name, std::string_view v) {
        text = name;
        put_text(text, v);
        put_folded(o, text);
    };
    property("SUMMARY:", f.title);
    if (!f.location.empty()) property("LOCATION:", f.location);
    if (!f.description.empty()) property("DESCRIPTION:", f.description);
    o += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return 1;
}

// ISO 13616: the first four characters moved to the end, letters as 10..35,
// the whole number mod 97 is 1.
bool iban_checksum_ok(std::string_view iban) {
    // Keeps just the remainder, so a number of up to 34 characters never has to be held whole. A
    // digit shifts by 10 and a letter by 100, as it stands for two digits: with rem 5, the letter
    // B (11) gives 511 mod 97 = 26. The caller must pass upper-case letters and digits, and not an
    // empty view.
    int rem = 0;
    for (size_t k = 0; k < iban.size(); k++) {
        // Starting at index 4 and wrapping around reads the country code and check digits last
        // without building a rotated copy. For 22 characters, k = 18 is the first to wrap and
        // reads index 0.
        const char c = iban[(k + 4) % iban.size()];
        if (is_digit(c)) {
            rem = (rem * 10 + (c - '0')) % 97;
        } else {
            const int v = c - 'A' + 10;
            rem = (rem * 100 + v) % 97;
        }
    }
    return rem == 1;
}

// Letters upper-cased and spaces dropped, as IBANs and BICs are printed in groups.
std::string compact_upper(std::string_view v) {
    std::string s;
    for (char c : v)
        if (c != ' ') s += upper(c);
    return s;
}

int build_epc(const qr_epc_fields &f, std::string &o, const char *stage, qr_err &err) {
    struct named { const char *field; std::string_view v; size_t max_chars; };
    const named texts[] = {{"name", f.name, 70},
                           {"reference", f.reference, 35},
                           {"text", f.text, 140},
                           {"information", f.information, 70}};
    // Limits are in characters, not bytes, so 70 accented letters fit a name although they take
    // 140 bytes. The limit on the total further down is in bytes, so a payload can pass here and
    // still be too long.
    for (const named &t : texts) {
        if (check_text(stage, t.field, t.v, false, err) < 0) return -1;
        if (utf8_chars(t.v) > t.max_chars)
            return err.setf("%s: %s '%s' is longer than %zu characters", stage, t.field,
                            shown(t.v).c_str(), t.max_chars);
    }
    if (f.name.empty()) return err.setf("%s: name is empty", stage);

    // The compacted form is what gets checked and written, while messages quote the input as it
    // was typed. The form test must come before the checksum, which takes every character that is
    // not a digit for an upper-case letter.
    const std::string iban = compact_upper(f.iban);
    bool iban_form = iban.size() >= 15 && iban.size() <= 34 && is_alpha(iban[0]) &&
                     is_alpha(iban[1]) && is_digit(iban[2]) && is_digit(iban[3]);
    for (char c : iban) iban_form = iban_form && (is_digit(c) || (c >= 'A' && c <= 'Z'));
    if (!iban_form)
        return err.setf("%s: iban '%s' is not an IBAN (2 letters, 2 check digits, 11 to 30 letters or digits)",
                        stage, shown(f.iban).c_str());
    if (!iban_checksum_ok(iban))
        return err.setf("%s: iban '%s' fails its check digits", stage, shown(f.iban).c_str());

    const std::string bic = compact_upper(f.bic);
    if (!bic.empty()) {
        bool ok = bic.size() == 8 || bic.size() == 11;
        for (size_t k = 0; k < bic.size() && ok; k++)
            ok = k < 6 ? (bic[k] >= 'A' && bic[k] <= 'Z') : (is_digit(bic[k]) || (bic[k] >= 'A' && bic[k] <= 'Z'));
        if (!ok)
            return err.setf("%s: bic '%s' is not a BIC (4 + 2 letters, then 2 or 5 letters or digits)",
                            stage, shown(f.bic).c_str());
    }

    std::string amount;
    // The remainder is padded to two digits, so 1250 cents give EUR12.50 and 5 cents give EUR0.05.
    // With 0 the string stays empty and its line is left blank or dropped.
    if (f.amount_cents > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "EUR%lld.%02lld", f.amount_cents / 100, f.amount_cents % 100);
        amount = text;
    }
    const std::string purpose = compact_upper(f.purpose);
    if (!purpose.empty()) {
        bool ok = purpose.size() == 4;
        for (char c : purpose) ok = ok && (is_alpha(c) || is_digit(c));
        if (!ok) return err.setf("%s: purpose '%s' is not a 4-character code", stage, shown(f.purpose).c_str());
    }
    if (!f.reference.empty() && !f.text.empty())
        return err.setf("%s: reference '%s' and text '%s' exclude each other (give one)", stage,
                        shown(f.reference).c_str(), shown(f.text).c_str());

    // Service tag, version 002 (BIC optional), character set 1 (UTF-8),
    // identification, then the fields in their fixed order; trailing empty
    // lines are left out.
    const std::string_view lines[] = {"BCD", "002", "1", "SCT", bic, f.name, iban, amount,
                                      purpose, f.reference, f.text, f.information};
    // Index 11 is the last entry of lines. The loop needs no lower bound, since the first four
    // entries are never empty. Empty lines in the middle remain, because a reader finds fields by
    // line position: with an amount but nothing after it, last is 7 and an absent BIC still has
    // its blank line.
    size_t last = 11;
    while (lines[last].empty()) last--;
    // The length is measured from here so that text already in o does not count towards the 331
    // bytes. The check comes after the append, so on failure o holds the text that was refused.
    const size_t start = o.size();
    for (size_t k = 0; k <= last; k++) {
        if (k) o += '\n';
        o.append(lines[k]);
    }
    if (o.size() - start > 331)
        return err.setf("%s: payload of %zu bytes is longer than the 331 an EPC code may hold", stage,
                        o.size() - start);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- JSON fields
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// The members of one JSON object, checked against a kind's field names; the
// readers below take them by name and report in the kind's words.
struct json_fields {
    // stage, err and the members are all borrowed: the strings belong to the parser's document,
    // which must outlive this record and the views taken from it. One record serves one object;
    // nested objects get a record of their own, since open() adds to members without clearing
    // them.
    const char *stage;
    qr_err &err;
    std::vector<std::pair<std::string_view, element>> members;
    std::string composed;  // a text made from several fields (vCard's formatted name)

    // Refuses unknown names and repeated ones, so a misspelled option is reported and not ignored,
    // and find() never has to choose between two values. Must succeed before the readers are used,
    // as they look in members and not in the JSON.
    int open(element root, std::initializer_list<const char *> names) {
        object obj;
        if (root.get_object().get(obj) != simdjson::SUCCESS)
            return err.setf("%s: fields must be a JSON object", stage);
        for (auto [key, value] : obj) {
            bool known = false;
            for (const char *n : names) known = known || key == n;
            if (!known) {
                std::string list;
                for (const char *n : names) list += (list.empty() ? "" : ", ") + std::string(n);
                return err.setf("%s: unknown field '%s' (use %s)", stage, shown(key).c_str(), list.c_str());
            }
            for (const auto &m : members)
                if (m.first == key) return err.setf("%s: field '%s' given twice", stage, shown(key).c_str());
            members.emplace_back(key, value);
        }
        return 1;
    }
    const element *find(const char *name) const {
        for (const auto &m : members)
            if (m.first == name) return &m.second;
        return nullptr;
    }
    int string_of(const char *field, element e, std::string_view &out) {
        if (e.get_string().get(out) != simdjson::SUCCESS)
            return err.setf("%s: field '%s' must be a string", stage, field);
        if (out.find('\0') != std::string_view::npos)
            return err.setf("%s: field '%s' holds a NUL byte", stage, field);
        return 1;
    }
    // A string field; absent leaves out empty.
    int text(const char *name, std::string_view &out) {
        // Absence is success and leaves out untouched, so the record's initial value serves as the
        // default. An empty string is accepted too and looks the same as an absent field; callers
        // that must tell them apart ask find().
        const element *e = find(name);
        return e == nullptr ? 1 : string_of(name, *e, out);
    }
    int required(const char *name, std::string_view &out) {
        if (find(name) == nullptr) return err.setf("%s: field '%s' is missing", stage, name);
        return text(name, out);
    }
    int flag(const char *name, bool &out) {
        const element *e = find(name);
        if (e != nullptr && e->get_bool().get(out) != simdjson::SUCCESS)
            return err.setf("%s: field '%s' must be true or false", stage, name);
        return 1;
    }
    // A number, or a string holding one (as forms often send them).
    int number(const char *name, double &out, bool &given) {
        const element *e = find(name);
        given = e != nullptr;
        if (e == nullptr) return 1;
        // JSON integers are accepted as well as fractions. The string route needs the size limit
        // because strtod wants a NUL-terminated buffer, and 63 characters plus the NUL fill buf.
        if (e->get_double().get(out) == simdjson::SUCCESS) return 1;
        std::string_view s;
        if (e->get_string().get(s) == simdjson::SUCCESS && !s.empty() && s.size() < 64) {
            char buf[64];
            std::memcpy(buf, s.data(), s.size());
            buf[s.size()] = 0;
            char *end = nullptr;
            out = std::strtod(buf, &end);
            // The whole string must be consumed, so "12abc" is refused. strtod skips leading white
            // space by itself, hence the separate test of the first character; trailing space
            // already fails the comparison with end.
            if (end == buf + s.size() && !std::isspace(static_cast<unsigned char>(buf[0]))) return 1;
        }
        return err.setf("%s: field '%s' must be a number", stage, name);
    }
    // A string or an array of strings.
    int words(const char *field, element e, std::vector<std::string_view> &out) {
        std::string_view one;
        if (e.get_string().get(one) == simdjson::SUCCESS) {
            out.push_back(one);
            return 1;
        }
        simdjson::dom::array arr;
        if (e.get_array().get(arr) != simdjson::SUCCESS)
            return err.setf("%s: field '%s' must be a string or an array of strings", stage, field);
        for (element item : arr) {
            if (string_of(field, item, one) < 0) return -1;
            out.push_back(one);
        }
        return 1;
    }
};


int read_wifi(json_fields &j, qr_wifi_fields &f) {
    if (j.text("ssid", f.ssid) < 0 || j.text("password", f.password) < 0 ||
        j.text("security", f.security) < 0 || j.flag("hidden", f.hidden) < 0 ||
        j.flag("exact-security", f.exact_security) < 0)
        return -1;
    return 1;
}

// A phone or e-mail entry: a plain string, or {"<value_key>": ..., "type": ...}.
int read_entry(json_fields &j, const char *field, const char *value_key, element e,
               qr_vcard_entry &out, const char *default_type) {
    // Only a plain string gets default_type; in the object form a missing "type" means no type at
    // all. The default is a string literal, so the view stored in types stays valid after the
    // return.
    if (e.get_string().get(out.value) == simdjson::SUCCESS) {
        if (out.value.find('\0') != std::string_view::npos)
            return j.err.setf("%s: field '%s' holds a NUL byte", j.stage, field);
        if (default_type) out.types.push_back(default_type);
        return 1;
    }
    // A fresh record checks the nested object against its own two names. It may go out of scope
    // here, because the views it hands out point into the document and not into the record.
    json_fields inner{j.stage, j.err, {}, {}};
    if (e.type() != simdjson::dom::element_type::OBJECT)
        return j.err.setf("%s: field '%s' must be a string or an object", j.stage, field);
    if (inner.open(e, {value_key, "type"}) < 0 || inner.required(value_key, out.value) < 0)
        return -1;
    if (const element *t = inner.find("type"); t != nullptr && inner.words("type", *t, out.types) < 0)
        return -1;
    return 1;
}

int read_entries(json_fields &j, const char *one, const char *many, const char *value_key,
                 const char *default_type, std::vector<qr_vcard_entry> &out) {
    // The single entry comes before those of the array, and both may be given together. Entries
    // with an empty value are dropped, so a blank form field makes no empty line. Plain strings
    // inside the array get no default type, unlike the single one.
    if (const element *e = j.find(one)) {
        qr_vcard_entry entry;
        if (read_entry(j, one, value_key, *e, entry, default_type) < 0) return -1;
        if (!entry.value.empty()) out.push_back(entry);
    }
    if (const element *e = j.find(many)) {
        simdjson::dom::array arr;
        if (e->get_array().get(arr) != simdjson::SUCCESS)
            return j.err.setf("%s: field '%s' must be an array", j.stage, many);
        for (element item : arr) {
            qr_vcard_entry entry;
            if (read_entry(j, many, value_key, item, entry, nullptr) < 0) return -1;
            if (!entry.value.empty()) out.push_back(entry);
        }
    }
    return 1;
}

int read_vcard(json_fields &j, qr_vcard_fields &f) {
    const char *const parts[] = {"family", "given", "additional", "prefix", "suffix"};
    std::string_view *slots[] = {&f.family, &f.given, &f.additional, &f.prefix, &f.suffix};
    for (size_t p = 0; p < 5; p++) {
        if (j.text(parts[p], *slots[p]) < 0) return -1;
        // Presence counts here, not content: {"family": ""} still selects the explicit name parts.
        // When "name" is also given, it supplies FN while the parts supply N.
        f.explicit_n = f.explicit_n || j.find(parts[p]) != nullptr;
    }
    if (j.text("name", f.name) < 0 || j.text("org", f.org) < 0 || j.text("title", f.title) < 0 ||
        j.text("url", f.url) < 0 || j.text("note", f.note) < 0)
        return -1;
    if (j.find("name") == nullptr) {
        if (!f.explicit_n) return j.err.setf("%s: field 'name' is missing (or give family/given)", j.stage);
        // The formatted name from the parts, in reading order.
        j.composed.clear();
        // The prefix Dr, given name Ann and family name Smith give "Dr Ann Smith"; empty parts add
        // no extra space. The text lives in j because f.name is a view: a local string would be
        // gone before build_vcard reads it.
        for (std::string_view part : {f.prefix, f.given, f.additional, f.family, f.suffix}) {
            if (part.empty()) continue;
            if (!j.composed.empty()) j.composed += ' ';
            j.composed.append(part);
        }
        f.name = j.composed;
    }
    // A bare "phone" keeps the cell type that qr_encode_vcard writes.
    if (read_entries(j, "phone", "phones", "number", "cell", f.phones) < 0 ||
        read_entries(j, "email", "emails", "address", nullptr, f.emails) < 0)
        return -1;
    if (const element *a = j.find("address")) {
        f.address.given = true;
        // A plain string is taken as the street and ends the reading, with the other six parts
        // left empty. Otherwise the value must be an object, and adr.open reports anything else.
        if (a->get_string().get(f.address.street) == simdjson::SUCCESS) return 1;
        json_fields adr{j.stage, j.err, {}, {}};
        if (adr.open(*a, {"po-box", "extended", "street", "city", "region", "postcode", "country",
                          "type"}) < 0)
            return -1;
        if (adr.text("po-box", f.address.po_box) < 0 || adr.text("extended", f.address.extended) < 0 ||
            adr.text("street", f.address.street) < 0 || adr.text("city", f.address.city) < 0 ||
            adr.text("region", f.address.region) < 0 || adr.text("postcode", f.address.postcode) < 0 ||
            adr.text("country", f.address.country) < 0)
            return -1;
        if (const element *t = adr.find("type"); t != nullptr && adr.words("type", *t, f.address.types) < 0)
            return -1;
    }
    return 1;
}

// Collects the single value first and the array after it, as read_entries does, but for plain
// strings without types. v is reused between items; that works because push_back copies the view
// and the characters stay in the document.
int read_strings(json_fields &j, const char *one, const char *many, std::vector<std::string_view> &out) {
    std::string_view v;
    if (j.text(one, v) < 0) return -1;
    if (!v.empty()) out.push_back(v);
    if (const element *e = j.find(many)) {
        simdjson::dom::array arr;
        if (e->get_array().get(arr) != simdjson::SUCCESS)
            return j.err.setf("%s: field '%s' must be an array of strings", j.stage, many);
        for (element item : arr) {
            if (j.string_of(many, item, v) < 0) return -1;
            if (!v.empty()) out.push_back(v);
        }
    }
    return 1;
}

int read_mecard(json_fields &j, qr_mecard_fields &f) {
    if (j.required("name", f.name) < 0 || j.text("reading", f.reading) < 0 ||
        j.text("note", f.note) < 0 || j.text("birthday", f.birthday) < 0 ||
        j.text("address", f.address) < 0 || j.text("url", f.url) < 0 ||
        j.text("nickname", f.nickname) < 0 || read_strings(j, "phone", "phones", f.phones) < 0 ||
        read_strings(j, "email", "emails", f.emails) < 0)
        return -1;
    return 1;
}

// An EPC amount in cents: a JSON number or a decimal string with at most two
// decimals, from 0.01 to 999999999.99.
int read_amount(json_fields &j, long long &cents) {
    const element *e = j.find("amount");
    cents = 0;
    if (e == nullptr) return 1;
    constexpr const char *RULE = "a EUR amount from 0.01 to 999999999.99 with at most two decimals";
    std::string_view s;
    double d;
    if (e->get_string().get(s) == simdjson::SUCCESS) {
        // The string is read digit by digit, without a floating-point step: "12.5" gives 1200 + 50
        // = 1250 cents. The loops stop after nine whole digits and two decimals, so a tenth digit
        // or a third decimal remains unread and fails the test of i against the size.
        size_t i = 0, whole = 0, decimals = 0;
        long long v = 0;
        while (i < s.size() && is_digit(s[i]) && whole < 9) v = v * 10 + (s[i++] - '0'), whole++;
        v *= 100;
        if (i < s.size() && s[i] == '.') {
            i++;
            long long frac = 0;
            while (i < s.size() && is_digit(s[i]) && decimals < 2) frac = frac * 10 + (s[i++] - '0'), decimals++;
            if (decimals == 0) whole = 0;  // "12." is not an amount
            v += decimals == 1 ? frac * 10 : frac;
        }
        // whole is 0 for an empty string, for ".50" and, by the assignment above, for "12.". v < 1
        // refuses "0" and "0.00", since a given amount must be at least one cent.
        if (whole == 0 || i != s.size() || v < 1)
            return j.err.setf("%s: amount '%s' is not %s", j.stage, shown(s).c_str(), RULE);
        cents = v;
        return 1;
    }
    if (e->get_double().get(d) != simdjson::SUCCESS)
        return j.err.setf("%s: field 'amount' must be a number or a string", j.stage);
    // Rounding is needed because most decimal fractions are inexact in binary: 19.99 * 100 comes
    // out slightly below 1999, and a plain cast would give 1998. The range test is written so that
    // NaN fails it.
    const double c = std::round(d * 100.0);
    if (!(c >= 1 && c <= 99999999999.0) || std::fabs(d * 100.0 - c) > 1e-6 * std::fmax(1.0, c))
        return j.err.setf("%s: amount %.17g is not %s", j.stage, d, RULE);
    cents = (long long)c;
    return 1;
}

}  // namespace

// Returns 1 with the text in out, or -1 with out empty and a message in err. Each kind runs the
// same chain: open() checks the names, the readers fill a record, a builder writes the text. A
// failed step leaves rc at -1. An empty fields_json counts as an object without members.
int qr_payload_text(std::string_view kind, std::string_view fields_json, std::string &out, qr_err &err,
                    const std::time_t *clock) {
    out.clear();
    static constexpr const char *KINDS = "wifi, vcard, mecard, email, sms, tel, geo, event or epc";
    std::string stage = "qr_payload: ";
    stage.append(kind.substr(0, qr_utf8_cut(kind.data(), kind.size(), 32)));
    // The parser owns the document that all views in the records point into, so it has to live
    // until the builder is done. Likewise j holds the characters of stage, which must not change
    // from here on.
    simdjson::dom::parser parser;
    element root;
    if (fields_json.empty()) fields_json = "{}";
    if (parser.parse(fields_json.data(), fields_json.size()).get(root) != simdjson::SUCCESS)
        return err.setf("%s: fields are not valid JSON", stage.c_str());
    json_fields j{stage.c_str(), err, {}, {}};
    int rc = -1;
    if (kind == "wifi") {
        qr_wifi_fields f;
        if (j.open(root, {"ssid", "password", "security", "hidden", "exact-security"}) > 0 &&
            read_wifi(j, f) > 0)
            rc = build_wifi(f, out, j.stage, err);
    } else if (kind == "vcard") {
        qr_vcard_fields f;
        if (j.open(root, {"name", "family", "given", "additional", "prefix", "suffix", "phone",
                          "phones", "email", "emails", "org", "title", "url", "address", "note"}) > 0 &&
            read_vcard(j, f) > 0)
            rc = build_vcard(f, out, j.stage, err);
    } else if (kind == "mecard") {
        qr_mecard_fields f;
        if (j.open(root, {"name", "reading", "phone", "phones", "email", "emails", "note",
                          "birthday", "address", "url", "nickname"}) > 0 &&
            read_mecard(j, f) > 0)
            rc = build_mecard(f, out, j.stage, err);
    } else if (kind == "email") {
        qr_email_fields f;
        if (j.open(root, {"to", "subject", "body"}) > 0 && j.required("to", f.to) > 0 &&
            j.text("subject", f.subject) > 0 && j.text("body", f.body) > 0)
            rc = build_email(f, out, j.stage, err);
    } else if (kind == "sms") {
        qr_sms_fields f;
        if (j.open(root, {"phone", "text"}) > 0 && j.required("phone", f.phone) > 0 &&
            j.text("text", f.text) > 0)
            rc = build_sms(f, out, j.stage, err);
    } else if (kind == "tel") {
        std::string_view number;
        if (j.open(root, {"number"}) > 0 && j.required("number", number) > 0)
            rc = build_tel(number, out, j.stage, err);
    } else if (kind == "geo") {
        qr_geo_fields f;
        bool has_lat = false, has_lon = false;
        if (j.open(root, {"lat", "lon", "altitude"}) > 0 && j.number("lat", f.lat, has_lat) > 0 &&
            j.number("lon", f.lon, has_lon) > 0 && j.number("altitude", f.altitude, f.has_altitude) > 0) {
            // Checked apart from the ranges, because an absent coordinate would otherwise pass as
            // 0. If both are missing, the message names lat.
            if (!has_lat || !has_lon)
                err.setf("%s: field '%s' is missing", j.stage, has_lat ? "lon" : "lat");
            else
                rc = build_geo(f, out, j.stage, err);
        }
    } else if (kind == "event") {
        qr_event_fields f;
        if (j.open(root, {"title", "start", "end", "location", "description", "all-day"}) > 0 &&
            j.text("title", f.title) > 0 && j.required("start", f.start) > 0 &&
            j.text("end", f.end) > 0 && j.text("location", f.location) > 0 &&
            j.text("description", f.description) > 0 && j.flag("all-day", f.all_day) > 0)
            rc = build_event(f, out, j.stage, err, clock);
    } else if (kind == "epc") {
        qr_epc_fields f;
        if (j.open(root, {"name", "iban", "bic", "amount", "purpose", "reference", "text",
                          "information"}) > 0 &&
            j.required("name", f.name) > 0 && j.required("iban", f.iban) > 0 &&
            j.text("bic", f.bic) > 0 && read_amount(j, f.amount_cents) > 0 &&
            j.text("purpose", f.purpose) > 0 && j.text("reference", f.reference) > 0 &&
            j.text("text", f.text) > 0 && j.text("information", f.information) > 0)
            rc = build_epc(f, out, j.stage, err);
    } else {
        return err.setf("qr_payload: unknown kind '%s' (use %s)", shown(kind).c_str(), KINDS);
    }
    if (rc < 0) {
        // Builders append as they go, so a late refusal can leave part of a text behind; clearing
        // it keeps callers from using one. The fallback message makes sure that a failure always
        // has a reason.
        out.clear();
        if (!err.failed()) err.setf("%s: internal error", j.stage);
        return -1;
    }
    return 1;
}

extern "C" QR_API int qr_payload(const char *kind, const char *fields, char *out, int cap, char *err,
                                 int err_cap) {
    return qr_guard_with(
        "qr_payload", -1, [&](const std::string &m) { qr_err_copy(m, err, err_cap); },
        [&]() -> int {
            // Done before anything can fail, so each later error, an exception included, leaves an
            // empty string for callers that ignore the result. Errors go to the caller's err
            // buffer and not to the process-wide last error.
            if (out != nullptr && cap > 0) out[0] = 0;
            qr_err e;
            if (kind == nullptr) {
                e.set("qr_payload: NULL kind");
            } else if (out == nullptr || cap <= 0) {
                e.set("qr_payload: no output buffer (out NULL or cap <= 0)");
            } else {
                std::string text;
                if (qr_payload_text(kind, view(fields), text, e) > 0) {
                    // The text needs its size plus one byte for the NUL: 10 bytes fit a cap of 11
                    // and not of 10. The returned length leaves out the NUL, and it fits an int
                    // because it is smaller than cap.
                    if (text.size() + 1 > size_t(cap)) {
                        e.setf("qr_payload: payload too long (%zu bytes and the NUL; cap %d)",
                               text.size(), cap);
                    } else {
                        std::memcpy(out, text.data(), text.size());
                        out[text.size()] = 0;
                        return int(text.size());
                    }
                }
            }
            qr_err_copy(e.msg, err, err_cap);
            return -1;
        });
}

// ---------------------------------------------------------------- process-wide builders
// The specified builders over the same code: the text is built whole, then
// copied only when it fits its buffer by the builder's own rule, so nothing is
// ever written at or past cap. A text that does not fit is refused with
// "<builder>: payload too long" rather than cut (a cut value would name a
// different network or contact). On failure out holds "" when cap allows.
namespace {

// The common failure exit of the process-wide builders. It accepts a NULL out or a cap of 0, since
// it also reports those arguments. It takes no lock itself; the qr_encode_* calls reach it with
// the API lock held.
int refuse(const char *message, char *out, int cap) {
    if (out != nullptr && cap > 0) out[0] = 0;
    qr_set_error(message);
    return -1;
}

int finish(const char *fn, int rc, const qr_err &err, const std::string &text, size_t max_len,
           char *out, int cap) {
    // A builder's own error wins over the length test, because its text may be partial. Callers
    // must have checked that out is not NULL and must pass a max_len below cap, so that the NUL at
    // text.size() still fits.
    if (rc < 0) return refuse(err.msg.c_str(), out, cap);
    if (text.size() > max_len) {
        char message[96];
        std::snprintf(message, sizeof message, "%s: payload too long", fn);
        return refuse(message, out, cap);
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return 0;
}

}  // namespace

int qr_build_wifi(const char *ssid, const char *password, const char *security, char *out, int cap) {
    // The cap is tested before size_t(cap) is computed below: a negative value would turn into a
    // huge length there and disable the limit. NULL for password or security means absent, while
    // ssid must be given.
    if (out == nullptr || cap < 8 || ssid == nullptr) return refuse("qr_build_wifi: bad args", out, cap);
    qr_wifi_fields f;
    f.ssid = ssid;
    f.password = view(password);
    f.security = view(security);
    std::string text;
    qr_err err;
    const int rc = build_wifi(f, text, "qr_build_wifi", err);
    return finish("qr_build_wifi", rc, err, text, size_t(cap) - 1, out, cap);
}

int qr_build_vcard(const char *name, const char *phone, const char *email, char *out, int cap) {
    if (out == nullptr || cap < 32 || name == nullptr) return refuse("qr_build_vcard: bad args", out, cap);
    qr_vcard_fields f;
    f.name = name;
    // NULL and "" both leave the line out. The type is the literal "cell", so the phone is written
    // as TEL;TYPE=CELL, while the e-mail line carries no type.
    if (is_given(phone)) f.phones.push_back({phone, {"cell"}});
    if (is_given(email)) f.emails.push_back({email, {}});
    std::string text;
    qr_err err;
    const int rc = build_vcard(f, text, "qr_build_vcard", err);
    return finish("qr_build_vcard", rc, err, text, size_t(cap) - 1, out, cap);
}

int qr_build_email(const char *to, const char *subject, const char *body, char *out, int cap) {
    if (!is_given(to) || out == nullptr || cap < 16)
        return refuse("qr_build_email: bad args (to required)", out, cap);
    qr_email_fields f{to, view(subject), view(body)};
    std::string text;
    qr_err err;
    const int rc = build_email(f, text, "qr_build_email", err);
    // The room the append routine asks for: a %XX may end at cap - 2, a plain
    // byte at cap - 3 (a bare '%' never appears, so "%" marks an escape).
    const bool ends_escaped = text.size() >= 3 && text[text.size() - 3] == '%';
    const size_t max_len = size_t(cap) - (ends_escaped ? 2 : 3);
    return finish("qr_build_email", rc, err, text, max_len, out, cap);
}

int qr_build_sms(const char *phone, const char *sms_text, char *out, int cap) {
    if (!is_given(phone) || out == nullptr || cap < 16)
        return refuse("qr_build_sms: bad args (phone required)", out, cap);
    qr_sms_fields f{phone, view(sms_text)};
    std::string text;
    qr_err err;
    const int rc = build_sms(f, text, "qr_build_sms", err);
    // At most cap - 2 bytes are accepted: with a cap of 16 that is 14 bytes and the NUL, which
    // leaves one byte of the buffer unused. qr_build_event applies the same limit.
    return finish("qr_build_sms", rc, err, text, size_t(cap) - 2, out, cap);
}

int qr_build_geo(double lat, double lon, char *out, int cap) {
    // Both ranges are tested in the form that NaN fails. They are the same limits as in build_geo,
    // which has no altitude to check here, so its result needs no test below.
    if (!(lat >= -90.0 && lat <= 90.0) || !(lon >= -180.0 && lon <= 180.0) || out == nullptr || cap < 16)
        return refuse("qr_build_geo: lat/lon out of range", out, cap);
    qr_geo_fields f;
    f.lat = lat;
    f.lon = lon;
    std::string text;
    qr_err err;
    build_geo(f, text, "qr_build_geo", err);
    if (text.size() >= size_t(cap)) return refuse("qr_build_geo: buffer too small", out, cap);
    std::memcpy(out, text.data(), text.size() + 1);
    return 0;
}

int qr_build_event(const char *title, const char *start_time, const char *end_time,
                   const char *location, char *out, int cap) {
    if (title == nullptr || start_time == nullptr || out == nullptr || cap < 256)
        return refuse("qr_build_event: bad args (title + start required)", out, cap);
    qr_event_fields f;
    f.title = title;
    f.start = start_time;
    f.end = view(end_time);
    f.location = view(location);
    std::string text;
    qr_err err;
    const int rc = build_event(f, text, "qr_build_event", err);
    // No clock is passed, so build_event reads the system time and two calls with equal arguments
    // can differ in DTSTAMP and UID.
    return finish("qr_build_event", rc, err, text, size_t(cap) - 2, out, cap);
}

// ---------------------------------------------------------------- entry points
// Each builds its text on its own stack and encodes it at level Q with a quiet
// zone of 2 modules; a NULL path is reported before any other argument. The
// whole call holds the API lock, as every process-wide entry point does.
namespace {

// Index 2 in the 0..3 order L, M, Q, H. Both constants apply to all six entry points below, which
// leave only the module size to the caller.
constexpr int PAYLOAD_ECC = 2;
constexpr int PAYLOAD_MARGIN = 2;

template <class Body>
int payload_entry(const char *fn, Body &&body) noexcept {
    return qr_guard_with(
        fn, -1,
        [](const std::string &m) {
            // The lock is taken again because the one in the body belongs to that lambda's scope
            // and is released when an exception leaves it. Setting the last error without it could
            // collide with another thread's call.
            std::lock_guard lk(qr_api_mutex());
            qr_set_error(m.c_str());
        },
        [&] {
            std::lock_guard lk(qr_api_mutex());
            return body();
        });
}

int null_path(const char *fn) {
    char message[64];
    std::snprintf(message, sizeof message, "%s: NULL output path", fn);
    qr_set_error(message);
    return -1;
}

}  // namespace

extern "C" {

QR_API int qr_encode_wifi(const char *ssid, const char *password, const char *security,
                          const char *path, int module_size) {
    return payload_entry("qr_encode_wifi", [&] {
        if (path == nullptr) return null_path("qr_encode_wifi");
        // Holds up to 1023 bytes and the NUL. A longer text makes the builder fail, and the call
        // returns -1 with its message before anything is encoded. The other entry points follow
        // the same two steps with buffers sized for their kind.
        char payload[1024];
        if (qr_build_wifi(ssid, password, security, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_vcard(const char *name, const char *phone, const char *email,
                           const char *path, int module_size) {
    return payload_entry("qr_encode_vcard", [&] {
        if (path == nullptr) return null_path("qr_encode_vcard");
        char payload[1024];
        if (qr_build_vcard(name, phone, email, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_email(const char *to, const char *subject, const char *body,
                           const char *path, int module_size) {
    return payload_entry("qr_encode_email", [&] {
        if (path == nullptr) return null_path("qr_encode_email");
        // Twice the Wi-Fi buffer, since percent-encoding turns one byte into up to three: a space
        // takes three bytes and a two-byte UTF-8 character six.
        char payload[2048];
        if (qr_build_email(to, subject, body, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_sms(const char *phone, const char *sms_text, const char *path,
                         int module_size) {
    return payload_entry("qr_encode_sms", [&] {
        if (path == nullptr) return null_path("qr_encode_sms");
        char payload[1024];
        if (qr_build_sms(phone, sms_text, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_geo(double lat, double lon, const char *path, int module_size) {
    return payload_entry("qr_encode_geo", [&] {
        if (path == nullptr) return null_path("qr_encode_geo");
        // Enough for any accepted pair, as the longest text has 26 characters and a NUL. The text
        // also stays above the minimum cap that qr_build_geo asks for.
        char payload[64];
        if (qr_build_geo(lat, lon, payload, sizeof payload) != 0) return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

QR_API int qr_encode_event(const char *title, const char *start_time, const char *end_time,
                           const char *location, const char *path, int module_size) {
    return payload_entry("qr_encode_event", [&] {
        if (path == nullptr) return null_path("qr_encode_event");
        // Needs room for the fixed calendar lines, the escapes and the folds as well as for the
        // caller's texts. qr_build_event refuses a cap below 256 and accepts up to 2046 bytes
        // here.
        char payload[2048];
        if (qr_build_event(title, start_time, end_time, location, payload, sizeof payload) != 0)
            return -1;
        return qr_encode_file(payload, PAYLOAD_ECC, module_size, PAYLOAD_MARGIN, path);
    });
}

}  // extern "C"
