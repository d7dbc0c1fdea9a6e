// Time stamps: any text into ical_stamp and qr_parse_when, compared with a
// plain reading of the accepted forms: the text's shape (digits as 'd') must
// be one of the listed ISO 8601 shapes, extended or basic but not mixed, and
// its values must survive a round trip through the C library's timegm and
// gmtime_r (which also applies the offset). The output buffer is exactly 17
// bytes on the heap, so any write past it is caught.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "qrcode_internal.h"
#include "qrcode_payload.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits as 'd', t and z upper-cased, a fraction's digits as one 'f'.
std::string shape_of(const std::string &s, std::string *digits) {
    std::string shape;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '.' && i + 1 < s.size() && digit(s[i + 1])) {
            shape += ".f";
            while (i + 1 < s.size() && digit(s[i + 1])) i++;
            continue;
        }
        if (digit(c)) {
            *digits += c;
            c = 'd';
        } else if (c == 't') {
            c = 'T';
        } else if (c == 'z') {
            c = 'Z';
        } else if (c == 'd' || c == 'f') {
            c = '?';  // a letter of the shape alphabet, not a digit
        }
        shape += c;
    }
    return shape;
}

bool accepted_shape(const std::string &shape) {
    static const char *const EXT_TIMES[] = {"", "Tdd:dd", "Tdd:dd:dd", "Tdd:dd:dd.f"};
    static const char *const EXT_ZONES[] = {"", "Z", "+dd:dd", "-dd:dd", "+dd", "-dd"};
    static const char *const BAS_TIMES[] = {"", "Tdddd", "Tdddddd", "Tdddddd.f"};
    static const char *const BAS_ZONES[] = {"", "Z", "+dddd", "-dddd", "+dd", "-dd"};
    for (int basic = 0; basic < 2; basic++)
        for (int t = 0; t < 4; t++)
            for (int z = 0; z < 6; z++) {
                if (t == 0 && z > 0) continue;
                std::string want = basic ? "dddddddd" : "dddd-dd-dd";
                want += basic ? BAS_TIMES[t] : EXT_TIMES[t];
                want += basic ? BAS_ZONES[z] : EXT_ZONES[z];
                if (shape == want) return true;
            }
    return false;
}

int num(const std::string &d, size_t at, size_t n) { return std::atoi(d.substr(at, n).c_str()); }

// The expected stamp, or "" when the text is refused.
std::string expected_stamp(const std::string &s) {
    std::string d;
    const std::string shape = shape_of(s, &d);
    if (!accepted_shape(shape)) return "";
    const size_t tpos = shape.find('T');
    const bool has_time = tpos != std::string::npos;
    const bool utc = shape.find_first_of("Z+-", 8) != std::string::npos && has_time;
    const int y = num(d, 0, 4), mo = num(d, 4, 2), day = num(d, 6, 2);
    int h = 0, mi = 0, sec = 0, oh = 0, om = 0, sign = 1;
    if (has_time) {
        h = num(d, 8, 2);
        mi = num(d, 10, 2);
        const std::string t = shape.substr(tpos);
        const size_t zone = t.find_first_of("Z+-");
        const std::string time_part = t.substr(0, zone);
        size_t used = 12;
        if (std::count(time_part.begin(), time_part.end(), 'd') == 6) sec = num(d, 12, 2), used = 14;
        if (zone != std::string::npos && t[zone] != 'Z') {
            sign = t[zone] == '-' ? -1 : 1;
            oh = num(d, used, 2);
            if (d.size() >= used + 4) om = num(d, used + 2, 2);
        }
    }
    if (y < 1 || mo < 1 || mo > 12 || day < 1 || h > 23 || mi > 59 || sec > 59 || oh > 23 || om > 59) return "";
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    const long long t = timegm(&tm);
    std::tm back{};
    time_t tt = time_t(t);
    gmtime_r(&tt, &back);
    if (back.tm_mday != day || back.tm_mon != mo - 1) return "";  // no such day
    char out[32];
    if (!has_time) {
        std::snprintf(out, sizeof out, "%04d%02d%02d", y, mo, day);
        return out;
    }
    tt = time_t(t - sign * (oh * 3600 + om * 60));
    gmtime_r(&tt, &back);
    if (back.tm_year + 1900 < 1 || back.tm_year + 1900 > 9999) return "";
    std::snprintf(out, sizeof out, "%04d%02d%02dT%02d%02d%02d%s", back.tm_year + 1900, back.tm_mon + 1,
                  back.tm_mday, back.tm_hour, back.tm_min, back.tm_sec, utc ? "Z" : "");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, std::strlen(text.c_str()));  // ical_stamp reads a C string
    const std::string want = expected_stamp(text);
    char *out = static_cast<char *>(std::malloc(17));
    std::memset(out, 0x5A, 17);
    const int rc = ical_stamp(text.c_str(), out);
    qr_when w;
    std::string why;
    const int rc2 = qr_parse_when(text, w, why);
    if (rc != rc2) std::abort();
    if (want.empty()) {
        if (rc != -1 || why.empty()) std::abort();
    } else {
        if (rc != 0) std::abort();
        if (std::memchr(out, 0, 17) == nullptr) std::abort();
        if (want != out) {
            std::fprintf(stderr, "'%s': want %s, got %s\n", text.c_str(), want.c_str(), out);
            std::abort();
        }
    }
    std::free(out);
    return 0;
}
