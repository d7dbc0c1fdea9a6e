// Payload texts: the append routines and their room rule, every builder's
// exact output and failures, and the exported calls read back with ZBar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "qrcode_payload.h"
#include "test_support.h"

namespace {

// Fills each test buffer before a call, so that any byte a routine wrote where it should not shows
// up as a change. The value is not zero, so untouched memory cannot pass for a terminator when
// text() looks for the NUL. Comparisons cast to unsigned char, because where char is signed the
// stored byte reads as -91 and would not equal 0xA5.
constexpr unsigned char CANARY = 0xA5;
// An overrun of up to 64 bytes lands in memory the vector owns, where intact() can report it
// instead of the heap being damaged.
constexpr int SLACK = 64;  // canary bytes after the builder's cap

// A buffer of cap + SLACK canary bytes. After a call, intact() tells whether
// nothing at or past cap was touched.
struct Guarded {
    // The cap is turned into size_t before the addition, so a negative cap still makes a buffer:
    // -1 becomes the largest size_t, and adding 64 wraps to 63 bytes. That lets a test hand a
    // builder cap -1 with a real pointer.
    explicit Guarded(int cap) : cap(cap), bytes(size_t(cap) + SLACK, char(CANARY)) {}
    char *out() { return bytes.data(); }
    bool intact() const {
        // Starts at cap itself, since the last index a builder may use is cap - 1. For cap -1 the
        // start index is huge and the loop has no byte to look at.
        for (size_t i = size_t(cap); i < bytes.size(); i++)
            if (static_cast<unsigned char>(bytes[i]) != CANARY) return false;
        return true;
    }
    // The text up to the NUL, which must lie below cap.
    std::string text() const {
        // The search is limited to cap bytes, so a terminator that landed in the slack does not
        // count.
        const void *nul = std::memchr(bytes.data(), 0, size_t(cap));
        // A non-fatal check, because gtest's ASSERT_ macros return without a value and cannot be
        // used in a function that returns a string. The null test after it ends the function
        // instead.
        EXPECT_NE(nul, nullptr) << "no NUL below cap " << cap;
        if (nul == nullptr) return std::string();
        return std::string(bytes.data(), static_cast<const char *>(nul));
    }
    int cap;
    std::vector<char> bytes;
};

using Builder = std::function<int(char *, int)>;

// Runs a builder at cap and checks the buffer bounds; returns the text, or
// "<fail>" followed by the message on failure.
std::string run(const Builder &build, int cap) {
    // The same cap sizes the guarded buffer and is passed to the builder, so the two cannot
    // disagree.
    Guarded g(cap);
    const int rc = build(g.out(), cap);
    EXPECT_TRUE(g.intact()) << "wrote at or past cap " << cap;
    // Builders return 0 on success and -1 on failure. Folding both outcomes into one string lets a
    // table row hold either a text or a message, and an unexpected failure then prints its reason
    // in the comparison.
    if (rc != 0) {
        EXPECT_EQ(rc, -1);
        return std::string("<fail>") + qr_last_error();
    }
    return g.text();
}

// Capturing by reference is enough here, because run() calls the lambda before it returns and the
// arguments are still alive. The other wrappers below work the same way, with default caps that
// the length tests count on: 1024 here, 2048 for e-mail and events, 64 for geo.
std::string wifi(const char *ssid, const char *pw, const char *sec, int cap = 1024) {
    return run([&](char *o, int c) { return qr_build_wifi(ssid, pw, sec, o, c); }, cap);
}
std::string vcard(const char *name, const char *phone, const char *email, int cap = 1024) {
    return run([&](char *o, int c) { return qr_build_vcard(name, phone, email, o, c); }, cap);
}
std::string email(const char *to, const char *subject, const char *body, int cap = 2048) {
    return run([&](char *o, int c) { return qr_build_email(to, subject, body, o, c); }, cap);
}
std::string sms(const char *phone, const char *text, int cap = 1024) {
    return run([&](char *o, int c) { return qr_build_sms(phone, text, o, c); }, cap);
}
std::string geo(double lat, double lon, int cap = 64) {
    return run([&](char *o, int c) { return qr_build_geo(lat, lon, o, c); }, cap);
}
std::string event(const char *title, const char *start, const char *end, const char *loc,
                  int cap = 2048) {
    return run([&](char *o, int c) { return qr_build_event(title, start, end, loc, o, c); },
               cap);
}

// Must build the same "<fail>" prefix as run(), or no expected failure would match.
std::string fail(const std::string &message) { return "<fail>" + message; }

// Splits on CR LF and requires it after the last line too. A bare LF stays inside its line, so a
// wrong line ending shows up as a mismatch in the caller's comparison.
std::vector<std::string> crlf_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "line without CR LF: " << text.substr(at);
        // Without this stop, npos + 2 would wrap to 1 and the loop would start over near the
        // beginning of the text.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// gtest makes a new fixture object for each test, so qr_init and qr_cleanup pair up once per test,
// also when an ASSERT_ leaves the test body early.
class Payloads : public ::testing::Test {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
};

}  // namespace

// ---------------------------------------------------------------- append routines
TEST_F(Payloads, AppendRoutines) {
    // The kind selects the routine in the switch below. ESCAPE and COPY rows fill up to index cap
    // - 2 and stop with the position at cap - 1. PCT asks for three bytes before each source byte:
    // at cap 16, position 12 is accepted since 12 + 3 = 15, while position 13 would need 16 and
    // gives return value 0.
    enum Kind { ESCAPE, PCT, COPY };
    // A row describes one append at a given position into a buffer that may already hold text. A
    // cut value is normal here: the escape and copy routines show it only through the position,
    // pct_encode also through its return value. A null source appends nothing and counts as
    // success for pct_encode.
    struct Case {
        Kind kind;
        const char *src;
        const char *keep;
        int cap, pos;
        std::string want;  // bytes written from pos
        int want_pos;
        int want_ret;  // pct_encode only
    } cases[] = {
        // Five specials each get a backslash: 7 bytes in, 12 out.
        {ESCAPE, "\"a,b\";\\", nullptr, 64, 0, "\\\"a\\,b\\\"\\;\\\\", 12, 0},
        {ESCAPE, "x:y", nullptr, 64, 3, "x\\:y", 7, 0},
        {ESCAPE, "tab\there\x01\xc3\xa9", nullptr, 64, 0, "tab\there\x01\xc3\xa9", 11, 0},
        // The backslash fits, the escaped character does not.
        {ESCAPE, ";a", nullptr, 16, 14, "\\", 15, 0},
        {ESCAPE, "abc", nullptr, 16, 13, "ab", 15, 0},
        {ESCAPE, "abc", nullptr, 16, 15, "", 15, 0},
        {ESCAPE, nullptr, nullptr, 16, 3, "", 3, 0},
        {PCT, "a b+c/d", "@:/", 64, 0, "a%20b%2Bc/d", 11, 1},
        {PCT, "a b+c/d", "-_.~", 64, 0, "a%20b%2Bc%2Fd", 13, 1},
        {PCT, "\xc3\xa9", "-_.~", 64, 0, "%C3%A9", 6, 1},
        {PCT, "Az09-._~", "", 64, 0, "Az09-._~", 8, 1},
        {PCT, "@:/?#&=%\n", "@:/", 64, 0, "@:/%3F%23%26%3D%25%0A", 21, 1},
        {PCT, "\x7f\x80\xff", "-_.~", 64, 0, "%7F%80%FF", 9, 1},
        // Room for %XX is asked even before a plain letter.
        {PCT, "a", "@:/", 16, 13, "", 13, 0},
        {PCT, "a", "@:/", 16, 12, "a", 13, 1},
        {PCT, "\xc3\xa9", "-_.~", 16, 12, "%C3", 15, 0},
        {PCT, "ab", "-_.~", 16, 12, "a", 13, 0},
        {PCT, nullptr, "-_.~", 16, 5, "", 5, 1},
        {PCT, "", "-_.~", 16, 13, "", 13, 1},
        {COPY, "a\r\n;,\\\"", nullptr, 64, 0, "a\r\n;,\\\"", 7, 0},
        {COPY, "xyz", nullptr, 16, 14, "x", 15, 0},
        {COPY, "xyz", nullptr, 16, 15, "", 15, 0},
        {COPY, nullptr, nullptr, 16, 2, "", 2, 0},
    };
    for (const Case &c : cases) {
        // The null check is needed because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " cap " + std::to_string(c.cap) +
                     " pos " + std::to_string(c.pos));
        // A new buffer for each row, so bytes left by an earlier row cannot hide or fake a write.
        Guarded g(c.cap);
        // The position goes in and comes out through the pointer. The table is const, so the call
        // works on a copy and c.pos stays available as the start of the written range.
        int pos = c.pos;
        int ret = 0;
        switch (c.kind) {
            case ESCAPE: escape_field(c.src, g.out(), c.cap, &pos); break;
            case PCT: ret = pct_encode(c.src, c.keep, g.out(), c.cap, &pos); break;
            case COPY: copy_field(c.src, g.out(), c.cap, &pos); break;
        }
        EXPECT_EQ(pos, c.want_pos);
        // The other two routines leave ret at its initial 0, so only this kind has a result to
        // compare.
        if (c.kind == PCT) {
            EXPECT_EQ(ret, c.want_ret);
        }
        // The length comes from the two positions, since the routines add no terminator that a C
        // string comparison could stop at.
        EXPECT_EQ(std::string(g.out() + c.pos, size_t(pos - c.pos)), c.want);
        // Nothing before pos, at pos (no terminator) or at cap - 1 and beyond.
        for (int i = 0; i < c.pos; i++) ASSERT_EQ((unsigned char)g.bytes[i], CANARY) << i;
        // Includes the byte at the new position itself: ending the text is left to the builder
        // that called the routine. The check is fatal so that one overrun reports its first bad
        // index and not a long run of them.
        for (int i = pos; i < c.cap + SLACK; i++) ASSERT_EQ((unsigned char)g.bytes[i], CANARY) << i;
    }
}

// With an empty keep set a '%' grows to the three bytes %25 and a letter stays one byte. Encoded
// in full the four sources take 20, 30, 28 and 18 bytes, more than 15, so each run meets the limit
// from every start position.
TEST_F(Payloads, PctEncodeNeverReachesLastByte) {
    // Every start position and every one/three-byte mix: the last byte stays free.
    for (int pos0 = 0; pos0 < 16; pos0++) {
        // The mixes make the position arrive at the limit with different remainders. From 0,
        // letters alone stop at 13, because the next one would ask for 13 + 3 = 16, while percent
        // signs alone go 3, 6, 9, 12 and end at 15.
        for (const char *src :
             {"aaaaaaaaaaaaaaaaaaaa", "%%%%%%%%%%", "a%a%a%a%a%a%a%", "%aa%aa%aa%"}) {
            Guarded g(16);
            int pos = pos0;
            // The return value is ignored, since being cut short is the expected outcome here.
            // What counts is where the position ends.
            pct_encode(src, "", g.out(), 16, &pos);
            EXPECT_LE(pos, 15);
            // Index 15 is cap - 1, the place a builder needs for the NUL after its last append.
            for (int i = 15; i < 16 + SLACK; i++) ASSERT_EQ((unsigned char)g.bytes[i], CANARY);
        }
    }
}

// ---------------------------------------------------------------- Wi-Fi
TEST_F(Payloads, WifiTexts) {
    // A null or empty security means WPA, and a null or empty password leaves out the P field. The
    // security word is matched without regard to case and written in one fixed spelling, so "Sae"
    // gives SAE and "NOPASS" gives nopass. Tabs, line feeds and UTF-8 bytes in the values pass
    // through unchanged.
    struct Case {
        const char *ssid, *password, *security;
        std::string want;
    } cases[] = {
        {"Home", nullptr, nullptr, "WIFI:T:WPA;S:Home;;"},
        {"Home", "", "", "WIFI:T:WPA;S:Home;;"},
        {"Cafe", nullptr, "nopass", "WIFI:T:nopass;S:Cafe;;"},
        // WPA2 and WPA3 are written as WPA, which every reader takes.
        {"Home", "pa;ss", "WPA2", "WIFI:T:WPA;S:Home;P:pa\\;ss;;"},
        {"Home", "x", "wpa3", "WIFI:T:WPA;S:Home;P:x;;"},
        {"Home", "x", "Sae", "WIFI:T:SAE;S:Home;P:x;;"},
        {"Cafe", nullptr, "NOPASS", "WIFI:T:nopass;S:Cafe;;"},
        {"a:b,c\"d", "x", "WEP", "WIFI:T:WEP;S:a\\:b\\,c\\\"d;P:x;;"},
        {"back\\slash", "p:w", "wep", "WIFI:T:WEP;S:back\\\\slash;P:p\\:w;;"},
        {"caf\xc3\xa9 net\n", "\t", nullptr, "WIFI:T:WPA;S:caf\xc3\xa9 net\n;P:\t;;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(wifi(c.ssid, c.password, c.security), c.want);
    }
}

// The rows fix the order of the checks as well as their texts: arguments and minimum cap first,
// then the content, and the room last.
TEST_F(Payloads, WifiFailures) {
    const std::string bad = fail("qr_build_wifi: bad args");
    EXPECT_EQ(wifi(nullptr, "p", "WPA"), bad);
    // Cap 7 is one below the smallest accepted cap, so it counts as a bad argument and not as a
    // text that is too long. The later rows at cap 8 get past this test.
    EXPECT_EQ(wifi("Home", nullptr, nullptr, 7), bad);
    EXPECT_EQ(wifi("Home", nullptr, nullptr, -1), bad);
    // Called directly because run() passes a real buffer and has no way to send a null one.
    EXPECT_EQ(qr_build_wifi("Home", nullptr, nullptr, nullptr, 64), -1);
    EXPECT_STREQ(qr_last_error(), "qr_build_wifi: bad args");
    EXPECT_EQ(wifi("", nullptr, nullptr), fail("qr_build_wifi: ssid is empty"));
    // At cap 8 no Wi-Fi text of this form would fit, yet the empty name is reported, which shows
    // that the content is checked before the room.
    EXPECT_EQ(wifi("", nullptr, nullptr, 8), fail("qr_build_wifi: ssid is empty"));
    EXPECT_EQ(wifi("Home", "x", "banana"),
              fail("qr_build_wifi: security 'banana' is not one of WPA, WPA2, WPA3, SAE, WEP or nopass"));
    // The rejected word is quoted as given, with no backslash before the semicolon, because the
    // escaping belongs to the payload and not to the message.
    EXPECT_EQ(wifi("Home", "x", "W;X"),
              fail("qr_build_wifi: security 'W;X' is not one of WPA, WPA2, WPA3, SAE, WEP or nopass"));
    // The text would be WIFI:T:WPA;S:Home;; with 19 bytes, and cap 8 leaves room for 7 and the
    // NUL.
    EXPECT_EQ(wifi("Home", nullptr, nullptr, 8), fail("qr_build_wifi: payload too long"));
}

// ---------------------------------------------------------------- contact card
TEST_F(Payloads, VcardTexts) {
    const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    const std::string tail = "END:VCARD\r\n";
    const std::string g300(300, 'g'), f300(300, 'f');
    // Named variables, because the table below keeps only the c_str() pointers and these strings
    // must outlive it. Each half of the name in the N line is cut to 250 bytes, so 300 letters
    // lose 50 there, while FN keeps the full name.
    const std::string big_given = g300 + " Smith", big_family = "Jo " + f300;
    // The name is split at its first space: the word before it is written as the given name, and
    // all that follows as the family name, so "Mary Ann Smith" gives N:Ann Smith;Mary. A comma
    // does not affect the split. With no space, or with the first space at the very start, the
    // whole name stands in the family place. CR LF becomes one \n, while LF CR becomes two.
    struct Case {
        const char *name, *phone, *email;
        std::string body;  // between head and tail
    } cases[] = {
        {"Ada Lovelace", "+44 20 7946 0000", "",
         "N:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\nTEL;TYPE=CELL:+44 20 7946 0000\r\n"},
        {"Plato", nullptr, nullptr, "N:Plato;;;\r\nFN:Plato\r\n"},
        {" Plato", nullptr, nullptr, "N: Plato;;;\r\nFN: Plato\r\n"},
        {"Ada ", nullptr, nullptr, "N:;Ada;;;\r\nFN:Ada \r\n"},
        {"Mary Ann Smith", nullptr, "m@x.org",
         "N:Ann Smith;Mary;;;\r\nFN:Mary Ann Smith\r\nEMAIL:m@x.org\r\n"},
        {"", "", nullptr, "N:;;;\r\nFN:\r\n"},
        // Commas, semicolons and backslashes of every value get a backslash.
        {"Doe, J;r\\ X", "1;2", "a,b@c",
         "N:J\\;r\\\\ X;Doe\\,;;;\r\nFN:Doe\\, J\\;r\\\\ X\r\nTEL;TYPE=CELL:1\\;2\r\nEMAIL:a\\,b@c\r\n"},
        {"Smith, John; Jr", nullptr, nullptr, "N:John\\; Jr;Smith\\,;;;\r\nFN:Smith\\, John\\; Jr\r\n"},
        {big_given.c_str(), nullptr, nullptr,
         "N:Smith;" + std::string(250, 'g') + ";;;\r\nFN:" + big_given + "\r\n"},
        {big_family.c_str(), nullptr, nullptr,
         "N:" + std::string(250, 'f') + ";Jo;;;\r\nFN:" + big_family + "\r\n"},
        // A line break cannot start a property of its own.
        {"Eve\r\nTEL:666", nullptr, nullptr, "N:Eve\\nTEL:666;;;\r\nFN:Eve\\nTEL:666\r\n"},
        {"Eve Lee\nNOTE:x", "1\r2", "e@x\nEMAIL:f@y",
         "N:Lee\\nNOTE:x;Eve;;;\r\nFN:Eve Lee\\nNOTE:x\r\nTEL;TYPE=CELL:1\\n2\r\n"
         "EMAIL:e@x\\nEMAIL:f@y\r\n"},
        {"a\n\rb\n\nc", nullptr, nullptr, "N:a\\n\\nb\\n\\nc;;;\r\nFN:a\\n\\nb\\n\\nc\r\n"},
    };
    for (const Case &c : cases) {
        // Shortened because two of the names are over 300 bytes long and would flood a failure
        // report.
        SCOPED_TRACE(std::string(c.name).substr(0, 30));
        EXPECT_EQ(vcard(c.name, c.phone, c.email), head + c.body + tail);
    }
}

TEST_F(Payloads, VcardFailures) {
    const std::string bad = fail("qr_build_vcard: bad args");
    EXPECT_EQ(vcard(nullptr, "1", "e"), bad);
    // The smallest accepted cap is 32, the value OverlongPayloadsAreRefused starts from for
    // contact cards.
    EXPECT_EQ(vcard("Ada", nullptr, nullptr, 31), bad);
    EXPECT_EQ(qr_build_vcard("Ada", nullptr, nullptr, nullptr, 64), -1);
    EXPECT_STREQ(qr_last_error(), "qr_build_vcard: bad args");
    // The message shows the control byte as the four characters \x07, so the error text stays
    // printable. CR and LF are not refused this way; the table above shows them turned into \n.
    EXPECT_EQ(vcard("Ada\x07", nullptr, nullptr),
              fail("qr_build_vcard: name 'Ada\\x07' holds control byte 0x07"));
    // 0xE9 opens a three-byte UTF-8 sequence, but the string ends right after it. In this message
    // the byte is passed on raw.
    EXPECT_EQ(vcard("Caf\xe9", nullptr, nullptr), fail("qr_build_vcard: name 'Caf\xe9' is not valid UTF-8"));
    // 900 bytes of name: N and FN alone pass the 1024-byte budget.
    const std::string big = std::string(450, 'a') + " " + std::string(449, 'b');
    EXPECT_EQ(vcard(big.c_str(), "1", "e@x"), fail("qr_build_vcard: payload too long"));
}

// Wi-Fi and contact card never cut a value: at every cap the whole text is
// written when it fits with its NUL, else the payload is refused, and nothing
// is written at or past cap.
TEST_F(Payloads, OverlongPayloadsAreRefused) {
    // The order matters: the loop tells Wi-Fi from contact card by the index, with the first two
    // entries Wi-Fi. A new builder must go into its own half, and the comparisons with 2 must
    // follow.
    const std::vector<Builder> builders = {
        [](char *o, int c) { return qr_build_wifi("My;Net", "pa\\ss", "WPA", o, c); },
        [](char *o, int c) { return qr_build_wifi("N", nullptr, nullptr, o, c); },
        [](char *o, int c) {
            return qr_build_vcard("Ada Lovelace", "+44 1", "ada@x.org", o, c);
        },
        [](char *o, int c) { return qr_build_vcard("A\nB C\r\nD", "1\n", "\r", o, c); },
    };
    for (size_t b = 0; b < builders.size(); b++) {
        // Built with ample room to serve as the reference for the smaller caps. The find() check
        // after it makes sure that the reference is a text and not an error message.
        const std::string whole = run(builders[b], 1024);
        ASSERT_EQ(whole.find("<fail>"), std::string::npos);
        // Below these caps the builders answer "bad args", which would not match the message
        // expected here.
        const int min_cap = b < 2 ? 8 : 32;
        const std::string too_long = fail(b < 2 ? "qr_build_wifi: payload too long" : "qr_build_vcard: payload too long");
        for (int cap = min_cap; cap <= int(whole.size()) + 2; cap++) {
            SCOPED_TRACE("builder " + std::to_string(b) + " cap " + std::to_string(cap));
            // These builders need one byte beyond the text, for the NUL. WIFI:T:WPA;S:N;; has 16
            // bytes, so caps 8 to 16 are refused and 17 is the first to succeed. The loop runs to
            // size + 2 and so sees both sides of the border.
            EXPECT_EQ(run(builders[b], cap), int(whole.size()) <= cap - 1 ? whole : too_long);
        }
    }
}

// ---------------------------------------------------------------- e-mail
TEST_F(Payloads, EmailTexts) {
    // The address keeps '@', ':' and '/', while in subject and body these are percent-encoded too.
    // A null or empty subject or body is left out along with its name, and whichever comes first
    // gets the '?', so a body alone gives ?body= and not &body=. A space becomes %20 and a plus
    // sign %2B.
    struct Case {
        const char *to, *subject, *body;
        std::string want;
    } cases[] = {
        {"x", "Hi there", "", "mailto:x?subject=Hi%20there"},
        {"ada@example.org", nullptr, nullptr, "mailto:ada@example.org"},
        {"x", nullptr, "b", "mailto:x?body=b"},
        {"x", "", "hello world", "mailto:x?body=hello%20world"},
        {"x", "s", "b", "mailto:x?subject=s&body=b"},
        {"a b+c/d:e@f", "a@b/c:d", "x y+z",
         "mailto:a%20b%2Bc/d:e@f?subject=a%40b%2Fc%3Ad&body=x%20y%2Bz"},
        {"x", "caf\xc3\xa9", "l1\r\nl2&?=", "mailto:x?subject=caf%C3%A9&body=l1%0D%0Al2%26%3F%3D"},
        {"x", "-_.~", nullptr, "mailto:x?subject=-_.~"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(email(c.to, c.subject, c.body), c.want);
    }
}

TEST_F(Payloads, EmailFailures) {
    const std::string bad = fail("qr_build_email: bad args (to required)");
    const std::string too_long = fail("qr_build_email: payload too long");
    EXPECT_EQ(email(nullptr, "s", "b"), bad);
    EXPECT_EQ(email("", "s", "b"), bad);
    // The smallest accepted cap is 16, and one less is a bad argument.
    EXPECT_EQ(email("x", nullptr, nullptr, 15), bad);
    EXPECT_EQ(qr_build_email("x", nullptr, nullptr, nullptr, 64), -1);
    EXPECT_STREQ(qr_last_error(), "qr_build_email: bad args (to required)");
    // cap 16: "mailto:" + 6 letters stops for room before the last letter.
    EXPECT_EQ(email("abcdef", nullptr, nullptr, 16), "mailto:abcdef");
    // The seventh letter starts at index 13, and pct_encode asks for three bytes: 13 + 3 = 16 is
    // more than 15. The text is refused although its 14 bytes and the NUL would fit in 16.
    EXPECT_EQ(email("abcdefg", nullptr, nullptr, 16), too_long);
    // "mailto:a" + "?subject=" would reach index 16 of 17: refused.
    EXPECT_EQ(email("a", "s", nullptr, 17), too_long);
    // "s" needs room for %XX: at index 17 that takes cap 21.
    EXPECT_EQ(email("a", "s", nullptr, 20), too_long);
    // "mailto:a?subject=" has 17 bytes, and 17 + 3 = 20 is the last position cap 21 allows. The
    // text itself ends at 18.
    EXPECT_EQ(email("a", "s", nullptr, 21), "mailto:a?subject=s");
    // A final %XX may end at cap - 2 but not at cap - 1.
    EXPECT_EQ(email("abcde%", nullptr, nullptr, 16), too_long);
    // The address ends at 12 + 3 = 15. At cap 16 pct_encode alone would take that, as the append
    // table shows for position 12, but the builder refuses a text that ends at cap - 1. One more
    // byte of cap settles it.
    EXPECT_EQ(email("abcde%", nullptr, nullptr, 17), "mailto:abcde%25");
    const std::string long_body(2100, 'b');
    EXPECT_EQ(email("x", nullptr, long_body.c_str()), too_long);
    const std::string long_to(3000, 't');
    EXPECT_EQ(email(long_to.c_str(), nullptr, nullptr), too_long);
}

// ---------------------------------------------------------------- SMS
TEST_F(Payloads, SmsTexts) {
    // From the phone, digits, hyphens and a leading plus survive, while spaces, brackets, dots and
    // letters are dropped. A hyphen does not count as a digit, so "() . -" fails. The message text
    // is copied as it is, with no escaping or percent-encoding, and a null or empty one also drops
    // the colon before it.
    struct Case {
        const char *phone, *text;
        std::string want;
    } cases[] = {
        {"+1 (2) 3-45 x6", "Hello", "smsto:+123-456:Hello"},
        {"abc", nullptr, fail("qr_build_sms: phone 'abc' has no digit")},
        {"() . -", "hi", fail("qr_build_sms: phone '() . -' has no digit")},
        {"123", "", "smsto:123"},
        {"555.123", "a b:c \xc3\xa9 %20?&", "smsto:555123:a b:c \xc3\xa9 %20?&"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(sms(c.phone, c.text), c.want);
    }
}

TEST_F(Payloads, SmsLengthRule) {
    const std::string too_long = fail("qr_build_sms: payload too long");
    const std::string bad = fail("qr_build_sms: bad args (phone required)");
    EXPECT_EQ(sms(nullptr, "x"), bad);
    EXPECT_EQ(sms("", "x"), bad);
    // As for e-mail, 16 is the smallest cap, so 15 is a bad argument.
    EXPECT_EQ(sms("1", "x", 15), bad);
    EXPECT_EQ(qr_build_sms("1", nullptr, nullptr, 64), -1);
    EXPECT_STREQ(qr_last_error(), "qr_build_sms: bad args (phone required)");

    // "smsto:1:" is 8 bytes: 1014 text bytes make 1022, the most cap 1024 takes.
    const std::string t1014(1014, 'm'), t1015(1015, 'm');
    EXPECT_EQ(sms("1", t1014.c_str()), "smsto:1:" + t1014);
    EXPECT_EQ(sms("1", t1015.c_str()), too_long);
    // Without a message there is no second colon, so "smsto:" takes 6 bytes and 1016 digits again
    // end at 1022, which is cap - 2.
    const std::string p1016(1016, '7'), p1017(1017, '7');
    EXPECT_EQ(sms(p1016.c_str(), nullptr), "smsto:" + p1016);
    EXPECT_EQ(sms(p1017.c_str(), nullptr), too_long);
    // The room test comes before a byte is looked at, dropped or not.
    EXPECT_EQ(sms("12345678  x", nullptr, 16), "smsto:12345678");
    EXPECT_EQ(sms("123456789", nullptr, 16), too_long);
    // The ninth digit brings the position to 15, which is cap - 1. The trailing space would write
    // nothing, but the text is already refused.
    EXPECT_EQ(sms("123456789 ", nullptr, 16), too_long);
    // The colon itself must leave room.
    EXPECT_EQ(sms("123456", "a", 16), "smsto:123456:a");
    // Seven digits and the colon reach index 14, and the letter then takes 15, one too many. With
    // eight digits it is the colon that lands there, and with nine the last digit.
    EXPECT_EQ(sms("1234567", "a", 16), too_long);
    EXPECT_EQ(sms("12345678", "a", 16), too_long);
    EXPECT_EQ(sms("123456789", "a", 16), too_long);
    // At every cap: the whole text or the message, and never a byte past cap.
    const std::string whole = sms("+1 555", "hello there");
    // The whole text, smsto:+1555:hello there, has 23 bytes. SMS needs two bytes beyond the text,
    // one more than Wi-Fi, so caps 16 to 24 are refused and 25 and 26 succeed.
    for (int cap = 16; cap <= int(whole.size()) + 3; cap++) {
        SCOPED_TRACE(cap);
        EXPECT_EQ(sms("+1 555", "hello there", cap),
                  int(whole.size()) <= cap - 2 ? whole : too_long);
    }
}

// ---------------------------------------------------------------- geo
TEST_F(Payloads, GeoTexts) {
    // NaN compares false with every number, so a test that only asks whether a value lies beyond a
    // bound would let it through. The rows with it make sure it is refused for both coordinates.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string range = fail("qr_build_geo: lat/lon out of range");
    const std::string small = fail("qr_build_geo: buffer too small");
    // Coordinates are written with six decimals, so 90.000001 is the nearest value above the limit
    // that the output could show. The text needs one byte more for the NUL: 21 characters fit cap
    // 22 and not 21. A cap below 16 is reported with the range message, while 16 and up can give
    // "buffer too small".
    struct Case {
        double lat, lon;
        int cap;
        std::string want;
    } cases[] = {
        {48.8584, 2.2945, 64, "geo:48.858400,2.294500"},
        {0, 0, 64, "geo:0.000000,0.000000"},
        {-0.0, 0, 64, "geo:-0.000000,0.000000"},
        {90, 180, 64, "geo:90.000000,180.000000"},
        {-90, -180, 64, "geo:-90.000000,-180.000000"},
        {-90, -180, 27, "geo:-90.000000,-180.000000"},  // 26 characters and the NUL
        {-90, -180, 26, small},
        {0, 0, 16, small},
        {0, 0, 22, "geo:0.000000,0.000000"},
        {0, 0, 21, small},
        {90.000001, 0, 64, range},
        {-90.000001, 0, 64, range},
        {0, 180.000001, 64, range},
        {0, -180.000001, 64, range},
        {nan, 0, 64, range},
        {0, nan, 64, range},
        {inf, 0, 64, range},
        {0, -inf, 64, range},
        {0, 0, 15, range},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lon) + " cap " +
                     std::to_string(c.cap));
        EXPECT_EQ(geo(c.lat, c.lon, c.cap), c.want);
    }
    // A null buffer shares the message for coordinates out of range, even when the coordinates are
    // fine.
    EXPECT_EQ(qr_build_geo(0, 0, nullptr, 64), -1);
    EXPECT_STREQ(qr_last_error(), "qr_build_geo: lat/lon out of range");
}

// ---------------------------------------------------------------- calendar event
// Every date and time form the event accepts, with its written stamp, and
// every kind of refusal with the reason the message gives after the value.
TEST_F(Payloads, DatesAndTimes) {
    // The reason given when the shape of a value is wrong. A value with the right shape and an
    // impossible number gets a reason that names the part, such as the month or the hour.
    const std::string FORMS =
        "is not YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM";
    // Parts are checked from left to right after the shape, so 2024-02-31T25:61:00 is blamed on
    // its day and not on its hour. An offset is subtracted to reach UTC and may change the date:
    // 01:00+02:00 on June 1 becomes 23:00 on May 31. The year limit is applied after that step,
    // which is why the first hour of year 1 at +01:00 is refused.
    struct Case {
        const char *src;
        const char *want;  // the stamp, or nullptr when refused
        std::string why;   // the reason when refused
    } cases[] = {
        // dates: all-day events
        {"2024-06-01", "20240601", ""},
        {"20240601", "20240601", ""},
        {"2024-02-29", "20240229", ""},
        {"2000-02-29", "20000229", ""},
        {"9999-12-31", "99991231", ""},
        // floating local times; seconds optional, fractions dropped
        {"2024-06-01T09:30:00", "20240601T093000", ""},
        {"2024-06-01T09:30", "20240601T093000", ""},
        {"2024-06-01t23:59:59.999", "20240601T235959", ""},
        {"20240601T0930", "20240601T093000", ""},
        {"20240601T093015", "20240601T093015", ""},
        // UTC, and offsets converted to UTC
        {"2024-06-01T09:30:00Z", "20240601T093000Z", ""},
        {"2024-06-01T09:30z", "20240601T093000Z", ""},
        {"20240601T130000Z", "20240601T130000Z", ""},
        {"2024-06-01T09:30:00+02:00", "20240601T073000Z", ""},
        {"2024-06-01T09:30:00.5-05:30", "20240601T150000Z", ""},
        {"2024-06-01T01:00+02:00", "20240531T230000Z", ""},
        {"2024-12-31T23:30-01:00", "20250101T003000Z", ""},
        {"2024-03-01T00:00+00:01", "20240229T235900Z", ""},
        {"2024-06-01T09:30+02", "20240601T073000Z", ""},
        {"20240601T0930+0200", "20240601T073000Z", ""},
        {"2024-06-01T09:30:00-00:00", "20240601T093000Z", ""},
        // impossible values
        {"2024-13-45", nullptr, "has month 13 (01-12)"},
        {"2024-00-10", nullptr, "has month 00 (01-12)"},
        {"2024-02-30", nullptr, "has day 30 (2024-02 has 01-29)"},
        {"2023-02-29", nullptr, "has day 29 (2023-02 has 01-28)"},
        {"1900-02-29", nullptr, "has day 29 (1900-02 has 01-28)"},
        {"2024-04-31", nullptr, "has day 31 (2024-04 has 01-30)"},
        {"2024-06-00", nullptr, "has day 00 (2024-06 has 01-30)"},
        {"0000-01-01", nullptr, "has year 0000 (0001-9999)"},
        {"2024-02-31T25:61:00", nullptr, "has day 31 (2024-02 has 01-29)"},
        {"2024-06-01T25:00", nullptr, "has hour 25 (00-23)"},
        {"2024-06-01T24:00:00", nullptr, "has hour 24 (00-23)"},
        {"2024-06-01T09:61", nullptr, "has minute 61 (00-59)"},
        {"2024-06-01T09:30:60", nullptr, "has second 60 (00-59)"},
        {"2024-06-01T09:30+24:00", nullptr, "has an offset out of range (hours 00-23, minutes 00-59)"},
        {"2024-06-01T09:30+02:60", nullptr, "has an offset out of range (hours 00-23, minutes 00-59)"},
        {"0001-01-01T00:30+01:00", nullptr, "falls outside the years 0001-9999 in UTC"},
        {"9999-12-31T23:30-01:00", nullptr, "falls outside the years 0001-9999 in UTC"},
        // anything else
        {"", nullptr, FORMS},
        {"2024-6-1", nullptr, FORMS},
        {"24-06-01", nullptr, FORMS},
        {"2024--06-01", nullptr, FORMS},
        {"2024/06/01", nullptr, FORMS},
        {"202406-01", nullptr, FORMS},  // basic and extended mixed
        {"2024-0601", nullptr, FORMS},
        {"2024-06-01T093000Z", nullptr, FORMS},
        {"20240601T09:30:00", nullptr, FORMS},
        {"2024-06-01 09:30:00", nullptr, FORMS},
        {"2024-06-01T", nullptr, FORMS},
        {"2024-06-01T9:30", nullptr, FORMS},
        {"2024-06-01T09", nullptr, FORMS},
        {"2024-06-01T09:30:00.", nullptr, FORMS},
        {"2024-06-01T09:30.5", nullptr, FORMS},
        {"2024-06-01T09:30:00+0200", nullptr, FORMS},
        {"2024-06-01T09:30:00+2:00", nullptr, FORMS},
        {"2024-06-01T09:30:00 Z", nullptr, FORMS},
        {"2024-06-01T09:30:00ZZ", nullptr, FORMS},
        {"2024-06-01T09:30:00Europe/Paris", nullptr, FORMS},
        {"2024-06-01xyz", nullptr, FORMS},
        {"2024-06-01\n", nullptr, FORMS},
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-06-01", nullptr, FORMS},  // full-width digits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        char out[32];
        // Filling the array with a known letter makes bytes written past the stamp and its NUL
        // visible.
        std::memset(out, 'x', sizeof out);
        const int rc = ical_stamp(c.src, out);
        qr_when w;
        std::string why;
        // Both functions read the same value and must agree on whether it is valid. Only
        // qr_parse_when gives the reason, which the checks below use.
        EXPECT_EQ(qr_parse_when(c.src, w, why), rc);
        if (c.want == nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(why, c.why);
            // The whole message names the field and quotes the value.
            if (std::strchr(c.src, '\n') == nullptr) {
                // A value with a line feed is left out because the message writes that byte as
                // \x0A, so pasting the raw value into the expected text would not match. The last
                // check of this test covers that form.
                EXPECT_EQ(event("t", c.src, nullptr, nullptr),
                          fail("qr_build_event: bad start timestamp (need ISO 8601): '" +
                               std::string(c.src) + "' " + c.why));
            }
        } else {
            // Fatal, because after a failed call the array may still hold nothing but 'x', with no
            // NUL for the string comparison to stop at.
            ASSERT_EQ(rc, 0) << why;
            EXPECT_STREQ(out, c.want);
            // 8, 15 or 16 characters in the 17 bytes the caller must give.
            for (size_t i = std::strlen(c.want) + 1; i < sizeof out; i++) EXPECT_EQ(out[i], 'x');
        }
    }
    EXPECT_EQ(ical_stamp(nullptr, nullptr), -1);
    // Uses the second timestamp, so the message has to say "end". In a title a line feed is turned
    // into \n, but in a timestamp it makes the value invalid.
    EXPECT_EQ(event("t", "2024-06-01", "2024-06-01\n", nullptr),
              fail("qr_build_event: bad end timestamp (need ISO 8601): '2024-06-01\\x0A' " + FORMS));
}

namespace {

// Checks an event text: the header lines, then UID and DTSTAMP (from one
// clock reading within [t0, t1]), then `rest`, then the footer.
void expect_event(const std::string &text, const std::string &start_stamp,
                  const std::vector<std::string> &rest, std::time_t t0, std::time_t t1) {
    const std::vector<std::string> lines = crlf_lines(text);
    // Seven lines come before `rest`: the five of the header, UID and DTSTAMP. Two close the text.
    // The check is fatal because the fixed indexes below depend on it, and it leaves only this
    // helper, so a caller's loop goes on with its next row.
    ASSERT_EQ(lines.size(), 7 + rest.size() + 2) << text;
    const std::vector<std::string> head = {"BEGIN:VCALENDAR", "VERSION:2.0",
                                           "PRODID:-//Veltrana//veltrana-qrcode 2.0//EN",
                                           "CALSCALE:GREGORIAN", "BEGIN:VEVENT"};
    for (size_t i = 0; i < head.size(); i++) EXPECT_EQ(lines[i], head[i]);

    // The UID is made of a fixed prefix, the start stamp, the build time in seconds and a domain
    // after '@'. The domain is only required not to be empty.
    const std::string uid_head = "UID:veltrana-qrcode-" + start_stamp + "-";
    ASSERT_EQ(lines[5].compare(0, uid_head.size(), uid_head), 0) << lines[5];
    const size_t at = lines[5].find('@', uid_head.size());
    ASSERT_NE(at, std::string::npos) << lines[5];
    const std::string secs = lines[5].substr(uid_head.size(), at - uid_head.size());
    ASSERT_FALSE(secs.empty());
    // With only digits left, and at least one of them, std::stoull below finds a number to read.
    ASSERT_EQ(secs.find_first_not_of("0123456789"), std::string::npos) << secs;
    EXPECT_GT(lines[5].size(), at + 1) << "empty UID domain";
    const std::time_t when = std::time_t(std::stoull(secs));
    EXPECT_GE(when, t0);
    EXPECT_LE(when, t1);
    // DTSTAMP is worked out again from the seconds found in the UID, so the test fails if the
    // builder reads the clock twice and gets different seconds. For 1717243200 the expected line
    // is DTSTAMP:20240601T120000Z. tm_year counts from 1900 and tm_mon from 0, hence the two
    // additions.
    std::tm utc{};
    ASSERT_NE(gmtime_r(&when, &utc), nullptr);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "DTSTAMP:%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    EXPECT_EQ(lines[6], stamp);

    // Compares physical lines, so a folded value takes several entries in `rest`, and each
    // continuation entry starts with the space of the fold.
    for (size_t i = 0; i < rest.size(); i++) EXPECT_EQ(lines[7 + i], rest[i]);
    EXPECT_EQ(lines[lines.size() - 2], "END:VEVENT");
    EXPECT_EQ(lines[lines.size() - 1], "END:VCALENDAR");
}

}  // namespace

TEST_F(Payloads, EventTexts) {
    const std::string t100(100, 't');
    std::string e40;  // 40 two-byte characters: the fold comes after 33 of them
    for (int i = 0; i < 40; i++) e40 += "\xc3\xa9";
    // A null or empty end or location leaves out its line, while an empty title still writes
    // SUMMARY. An end equal to the start is accepted. For the folded title, "SUMMARY:" takes 8 of
    // the 75 octets, which leaves 67 letters on the first line and 33 on the next.
    struct Case {
        const char *title, *start, *end, *location;
        std::string start_stamp;
        std::vector<std::string> rest;
    } cases[] = {
        {"Lunch", "2024-06-01T12:00:00Z", nullptr, nullptr, "20240601T120000Z",
         {"DTSTART:20240601T120000Z", "SUMMARY:Lunch"}},
        {"Lunch", "2024-06-01T12:00:00Z", "", "", "20240601T120000Z",
         {"DTSTART:20240601T120000Z", "SUMMARY:Lunch"}},
        // TEXT values escape backslash, semicolon and comma; the offset is
        // applied and the time written in UTC.
        {"Team, sync; weekly \\o/", "2024-06-01T09:30:00+02:00", "2024-06-01T10:30:00Z",
         "Room 4, 2nd floor", "20240601T073000Z",
         {"DTSTART:20240601T073000Z", "DTEND:20240601T103000Z",
          "SUMMARY:Team\\, sync\\; weekly \\\\o/", "LOCATION:Room 4\\, 2nd floor"}},
        {"Caf\xc3\xa9; Nord, 1", "2024-06-01T12:00", "2024-06-01T12:00", "A, B; C", "20240601T120000",
         {"DTSTART:20240601T120000", "DTEND:20240601T120000", "SUMMARY:Caf\xc3\xa9\\; Nord\\, 1",
          "LOCATION:A\\, B\\; C"}},
        // A date is an all-day event.
        {"", "2024-06-01", "2024-06-02", nullptr, "20240601",
         {"DTSTART;VALUE=DATE:20240601", "DTEND;VALUE=DATE:20240602", "SUMMARY:"}},
        // Lines over 75 octets are folded; a fold never splits a UTF-8 sequence.
        {t100.c_str(), "2024-06-01", nullptr, e40.c_str(), "20240601",
         {"DTSTART;VALUE=DATE:20240601", "SUMMARY:" + t100.substr(0, 67), " " + t100.substr(67),
          "LOCATION:" + e40.substr(0, 66), " " + e40.substr(66)}},
        // A line break cannot start a property of its own.
        {"Lunch\r\nATTENDEE:mailto:x@evil", "20240601", nullptr, "A\nB\rC", "20240601",
         {"DTSTART;VALUE=DATE:20240601", "SUMMARY:Lunch\\nATTENDEE:mailto:x@evil", "LOCATION:A\\nB\\nC"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // The text carries the time of its build, so it cannot be compared with a constant.
        // Reading the clock before and after gives the range that expect_event accepts.
        const std::time_t t0 = std::time(nullptr);
        const std::string text = event(c.title, c.start, c.end, c.location);
        const std::time_t t1 = std::time(nullptr);
        // Stops on a failed build with its message, before the line checks produce errors that
        // hide the cause.
        ASSERT_EQ(text.find("<fail>"), std::string::npos) << text;
        expect_event(text, c.start_stamp, c.rest, t0, t1);
    }
}

TEST_F(Payloads, EventsOfOneSecondShareTheUid) {
    // Retried when the clock ticks between the two builds.
    for (int attempt = 0; attempt < 5; attempt++) {
        // Title and location differ between the two builds while the start is the same, so equal
        // UIDs show that only the start stamp and the second enter into it.
        const std::time_t t0 = std::time(nullptr);
        const std::string a = event("A", "2024-06-01T12:00:00Z", nullptr, nullptr);
        const std::string b = event("B", "2024-06-01T12:00:00Z", nullptr, "x");
        // Both builds lie between two readings of the clock. If those are equal, both ran within
        // that second and must match; if not, the attempt proves nothing and is repeated.
        if (std::time(nullptr) != t0) continue;
        // Index 5 is the UID line and 6 is DTSTAMP, the same places expect_event uses.
        EXPECT_EQ(crlf_lines(a)[5], crlf_lines(b)[5]);
        EXPECT_EQ(crlf_lines(a)[6], crlf_lines(b)[6]);
        return;
    }
    // Five disturbed attempts say nothing about the builder, so the test is skipped and not
    // failed.
    GTEST_SKIP() << "clock kept ticking";
}

TEST_F(Payloads, EventFailures) {
    const std::string bad = fail("qr_build_event: bad args (title + start required)");
    const std::string bad_start = fail(
        "qr_build_event: bad start timestamp (need ISO 8601): '2024-6-1' is not YYYY-MM-DD, or "
        "YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM");
    const std::string bad_end = fail(
        "qr_build_event: bad end timestamp (need ISO 8601): 'x' is not YYYY-MM-DD, or "
        "YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM");
    const std::string too_long = fail("qr_build_event: payload too long");
    const std::string huge(3000, 't');
    // The rows also fix the order of the checks. A bad start is reported although the end is bad
    // too, and a bad end is reported although the title is far too long. Start and end are
    // compared as moments: 12:00+02:00 is 10:00 in UTC, so an end at 09:30Z comes before it. The
    // message still quotes both values as they were given.
    struct Case {
        const char *title, *start, *end, *location;
        int cap;
        std::string want;
    } cases[] = {
        {nullptr, "2024-06-01", nullptr, nullptr, 2048, bad},
        {"t", nullptr, nullptr, nullptr, 2048, bad},
        {"t", "2024-06-01", nullptr, nullptr, 255, bad},
        {"t", "2024-6-1", "garbage", nullptr, 2048, bad_start},
        {huge.c_str(), "2024-06-01", "x", nullptr, 2048, bad_end},
        {"t", "2024-06-02", "2024-06-01", nullptr, 2048,
         fail("qr_build_event: end '2024-06-01' is before start '2024-06-02'")},
        {"t", "2024-06-01T12:00+02:00", "2024-06-01T09:30Z", nullptr, 2048,
         fail("qr_build_event: end '2024-06-01T09:30Z' is before start '2024-06-01T12:00+02:00'")},
        {"t", "2024-06-01T12:00", "2024-06-01T11:59:59", nullptr, 2048,
         fail("qr_build_event: end '2024-06-01T11:59:59' is before start '2024-06-01T12:00'")},
        {"t", "2024-06-01", "2024-06-01T12:00Z", nullptr, 2048,
         fail("qr_build_event: end '2024-06-01T12:00Z' is a date-time but start '2024-06-01' is a date "
              "(give both the same form)")},
        {"a\x01", "2024-06-01", nullptr, nullptr, 2048,
         fail("qr_build_event: title 'a\\x01' holds control byte 0x01")},
        {"t", "2024-06-01", nullptr, "\xff", 2048, fail("qr_build_event: location '\xff' is not valid UTF-8")},
        {huge.c_str(), "2024-06-01", nullptr, nullptr, 2048, too_long},
        {"t", "2024-06-01", nullptr, huge.c_str(), 2048, too_long},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(event(c.title, c.start, c.end, c.location, c.cap), c.want);
    }
    // A null buffer gets the message about title and start, though both were given.
    EXPECT_EQ(qr_build_event("t", "2024-06-01", nullptr, nullptr, nullptr, 2048), -1);
    EXPECT_STREQ(qr_last_error(), "qr_build_event: bad args (title + start required)");
}

// Accepted exactly while the whole text, folds included, is at most cap - 2
// bytes, and never a byte at or past cap.
TEST_F(Payloads, EventLengthRule) {
    const std::string too_long = fail("qr_build_event: payload too long");
    // The three fills grow the text differently: a letter by one byte, a line feed by the two
    // characters \n, and the accented letter by its two UTF-8 bytes. Folds add CR LF and a space
    // on top, so the title length alone does not tell where the limit falls.
    for (const char *fill : {"t", "\n", "\xc3\xa9"}) {
        SCOPED_TRACE(fill);
        std::string title;
        int accepted = 0;
        while (true) {
            // The same event with a cap large enough to hold it, used only to learn the full
            // length. The second call below uses the default cap of 2048.
            const std::string whole = event(title.c_str(), "2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z",
                                            "L", 8192);
            ASSERT_EQ(whole.find("<fail>"), std::string::npos);
            const std::string got = event(title.c_str(), "2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z", "L");
            // 2046 is the default cap of 2048 minus 2. Only the lengths are compared, because the
            // clock may tick between the two builds and change the digits in UID and DTSTAMP.
            if (whole.size() <= 2046) {
                EXPECT_EQ(got.size(), whole.size());
                accepted++;
            } else {
                EXPECT_EQ(got, too_long);
                // The first title that is too long ends the loop, since each further fill would
                // only make the text longer.
                break;
            }
            title += fill;
        }
        // Makes sure the loop went through many lengths, and so past many folds, before it ended.
        EXPECT_GT(accepted, 600);
    }
    const std::string whole = event("Standup", "2024-06-01T09:00:00Z", nullptr, "Room\n1");
    // Starts at 256, the smallest cap that is not a bad argument, and ends at size + 3, one past
    // the first accepted cap of size + 2.
    for (int cap = 256; cap <= int(whole.size()) + 3; cap++) {
        SCOPED_TRACE(cap);
        const std::string got = event("Standup", "2024-06-01T09:00:00Z", nullptr, "Room\n1", cap);
        if (int(whole.size()) <= cap - 2) {
            EXPECT_EQ(got.size(), whole.size());
            EXPECT_EQ(got.find("<fail>"), std::string::npos);
        } else {
            EXPECT_EQ(got, too_long);
        }
    }
}

// ---------------------------------------------------------------- entry points
TEST_F(Payloads, EntryPointsReportNullPathFirst) {
    // The other arguments are wrong as well, such as latitude 1000 with a NaN longitude, so the
    // expected message shows that the path is tested before the builder runs.
    struct Case {
        std::function<int()> call;
        const char *want;
    } cases[] = {
        {[] { return qr_encode_wifi(nullptr, nullptr, nullptr, nullptr, 4); },
         "qr_encode_wifi: NULL output path"},
        {[] { return qr_encode_vcard(nullptr, nullptr, nullptr, nullptr, 4); },
         "qr_encode_vcard: NULL output path"},
        {[] { return qr_encode_email(nullptr, nullptr, nullptr, nullptr, 4); },
         "qr_encode_email: NULL output path"},
        {[] { return qr_encode_sms(nullptr, nullptr, nullptr, 4); },
         "qr_encode_sms: NULL output path"},
        {[] { return qr_encode_geo(1000, std::nan(""), nullptr, 4); },
         "qr_encode_geo: NULL output path"},
        {[] { return qr_encode_event(nullptr, nullptr, "bad", nullptr, nullptr, 4); },
         "qr_encode_event: NULL output path"},
    };
    for (const Case &c : cases) {
        // Plants an old message, so the check passes only if the call writes its own.
        qr_set_error("stale");
        EXPECT_EQ(c.call(), -1);
        EXPECT_STREQ(qr_last_error(), c.want);
    }
}

TEST_F(Payloads, EntryPointsLeaveTheBuilderMessage) {
    vqr_test::TempDir dir;
    const std::string p = dir.file("x.png");
    // The lambdas use this pointer when they are called, so the string p has to stay alive and
    // unchanged until the loop ends.
    const char *path = p.c_str();
    // Each call makes its long strings inside the lambda, where a temporary lives until the full
    // expression, and with it the call, is over. The Wi-Fi row with 1004 letters needs 13 + 1004 +
    // 3 + 6 + 2 = 1028 bytes, over the 1023 that fit. Without the password it would be 1019, so
    // dropping a field to make it fit would be noticed.
    struct Case {
        std::function<int()> call;
        const char *want;
    } cases[] = {
        {[&] { return qr_encode_wifi(nullptr, "p", "WPA", path, 4); }, "qr_build_wifi: bad args"},
        {[&] { return qr_encode_vcard(nullptr, "1", "e", path, 4); }, "qr_build_vcard: bad args"},
        {[&] { return qr_encode_email("", "s", "b", path, 4); },
         "qr_build_email: bad args (to required)"},
        {[&] { return qr_encode_email("x", std::string(2100, 's').c_str(), nullptr, path, 4); },
         "qr_build_email: payload too long"},
        {[&] { return qr_encode_sms("", "t", path, 4); },
         "qr_build_sms: bad args (phone required)"},
        {[&] { return qr_encode_sms("1", std::string(1015, 'm').c_str(), path, 4); },
         "qr_build_sms: payload too long"},
        {[&] { return qr_encode_geo(std::nan(""), 0, path, 4); },
         "qr_build_geo: lat/lon out of range"},
        {[&] { return qr_encode_geo(0, 181, path, 4); }, "qr_build_geo: lat/lon out of range"},
        {[&] { return qr_encode_event("t", "", nullptr, nullptr, path, 4); },
         "qr_build_event: bad start timestamp (need ISO 8601): '' is not YYYY-MM-DD, or "
         "YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM"},
        {[&] { return qr_encode_event("t", "2024-06-01", "2024-05-31", nullptr, path, 4); },
         "qr_build_event: end '2024-05-31' is before start '2024-06-01'"},
        {[&] { return qr_encode_event("t", "2024-02-31T25:61:00", nullptr, nullptr, path, 4); },
         "qr_build_event: bad start timestamp (need ISO 8601): '2024-02-31T25:61:00' has day 31 "
         "(2024-02 has 01-29)"},
        // Values that would be cut to fit the 1024-byte budget are refused.
        {[&] { return qr_encode_wifi(std::string(1004, 's').c_str(), "secret", nullptr, path, 4); },
         "qr_build_wifi: payload too long"},
        {[&] { return qr_encode_wifi("Home", std::string(1002, 'p').append(";").c_str(), nullptr, path, 4); },
         "qr_build_wifi: payload too long"},
        {[&] { return qr_encode_wifi("", "p", nullptr, path, 4); }, "qr_build_wifi: ssid is empty"},
        {[&] { return qr_encode_wifi("Home", "p", "banana", path, 4); },
         "qr_build_wifi: security 'banana' is not one of WPA, WPA2, WPA3, SAE, WEP or nopass"},
        {[&] { return qr_encode_vcard(std::string(900, 'n').c_str(), "1", "e@x", path, 4); },
         "qr_build_vcard: payload too long"},
        {[&] { return qr_encode_sms("call me", "hi", path, 4); },
         "qr_build_sms: phone 'call me' has no digit"},
        {[&] { return qr_encode_event(std::string(2048, 't').c_str(), "2024-06-01", nullptr,
                                      nullptr, path, 4); },
         "qr_build_event: payload too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.call(), -1);
        EXPECT_STREQ(qr_last_error(), c.want);
        // A refused payload must not leave an image behind, not even an empty file.
        EXPECT_FALSE(vqr_test::file_exists(p));
    }
}

// Each exported call writes a PNG that ZBar reads as exactly the built text.
TEST_F(Payloads, EntryPointsWriteTheBuiltText) {
    vqr_test::TempDir dir;
    const std::string p = dir.file("payload.png");
    const char *path = p.c_str();
    // The module size repeats the last argument of the call, because the width check cannot read
    // it out of the lambda. Contact card rows take their expected text from the builder itself,
    // whose exact output is tested above.
    struct Case {
        std::function<int()> call;
        std::string want;
        int module_size;
    } cases[] = {
        {[&] { return qr_encode_wifi("Home", nullptr, nullptr, path, 4); }, "WIFI:T:WPA;S:Home;;",
         4},
        {[&] { return qr_encode_wifi("My;Net", "p\"w", "WEP", path, 3); },
         "WIFI:T:WEP;S:My\\;Net;P:p\\\"w;;", 3},
        {[&] { return qr_encode_vcard("Ada Lovelace", "+44 20 7946 0000", "", path, 4); },
         vcard("Ada Lovelace", "+44 20 7946 0000", ""), 4},
        {[&] { return qr_encode_vcard("Eve\nX", nullptr, "e@x.org", path, 4); },
         vcard("Eve\nX", nullptr, "e@x.org"), 4},
        {[&] { return qr_encode_vcard("Smith, John; Jr", "+1 555", "j@x.org", path, 3); },
         vcard("Smith, John; Jr", "+1 555", "j@x.org"), 3},
        {[&] { return qr_encode_email("x", "Hi there", "", path, 4); },
         "mailto:x?subject=Hi%20there", 4},
        {[&] { return qr_encode_sms("+1 (2) 3-45 x6", "Hello", path, 4); },
         "smsto:+123-456:Hello", 4},
        {[&] { return qr_encode_geo(48.8584, 2.2945, path, 4); }, "geo:48.858400,2.294500", 4},
        {[&] { return qr_encode_geo(-90, -180, path, 4); }, "geo:-90.000000,-180.000000", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want.substr(0, 40));
        // All rows write to the same path. Without the removal, the picture of the row before
        // could be read when a call writes nothing. For the first row there is no file yet, and
        // the failed removal does no harm.
        std::remove(path);
        // The exported calls return 1 on success, unlike the builders, which return 0.
        ASSERT_EQ(c.call(), 1) << qr_last_error();
        EXPECT_EQ(vqr_test::zbar_decode_file(p), std::vector<std::string>{c.want});
        // Level Q and a quiet zone of 2 modules, at the caller's module size.
        const int n = 17 + 4 * qr_get_version(c.want.c_str(), 2);
        // A QR symbol of version v has 17 + 4v modules on a side, and the added 4 is the quiet
        // zone of 2 on both edges. A version 2 symbol at module size 4 would be (25 + 4) * 4 = 116
        // pixels wide.
        EXPECT_EQ(vqr_test::load_image_file(p).width, (n + 4) * c.module_size);
    }
}

TEST_F(Payloads, EventEntryPointWritesTheBuiltText) {
    vqr_test::TempDir dir;
    const std::string p = dir.file("event.png");
    // Read before the call, and t1 after it, to enclose the time written into the event.
    const std::time_t t0 = std::time(nullptr);
    ASSERT_EQ(qr_encode_event("Lunch", "2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z",
                              "Cafe; Main St", p.c_str(), 3),
              1)
        << qr_last_error();
    const std::time_t t1 = std::time(nullptr);
    const std::vector<std::string> found = vqr_test::zbar_decode_file(p);
    // Fatal, because the checks below read the first entry.
    ASSERT_EQ(found.size(), 1u);
    // The expected text is not known beforehand, since it holds the build time. The version is
    // therefore worked out from the decoded text, and expect_event then checks that text line by
    // line.
    const int n = 17 + 4 * qr_get_version(found[0].c_str(), 2);
    EXPECT_EQ(vqr_test::load_image_file(p).width, (n + 4) * 3);
    expect_event(found[0], "20240601T120000Z",
                 {"DTSTART:20240601T120000Z", "DTEND:20240601T130000Z", "SUMMARY:Lunch",
                  "LOCATION:Cafe\\; Main St"},
                 t0, t1);
}

TEST_F(Payloads, EntryPointsPassEncodeFailuresThrough) {
    vqr_test::TempDir dir;
    // The directory is not created, so the coordinates pass the builder and the failure comes from
    // writing the image.
    const std::string p = dir.file("missing-dir/x.png");
    qr_set_error("stale");
    EXPECT_EQ(qr_encode_geo(1, 2, p.c_str(), 4), -1);
    // Copied into a string, so the checks below do not depend on the library's own buffer.
    const std::string msg = qr_last_error();
    EXPECT_NE(msg, "stale");
    // Builder messages begin with the builder's name. Its absence, together with the change from
    // "stale", shows that the message came from the encoding step.
    EXPECT_EQ(msg.find("qr_build"), std::string::npos) << msg;
    EXPECT_FALSE(vqr_test::file_exists(p));
}
