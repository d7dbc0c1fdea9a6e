// Payload texts over JSON fields (qr_payload_text, qr_payload): the text of
// every kind, every refusal with its message, the C contract of qr_payload,
// threads, and round trips: each payload is encoded, read back by ZBar and by
// our decoder, and parsed by a reader written here from the published format
// (Wi-Fi, MeCard, EPC) or by python3-vobject / python3-icalendar (vCard,
// iCalendar), which must give back exactly the caller's values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qrcode_core.h"
#include "qrcode_internal.h"
#include "qrcode_payload.h"
#include "test_support.h"

namespace {

// A JSON string literal of any UTF-8 text.
std::string js(const std::string &v) {
    // Only the quote, the backslash and bytes below 0x20 are escaped; bytes from 0x80 up pass
    // through unchanged, so multi-byte UTF-8 stays whole. The same function writes both the fields
    // given to the builders and the values the Python parsers must return, so both sides quote a
    // value alike.
    std::string s = "\"";
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // pass the test for less than 0x20 and be written as a control escape.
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

// Folds success and refusal into one string, so a table can compare either result with a single
// EXPECT_EQ. A caller that goes on to encode the result must first check how it starts, because a
// refusal comes back as ordinary text.
std::string text_of(const std::string &kind, const std::string &json) {
    std::string out;
    qr_err err;
    if (qr_payload_text(kind, json, out, err) != 1) return "<fail>" + err.msg;
    // A successful call must also leave the error record unset, and this is checked for every
    // payload the tests build through here.
    EXPECT_FALSE(err.failed());
    return out;
}

// Must use the same prefix as text_of, since refusals are compared as whole strings.
std::string fail(const std::string &m) { return "<fail>" + m; }

// Encodes text at level M, then reads it with ZBar and with our decoder; both
// must give exactly the text back.
void expect_scans(const std::string &text) {
    // The ASSERT below leaves only this helper, not the test that called it, so a failed encode is
    // reported and the caller carries on with its remaining checks.
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text.c_str(), 1, 3, 4, &len);
    ASSERT_NE(png, nullptr) << qr_last_error();
    // Comparing with a one-element list also demands that ZBar finds exactly one symbol in the
    // image.
    EXPECT_EQ(vqr_test::zbar_decode_png(png, size_t(len)), std::vector<std::string>{text});
    EXPECT_EQ(std::string(qr_decode_from_memory(png, len)), text);
    // The PNG buffer is the caller's to release, and only after both decoders have read it.
    qr_free_buffer(png);
}

// Every special byte of the formats, line breaks, long and multi-byte values.
const std::string ASCII = [] {
    // The 95 printable characters from space to tilde, which include every separator, quote and
    // backslash the text formats treat specially. It begins with a space, which matters where a
    // name is split at its first space.
    std::string s;
    for (int c = 0x20; c < 0x7F; c++) s += char(c);
    return s;
}();
// Mixes two-, three- and four-byte sequences. A hex escape swallows every hex digit after it, so a
// letter from a to f or a digit placed right behind one needs the literal split in two; here n, m
// and spaces follow.
const std::string MULTI = "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m \xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99 \xf0\x9f\x98\x80";
const std::string LONG250 = [] {
    // The pattern is 10 bytes long, so 25 copies make exactly 250. It puts a separator, a quote or
    // a backslash at every second byte, which makes the escaped form about half as long again
    // where all of them are escaped.
    std::string s;
    while (s.size() < 250) s += "a;b,c\\d:e\"";
    return s.substr(0, 250);
}();

// ---------------------------------------------------------------- grammars
// WIFI:K:value;K:value;...; with \ escaping any byte inside a value (the ZXing
// format that phone cameras read). Keys are letters; the text ends with the
// empty field ";". Empty result on any deviation.
std::vector<std::pair<std::string, std::string>> parse_fields(const std::string &text,
                                                              const std::string &scheme, bool *ok) {
    // Success is told by ok, not by the list: on a deviation the fields read so far are still
    // returned, so callers have to test ok.
    std::vector<std::pair<std::string, std::string>> out;
    *ok = false;
    // A text shorter than the scheme also compares unequal here, so the index below starts inside
    // the text or at its end.
    if (text.compare(0, scheme.size(), scheme) != 0) return out;
    size_t i = scheme.size();
    while (i < text.size()) {
        // A key cannot be empty, so a semicolon where a field should start can only be the
        // terminator, and it must be the last byte. In WIFI:S:a;; the field ends at index 8, the
        // terminator is at index 9 and the size is 10, so ok becomes true.
        if (text[i] == ';') {
            *ok = i + 1 == text.size();
            return out;
        }
        std::string key;
        while (i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || text[i] == '-')) key += text[i++];
        // Rejects an empty key, a key cut off by the end of the text, and any character other than
        // a colon after it.
        if (key.empty() || i >= text.size() || text[i] != ':') return out;
        i++;
        std::string value;
        while (i < text.size() && text[i] != ';') {
            // The byte after a backslash is taken literally, so an escaped semicolon does not end
            // the value: s3cret\;x reads as s3cret;x. A backslash with nothing behind it is a
            // deviation.
            if (text[i] == '\\') {
                if (++i >= text.size()) return out;
            }
            value += text[i++];
        }
        // A value that runs to the end without its semicolon is dropped and ok stays false.
        if (i >= text.size()) return out;
        i++;
        out.emplace_back(key, value);
    }
    // Reached when the last field is complete but the closing empty field is absent; ok is still
    // false.
    return out;
}

// The map gives access by key but loses the order of the fields and would hide a repeated one, so
// repeats are reported while it is filled. Field order is pinned by the exact texts in the Kinds
// test.
std::map<std::string, std::string> wifi_fields(const std::string &text) {
    bool ok = false;
    std::map<std::string, std::string> m;
    for (auto &[k, v] : parse_fields(text, "WIFI:", &ok)) {
        EXPECT_EQ(m.count(k), 0u) << "repeated key " << k;
        m[k] = v;
    }
    // The loop's range is evaluated once before the first pass, so the whole text has been parsed
    // and ok is final by now.
    EXPECT_TRUE(ok) << text;
    return m;
}

// The EPC credit transfer (EPC069-12): twelve LF-separated elements at most,
// trailing empty ones left out, 331 bytes at most, no final LF.
std::vector<std::string> epc_elements(const std::string &text) {
    // The limits are checked on the elements as they stand in the text, and only then is the list
    // padded to twelve, so callers can index every element whether or not the text left trailing
    // ones out.
    std::vector<std::string> lines;
    size_t at = 0;
    while (true) {
        const size_t nl = text.find('\n', at);
        // Without another line feed the rest of the text is the last element. A text that ends in
        // a line feed therefore yields one more, empty, element, which the check for a trailing
        // empty element catches.
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    EXPECT_LE(text.size(), 331u);
    EXPECT_LE(lines.size(), 12u);
    // The IBAN is the seventh element and is required, so no valid text can be shorter than seven
    // lines.
    EXPECT_GE(lines.size(), 7u);
    EXPECT_FALSE(lines.back().empty()) << "trailing empty element";
    // Has to come after the checks on size and last element, which padding would defeat. It also
    // keeps the fixed indices below valid when one of those checks has failed, since EXPECT does
    // not stop the function.
    lines.resize(12);
    EXPECT_EQ(lines[0], "BCD");
    EXPECT_EQ(lines[1], "002");
    EXPECT_EQ(lines[2], "1");  // UTF-8
    EXPECT_EQ(lines[3], "SCT");
    return lines;
}

}  // namespace

// ---------------------------------------------------------------- texts of every kind
TEST(PayloadText, Kinds) {
    // Each row fixes a whole text, so defaults and normalisation are pinned too: no security means
    // WPA, wpa2 is written as WPA, wpa3 stays WPA3 only with exact-security, hidden false writes
    // no H field, an amount of 12.3 becomes EUR12.30, and an altitude of -0.0001 is written as 0
    // with no minus sign.
    struct Case {
        const char *kind;
        std::string json, want;
    } cases[] = {
        {"wifi", R"({"ssid":"Home","password":"s3cret;x"})", "WIFI:T:WPA;S:Home;P:s3cret\\;x;;"},
        {"wifi", R"({"ssid":"Home","security":"wpa2","password":"p","hidden":true})",
         "WIFI:T:WPA;S:Home;P:p;H:true;;"},
        {"wifi", R"({"ssid":"Home","security":"wpa3","exact-security":true,"password":"p"})",
         "WIFI:T:WPA3;S:Home;P:p;;"},
        {"wifi", R"({"ssid":"Guest","security":"NoPass","hidden":false})", "WIFI:T:nopass;S:Guest;;"},
        {"vcard", R"({"name":"Ada Lovelace","phone":"+44 20 7946 0000"})",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\n"
         "TEL;TYPE=CELL:+44 20 7946 0000\r\nEND:VCARD\r\n"},
        {"vcard",
         R"({"family":"Lovelace","given":"Ada","prefix":"Lady","suffix":"FRS",)"
         R"("phones":["+1 1",{"number":"+1 2","type":["work","Voice"]}],)"
         R"("emails":[{"address":"a@x.org","type":"internet"},"b@x.org"],"org":"Analytical; Engines",)"
         R"("title":"Countess","url":"https://x.org/?a=1,2","note":"l1\nl2",)"
         R"("address":{"street":"12 St James's Sq","city":"London","postcode":"SW1Y","country":"UK","type":"home"}})",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;Lady;FRS\r\nFN:Lady Ada Lovelace FRS\r\n"
         "TEL:+1 1\r\nTEL;TYPE=WORK,VOICE:+1 2\r\nEMAIL;TYPE=INTERNET:a@x.org\r\nEMAIL:b@x.org\r\n"
         "ORG:Analytical\\; Engines\r\nTITLE:Countess\r\nADR;TYPE=HOME:;;12 St James's Sq;London;;SW1Y;UK\r\n"
         "URL:https://x.org/?a=1\\,2\r\nNOTE:l1\\nl2\r\nEND:VCARD\r\n"},
        {"mecard", R"({"name":"Lovelace,Ada","phones":["+44 1","+44 2"],"email":"a@x.org","birthday":"1815-12-10"})",
         "MECARD:N:Lovelace\\,Ada;TEL:+44 1;TEL:+44 2;EMAIL:a@x.org;BDAY:18151210;;"},
        {"email", R"({"to":"x@example.com","subject":"Hi there","body":"a/b"})",
         "mailto:x@example.com?subject=Hi%20there&body=a%2Fb"},
        {"sms", R"({"phone":"+1 (2) 3-45","text":"On my way"})", "smsto:+123-45:On my way"},
        {"tel", R"({"number":"+1 (555) 010-0"})", "tel:+1555010-0"},
        {"geo", R"({"lat":48.8584,"lon":2.2945})", "geo:48.858400,2.294500"},
        {"geo", R"({"lat":"-33.8568","lon":151.2153,"altitude":58.5})", "geo:-33.856800,151.215300,58.5"},
        {"geo", R"({"lat":0,"lon":0,"altitude":-0.0001})", "geo:0.000000,0.000000,0"},
        {"epc", R"({"name":"Fran\u00e7ois Dupont","iban":"fr14 2004 1010 0505 0001 3m02 606","amount":"12.3","text":"Invoice 42"})",
         "BCD\n002\n1\nSCT\n\nFran\xc3\xa7ois Dupont\nFR1420041010050500013M02606\nEUR12.30\n\n\nInvoice 42"},
        {"epc", R"({"name":"Red Cross","iban":"BE71096123456769","bic":"gebabebb","amount":1000000,"purpose":"CHAR","reference":"RF18539007547034"})",
         "BCD\n002\n1\nSCT\nGEBABEBB\nRed Cross\nBE71096123456769\nEUR1000000.00\nCHAR\nRF18539007547034"},
        {"epc", R"({"name":"A","iban":"DE89370400440532013000","information":"thanks"})",
         "BCD\n002\n1\nSCT\n\nA\nDE89370400440532013000\n\n\n\n\nthanks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(text_of(c.kind, c.json), c.want);
    }
    // Events carry a time stamp and a UID; their other lines are fixed.
    const std::string ev = text_of("event", R"({"title":"Fête, été","start":"2024-07-14","all-day":true,)"
                                            R"("description":"Feu d'artifice; 23h","location":"Paris"})");
    // The leading CRLF anchors the match at the start of a line, and running on to END:VEVENT
    // proves that nothing else stands between these lines. The title is typed here as plain UTF-8
    // but expected as escaped bytes, so the source file must stay UTF-8.
    EXPECT_NE(ev.find("\r\nDTSTART;VALUE=DATE:20240714\r\nSUMMARY:F\xc3\xaate\\, \xc3\xa9t\xc3\xa9\r\n"
                      "LOCATION:Paris\r\nDESCRIPTION:Feu d'artifice\\; 23h\r\nEND:VEVENT\r\n"),
              std::string::npos)
        << ev;
    const std::string timed = text_of("event", R"({"title":"Call","start":"2024-06-01T09:00-04:00",)"
                                               R"("end":"2024-06-01T10:30-04:00","all-day":false})");
    // Times with an offset are written in UTC: 09:00 at -04:00 is 13:00Z and 10:30 is 14:30Z.
    EXPECT_NE(timed.find("\r\nDTSTART:20240601T130000Z\r\nDTEND:20240601T143000Z\r\nSUMMARY:Call\r\n"),
              std::string::npos)
        << timed;
    // all-day takes the calendar dates as written, before any conversion.
    const std::string day = text_of("event", R"({"title":"Trip","start":"2024-06-01T23:30+02:00",)"
                                             R"("end":"2024-06-03T08:00+02:00","all-day":true})");
    EXPECT_NE(day.find("\r\nDTSTART;VALUE=DATE:20240601\r\nDTEND;VALUE=DATE:20240603\r\n"), std::string::npos)
        << day;
}

// An event's DTSTAMP and UID name the instant the text was made, so two calls
// a second apart differ there, and only there: fuzz_payloads compared
// qr_payload_text with qr_payload for the same fields and failed when a
// second ticked between them (a fault of the target, not of the builder).
TEST(PayloadText, EventStampIsItsOnlyClockedPart) {
    const std::string fields = R"({"title":"Call","start":"2024-06-01T09:00-04:00","location":"Room 1"})";
    // The clock is handed to qr_payload_text through its last argument, so expected stamps can be
    // written down exactly. The last two rows are one second apart across noon, 11:59:59 and
    // 12:00:00, so seconds, minutes and hour all change between them.
    struct Case {
        std::time_t clock;
        const char *uid, *stamp;
    } const cases[] = {
        {0, "UID:veltrana-qrcode-20240601T130000Z-0@", "DTSTAMP:19700101T000000Z"},
        {1719835199, "UID:veltrana-qrcode-20240601T130000Z-1719835199@", "DTSTAMP:20240701T115959Z"},
        {1719835200, "UID:veltrana-qrcode-20240601T130000Z-1719835200@", "DTSTAMP:20240701T120000Z"},
    };
    std::vector<std::string> texts;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stamp);
        std::string text;
        qr_err err;
        ASSERT_EQ(qr_payload_text("event", fields, text, err, &c.clock), 1) << err.msg;
        // The UID is the start time in UTC followed by the clock in seconds. The match stops at
        // the @ sign, so what follows it is not pinned here, whereas the stamp is matched up to
        // its line end.
        EXPECT_NE(text.find(std::string("\r\n") + c.uid), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\r\n") + c.stamp + "\r\n"), std::string::npos) << text;
        std::string again;
        ASSERT_EQ(qr_payload_text("event", fields, again, err, &c.clock), 1);
        EXPECT_EQ(again, text) << "the same instant gives the same text";
        // Without the two clocked lines every text is the same.
        std::string rest;
        // Walks the text line by line, keeping each CRLF with its line so the remainder stays
        // comparable byte for byte. It relies on every line, the last included, ending in CRLF.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at) + 2;
            const std::string line = text.substr(at, end - at);
            // rfind with position 0 can only match at the very start, which makes it a prefix test
            // that does not search the rest of the line.
            if (line.rfind("UID:", 0) != 0 && line.rfind("DTSTAMP:", 0) != 0) rest += line;
            at = end;
        }
        texts.push_back(rest);
    }
    // Two neighbouring comparisons are enough to prove all three remainders equal.
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(texts[1], texts[2]);
}

// The specified builders and the JSON path are one piece of code.
TEST(PayloadText, SpecifiedBuildersGiveTheSameTexts) {
    char out[2048];
    // Return values differ between the entry points: these builders give 0 on success,
    // qr_payload_text gives 1, and qr_payload gives the length of the text or -1.
    ASSERT_EQ(qr_build_wifi("My;Net", "p\"w", "wpa2", out, sizeof out), 0);
    // One side is a std::string, so the array is compared by content up to its NUL and not by
    // address. The buffer is reused, which works because each text is compared before the next
    // builder overwrites it.
    EXPECT_EQ(out, text_of("wifi", R"({"ssid":"My;Net","password":"p\"w","security":"wpa2"})"));
    ASSERT_EQ(qr_build_vcard("Smith, John; Jr", "+1 555", "j@x.org", out, 1024), 0);
    EXPECT_EQ(out, text_of("vcard", R"({"name":"Smith, John; Jr","phone":"+1 555","email":"j@x.org"})"));
    ASSERT_EQ(qr_build_email("x@y", "a b", "c", out, sizeof out), 0);
    EXPECT_EQ(out, text_of("email", R"({"to":"x@y","subject":"a b","body":"c"})"));
    ASSERT_EQ(qr_build_sms("+1 555", "hi", out, 1024), 0);
    EXPECT_EQ(out, text_of("sms", R"({"phone":"+1 555","text":"hi"})"));
    ASSERT_EQ(qr_build_geo(-1.5, 2.25, out, 64), 0);
    EXPECT_EQ(out, text_of("geo", R"({"lat":-1.5,"lon":2.25})"));
}

TEST(PayloadText, Refusals) {
    // The list of accepted date forms closes the message for a start value that has no
    // recognisable date shape; a value with the right shape but an impossible day gets its own
    // wording.
    const std::string forms =
        "is not YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM";
    // Messages are compared whole, so a new field, kind or security name also changes the lists
    // quoted here. A string value appears in quotes and a number without them. Control bytes show
    // as a backslash, x and two hex digits, and a long value is cut in the message: the
    // 71-character name shows its first 60 and three dots.
    struct Case {
        const char *kind;
        std::string json, message;
    } cases[] = {
        {"fax", "{}", "qr_payload: unknown kind 'fax' (use wifi, vcard, mecard, email, sms, tel, geo, event or epc)"},
        {"wifi", "[1]", "qr_payload: wifi: fields must be a JSON object"},
        {"wifi", "{\"ssid\":", "qr_payload: wifi: fields are not valid JSON"},
        {"wifi", R"({"ssid":"a","pasword":"x"})",
         "qr_payload: wifi: unknown field 'pasword' (use ssid, password, security, hidden, exact-security)"},
        {"wifi", R"({"ssid":"a","ssid":"b"})", "qr_payload: wifi: field 'ssid' given twice"},
        {"wifi", R"({"ssid":""})", "qr_payload: wifi: ssid is empty"},
        {"wifi", R"({"password":"x"})", "qr_payload: wifi: ssid is empty"},
        {"wifi", R"({"ssid":5})", "qr_payload: wifi: field 'ssid' must be a string"},
        {"wifi", R"({"ssid":"a\u0000b"})", "qr_payload: wifi: field 'ssid' holds a NUL byte"},
        {"wifi", R"({"ssid":"a","hidden":"yes"})", "qr_payload: wifi: field 'hidden' must be true or false"},
        {"wifi", R"({"ssid":"a","security":"banana"})",
         "qr_payload: wifi: security 'banana' is not one of WPA, WPA2, WPA3, SAE, WEP or nopass"},
        {"vcard", R"({"phone":"1"})", "qr_payload: vcard: field 'name' is missing (or give family/given)"},
        {"vcard", R"({"name":"A","phones":[{"number":"1","type":"mobile"}]})",
         "qr_payload: vcard: phone type 'mobile' is not one of home, msg, work, pref, voice, fax, cell, video, "
         "pager, bbs, modem, car, isdn, pcs"},
        {"vcard", R"({"name":"A","phones":[{"type":"work"}]})", "qr_payload: vcard: field 'number' is missing"},
        {"vcard", R"({"name":"A","phones":[{"number":"1","kind":"work"}]})",
         "qr_payload: vcard: unknown field 'kind' (use number, type)"},
        {"vcard", R"({"name":"A","address":{"town":"x"}})",
         "qr_payload: vcard: unknown field 'town' (use po-box, extended, street, city, region, postcode, country, type)"},
        {"vcard", R"({"name":"A","note":"bell\u0007"})", "qr_payload: vcard: note 'bell\\x07' holds control byte 0x07"},
        {"mecard", R"({"phone":"1"})", "qr_payload: mecard: field 'name' is missing"},
        {"mecard", R"({"name":"A","birthday":"1815-13-10"})",
         "qr_payload: mecard: birthday '1815-13-10' is not a date YYYY-MM-DD"},
        {"email", R"({"subject":"x"})", "qr_payload: email: field 'to' is missing"},
        {"sms", R"({"phone":"call me"})", "qr_payload: sms: phone 'call me' has no digit"},
        {"tel", R"({"number":""})", "qr_payload: tel: number '' has no digit"},
        {"geo", R"({"lat":91,"lon":0})", "qr_payload: geo: lat 91 out of range (-90 to 90)"},
        {"geo", R"({"lat":1})", "qr_payload: geo: field 'lon' is missing"},
        {"geo", R"({"lat":"north","lon":0})", "qr_payload: geo: field 'lat' must be a number"},
        {"event", R"({"title":"x"})", "qr_payload: event: field 'start' is missing"},
        {"event", R"({"title":"x","start":"2024-02-30"})",
         "qr_payload: event: bad start timestamp (need ISO 8601): '2024-02-30' has day 30 (2024-02 has 01-29)"},
        {"event", R"({"title":"x","start":"tomorrow"})",
         "qr_payload: event: bad start timestamp (need ISO 8601): 'tomorrow' " + forms},
        {"event", R"({"title":"x","start":"2024-06-02","end":"2024-06-01"})",
         "qr_payload: event: end '2024-06-01' is before start '2024-06-02'"},
        {"event", R"({"title":"x","start":"2024-06-01","all-day":1})",
         "qr_payload: event: field 'all-day' must be true or false"},
        {"epc", R"({"name":"A","iban":"DE89370400440532013001"})",
         "qr_payload: epc: iban 'DE89370400440532013001' fails its check digits"},
        {"epc", R"({"name":"A","iban":"DE89-3704"})",
         "qr_payload: epc: iban 'DE89-3704' is not an IBAN (2 letters, 2 check digits, 11 to 30 letters or digits)"},
        {"epc", R"({"name":"A","iban":"DE89370400440532013000","bic":"COBADEF"})",
         "qr_payload: epc: bic 'COBADEF' is not a BIC (4 + 2 letters, then 2 or 5 letters or digits)"},
        {"epc", R"({"name":"A","iban":"DE89370400440532013000","amount":"12.345"})",
         "qr_payload: epc: amount '12.345' is not a EUR amount from 0.01 to 999999999.99 with at most two decimals"},
        {"epc", R"({"name":"A","iban":"DE89370400440532013000","amount":"0"})",
         "qr_payload: epc: amount '0' is not a EUR amount from 0.01 to 999999999.99 with at most two decimals"},
        {"epc", R"({"name":"A","iban":"DE89370400440532013000","amount":1e9})",
         "qr_payload: epc: amount 1000000000 is not a EUR amount from 0.01 to 999999999.99 with at most two decimals"},
        {"epc", R"({"name":"A","iban":"DE89370400440532013000","reference":"RF18","text":"t"})",
         "qr_payload: epc: reference 'RF18' and text 't' exclude each other (give one)"},
        {"epc", R"({"name":"A\nB","iban":"DE89370400440532013000"})",
         "qr_payload: epc: name 'A\\x0AB' holds control byte 0x0A"},
        {"epc", R"({"name":")" + std::string(71, 'n') + R"(","iban":"DE89370400440532013000"})",
         "qr_payload: epc: name '" + std::string(60, 'n') + "...' is longer than 70 characters"},
        {"epc", R"({"iban":"DE89370400440532013000"})", "qr_payload: epc: field 'name' is missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(text_of(c.kind, c.json), fail(c.message));
    }
}

// ---------------------------------------------------------------- qr_payload
TEST(PayloadText, ExportedCall) {
    // The sizes given below are often smaller than these arrays, so that the edges of both limits
    // can be tested.
    char out[64], err[128];
    const char *wifi = R"({"ssid":"Home"})";  // "WIFI:T:WPA;S:Home;;": 19 bytes
    EXPECT_EQ(qr_payload("wifi", wifi, out, sizeof out, err, sizeof err), 19);
    EXPECT_STREQ(out, "WIFI:T:WPA;S:Home;;");
    // 20 is the smallest capacity that works, 19 bytes and the NUL. The NUL is not part of the
    // returned length.
    EXPECT_EQ(qr_payload("wifi", wifi, out, 20, err, sizeof err), 19);
    // One byte short: refused, never cut; out is "".
    std::memset(out, 'x', sizeof out);
    // The buffer was filled with x first, so the checks below can tell the single NUL at the front
    // from a text that was written and then cleared.
    EXPECT_EQ(qr_payload("wifi", wifi, out, 19, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_payload: payload too long (19 bytes and the NUL; cap 19)");
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[1], 'x');
    // The message is cut at a character to err_cap - 1 bytes; err may be NULL.
    EXPECT_EQ(qr_payload("wifi", R"({"ssid":"Home","security":"\u00e9"})", out, sizeof out, err, 30), -1);
    // A cap of 30 leaves 29 bytes for the message. The part up to the opening quote takes 28, and
    // the next character needs two bytes, so it is dropped whole and the message ends at 28
    // instead of with half a character.
    EXPECT_STREQ(err, "qr_payload: wifi: security '");
    EXPECT_EQ(qr_payload("wifi", R"({"ssid":""})", out, sizeof out, nullptr, 0), -1);
    EXPECT_EQ(qr_payload(nullptr, wifi, out, sizeof out, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_payload: NULL kind");
    EXPECT_EQ(qr_payload("wifi", wifi, nullptr, 64, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_payload: no output buffer (out NULL or cap <= 0)");
    // A zero capacity is refused even though the pointer is valid; the message above names both
    // conditions.
    EXPECT_EQ(qr_payload("wifi", wifi, out, 0, err, sizeof err), -1);
    // NULL fields is the empty object.
    EXPECT_EQ(qr_payload("wifi", nullptr, out, sizeof out, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_payload: wifi: ssid is empty");
    // The process-wide record is untouched.
    qr_init();
    // The result is ignored because only the side effect counts: the refusal goes to the caller's
    // buffer and qr_last_error stays empty after qr_init.
    qr_payload("fax", "{}", out, sizeof out, err, sizeof err);
    EXPECT_STREQ(qr_last_error(), "");
    qr_cleanup();
}

// Any number of threads, each with its own fields, get the texts one thread
// gets.
TEST(PayloadText, Threads) {
    // Each number gives five jobs with values of their own, 80 in all, so text from another job
    // would show up as a mismatch. The fifth is always refused, which runs the error path in
    // between successful calls.
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < 16; i++) {
        const std::string n = std::to_string(i);
        jobs.push_back({"wifi", R"({"ssid":"net)" + n + R"(","password":"p;)" + n + R"("})"});
        jobs.push_back({"vcard", R"({"name":"A)" + n + R"( B, C","phones":[{"number":")" + n + R"(","type":"work"}]})"});
        jobs.push_back({"epc", R"({"name":"N)" + n + R"(","iban":"DE89370400440532013000","amount":")" + n + R"(.5"})"});
        jobs.push_back({"geo", R"({"lat":)" + n + R"(,"lon":-)" + n + "}"});
        jobs.push_back({"wifi", R"({"ssid":""})"});
    }
    std::vector<std::string> want;
    // The expected texts are made on this thread before any other starts, and through
    // qr_payload_text, so the comparison also ties the exported call to the internal one.
    for (auto &[k, j] : jobs) want.push_back(text_of(k, j));
    // The outer vector has its final size before the threads start and each thread appends only to
    // its own inner vector, so no lock is needed. Growing the outer one while they run would break
    // that.
    std::vector<std::vector<std::string>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++)
                for (auto &[k, j] : jobs) {
                    // Both buffers are local to the call, so threads share nothing but the job
                    // list, which they only read.
                    char out[1024], err[256];
                    const int n = qr_payload(k.c_str(), j.c_str(), out, sizeof out, err, sizeof err);
                    // A refusal gets the prefix text_of uses, so it compares equal to the expected
                    // entry.
                    got[size_t(t)].push_back(n >= 0 ? std::string(out, size_t(n)) : "<fail>" + std::string(err));
                }
        });
    // All threads must be joined before the results are read, and the assertions run on the main
    // thread alone.
    for (auto &th : threads) th.join();
    // Results follow job order round after round, 20 times 80 per thread, so the remainder finds
    // the job: result 80 belongs to job 0 of the second round.
    for (auto &g : got)
        for (size_t i = 0; i < g.size(); i++) ASSERT_EQ(g[i], want[i % want.size()]);
}

// ---------------------------------------------------------------- round trips
TEST(PayloadRoundTrip, WifiHostileValues) {
    // want_t is the T value expected for the given security: wep comes back in capitals, SAE keeps
    // its own name, and an empty string counts as not given and yields WPA.
    struct Case {
        std::string ssid, password, security;
        bool hidden;
        std::string want_t;
    } cases[] = {
        {ASCII, ASCII, "WPA", false, "WPA"},
        {MULTI, "line1\nline2\r\n\tend", "wep", true, "WEP"},
        {LONG250, LONG250, "SAE", false, "SAE"},
        {"\\", "", "nopass", true, "nopass"},
        {";;", "\\;", "", false, "WPA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ssid.substr(0, 20));
        std::string json = "{\"ssid\":" + js(c.ssid) + ",\"password\":" + js(c.password) + ",\"security\":" +
                           js(c.security) + (c.hidden ? ",\"hidden\":true}" : "}");
        const std::string text = text_of("wifi", json);
        // Stops here on a refusal. A refusal string is itself encodable text and would pass the
        // scan below.
        ASSERT_EQ(text.rfind("WIFI:", 0), 0u) << text;
        expect_scans(text);
        auto f = wifi_fields(text);
        // S and T are present in every row; P is added only for a non-empty password and H only
        // for a hidden network. The second row has all four, and the nopass row has S, T and H.
        EXPECT_EQ(f.size(), 2u + !c.password.empty() + c.hidden);
        EXPECT_EQ(f["S"], c.ssid);
        EXPECT_EQ(f["T"], c.want_t);
        // Presence is tested before the value is read, because operator[] on a map inserts an
        // empty entry for an absent key and would make a later count succeed.
        EXPECT_EQ(f.count("P"), c.password.empty() ? 0u : 1u);
        EXPECT_EQ(f["P"], c.password);
        EXPECT_EQ(f.count("H"), c.hidden ? 1u : 0u);
        if (c.hidden) EXPECT_EQ(f["H"], "true");
    }
    // The specified entry point writes the same text to its PNG.
    vqr_test::TempDir dir;
    const std::string p = dir.file("wifi.png");
    qr_init();
    ASSERT_EQ(qr_encode_wifi(ASCII.c_str(), MULTI.c_str(), "WPA2", p.c_str(), 3), 1) << qr_last_error();
    const std::vector<std::string> read = vqr_test::zbar_decode_file(p);
    // Guards the read[0] accesses that follow; an unreadable PNG would leave the list empty.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(std::string(qr_decode_from_file(p.c_str())), read[0]);
    auto f = wifi_fields(read[0]);
    EXPECT_EQ(f["S"], ASCII);
    EXPECT_EQ(f["P"], MULTI);
    EXPECT_EQ(f["T"], "WPA");
    qr_cleanup();
}

TEST(PayloadRoundTrip, MecardHostileValues) {
    const std::vector<std::string> values = {ASCII, MULTI, LONG250, "a\nb\r\nc", "\\", ";"};
    for (const std::string &v : values) {
        SCOPED_TRACE(v.substr(0, 20));
        // The same value goes into every free-text field, and the second phone puts it behind a
        // prefix. The reading is an empty string, which must leave no field in the text.
        const std::string json = "{\"name\":" + js(v) + ",\"phones\":[\"+1 555\"," + js("+44 " + v) + "],\"email\":" +
                                 js(v) + ",\"note\":" + js(v) + ",\"url\":" + js(v) + ",\"reading\":\"\"}";
        const std::string text = text_of("mecard", json);
        ASSERT_EQ(text.rfind("MECARD:", 0), 0u) << text;
        expect_scans(text);
        bool ok = false;
        const auto fields = parse_fields(text, "MECARD:", &ok);
        EXPECT_TRUE(ok) << text;
        // An ordered list of pairs is needed here because TEL occurs twice and a map would keep
        // only one. Equality then checks values, order, repeats and the absence of further fields
        // together.
        const std::vector<std::pair<std::string, std::string>> want = {
            {"N", v}, {"TEL", "+1 555"}, {"TEL", "+44 " + v}, {"EMAIL", v}, {"NOTE", v}, {"URL", v}};
        EXPECT_EQ(fields, want);
    }
}

TEST(PayloadRoundTrip, EpcFieldList) {
    // The rows sit on the limits: the amounts 0.01 and 999999999.99, names and information of 70
    // characters, and a text of 140. They also show spaces removed from the IBAN and the purpose
    // gdds turned into capitals.
    struct Case {
        std::string json;
        std::vector<std::string> want;  // elements 4..11
    } cases[] = {
        {R"({"name":"Zo\u00eb \u00c5ngstr\u00f6m","iban":"NL91 ABNA 0417 1643 00","bic":"ABNANL2A","amount":0.01,)"
         R"("text":"Rechnung \"42\"; 1/2, \u20ac"})",
         {"ABNANL2A", "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m", "NL91ABNA0417164300", "EUR0.01", "", "",
          "Rechnung \"42\"; 1/2, \xe2\x82\xac", ""}},
        {R"({"name":")" + std::string(70, 'n') + R"(","iban":"GB82WEST12345698765432","amount":"999999999.99",)"
         R"("purpose":"gdds","reference":"RF18539007547034","information":")" + std::string(70, 'i') + R"("})",
         {"", std::string(70, 'n'), "GB82WEST12345698765432", "EUR999999999.99", "GDDS", "RF18539007547034", "",
          std::string(70, 'i')}},
        {R"({"name":"A","iban":"DE89370400440532013000","text":")" + std::string(140, 't') + R"("})",
         {"", "A", "DE89370400440532013000", "", "", "", std::string(140, 't'), ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const std::string text = text_of("epc", c.json);
        ASSERT_EQ(text.rfind("BCD\n", 0), 0u) << text;
        expect_scans(text);
        const std::vector<std::string> el = epc_elements(text);
        // epc_elements has already checked the first four elements and padded the list to twelve,
        // so this slice is always eight long, with an empty string for each element not given.
        EXPECT_EQ(std::vector<std::string>(el.begin() + 4, el.end()), c.want);
    }
}

namespace {

std::string hex(const std::string &s) {
    // Hex keeps the payload plain ASCII inside the cases file, so its CRLF, backslashes and UTF-8
    // bytes reach the parser without a second layer of escaping. The byte must be unsigned for the
    // shift to give an index from 0 to 15: 0xC3 becomes c3.
    static const char *H = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += H[c >> 4];
        h += H[c & 15];
    }
    return h;
}

// Runs tests/payload_parse.py on the decoded texts and what each must give;
// returns its output. Exit 77 means a parser module is missing.
int run_parsers(const std::string &cases_json, std::string *out) {
    // The directory object lives until this function returns, so the cases file is still there
    // while the script runs.
    vqr_test::TempDir dir;
    vqr_test::write_file(dir.file("cases.json"), cases_json);
    const char *py = vqr_test::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // VQR_SOURCE_DIR must be a string literal, since it is joined to its neighbours by the
    // compiler. Standard error is merged into the output, so a Python traceback appears in the
    // test's message.
    const std::string cmd = std::string(py) + " " VQR_SOURCE_DIR "/tests/payload_parse.py " + dir.file("cases.json") +
                            " 2>&1";
    return vqr_test::run_command(cmd, out);
}

// The text read back from the PNG by ZBar, checked against our decoder.
std::string scanned(const std::string &png_path) {
    const std::vector<std::string> read = vqr_test::zbar_decode_file(png_path);
    EXPECT_EQ(read.size(), 1u) << png_path;
    // A function that returns a value cannot use the ASSERT macros, so the check is repeated by
    // hand before read[0] is touched.
    if (read.size() != 1) return "";
    EXPECT_EQ(std::string(qr_decode_from_file(png_path.c_str())), read[0]);
    return read[0];
}

// Takes the way through a file, so these texts exercise qr_encode_to_file and qr_decode_from_file,
// whereas expect_scans uses the in-memory calls. The returned string is complete before the
// temporary directory goes away.
std::string scanned_text(const std::string &text) {
    vqr_test::TempDir dir;
    const std::string p = dir.file("p.png");
    EXPECT_EQ(qr_encode_to_file(text.c_str(), p.c_str(), 1, 3, 4), 1) << qr_last_error();
    return scanned(p);
}

}  // namespace

// vCards and events through every entry point, parsed by python3-vobject and
// python3-icalendar: each value comes back exactly as given.
TEST(PayloadRoundTrip, StandardParsers) {
    // All cases are gathered first and handed to one Python run at the end, so the cost of
    // starting the interpreter is paid once. A wrong value is therefore reported by the script's
    // output and not at the line that added it.
    qr_init();
    vqr_test::TempDir dir;
    std::string cases = "[";
    auto add = [&](const std::string &kind, const std::string &text, const std::string &want) {
        // The string starts as a lone bracket, so a size above 1 means a case is already there and
        // a comma is due.
        if (cases.size() > 1) cases += ",\n";
        // want is inserted as it stands and must be a complete JSON object, while the text is
        // quoted here.
        cases += "{\"kind\":\"" + kind + "\",\"text\":\"" + hex(text) + "\",\"want\":" + want + "}";
    };
    const std::vector<std::string> hostile = {ASCII, MULTI, LONG250, "line1\nline2\n\nline4", "\\n is not a break"};

    // vCard through qr_payload_text. The name splits at its first space.
    for (const std::string &v : hostile) {
        // Only the 250-byte value exceeds this limit; it still goes through name, phone,
        // organisation and note.
        const bool all = v.size() < 200;  // every field of a 250-byte value would not fit a symbol
        // The object is left open so that optional fields can be appended; its closing brace is
        // added when text_of is called, and the one for want when the case is added.
        std::string json = "{\"name\":" + js("G " + v) + ",\"phones\":[{\"number\":" + js(v) +
                           ",\"type\":[\"work\",\"voice\"]}],\"org\":" + js(v) + ",\"note\":" + js(v);
        // The given name is G and everything after the first space is the family name, further
        // spaces included. The printable ASCII value starts with a space itself, so that one must
        // survive as the first character of the family name. The expected phone types are in
        // capitals and alphabetical order, not in the order given.
        std::string want = "{\"fn\":" + js("G " + v) + ",\"family\":" + js(v) + ",\"given\":\"G\"" +
                           ",\"tel\":[[" + js(v) + ",[\"VOICE\",\"WORK\"]]],\"org\":" + js(v) + ",\"note\":" + js(v);
        if (all) {
            json += ",\"emails\":[" + js(v) + "],\"title\":" + js(v) + ",\"url\":" + js(v) +
                    ",\"address\":{\"street\":" + js(v) + ",\"city\":" + js(v) + ",\"region\":\"\"" +
                    ",\"postcode\":" + js(v) + ",\"country\":" + js(v) + ",\"type\":\"work\"}";
            // The address is expected as its seven parts in order: post box, extended, street,
            // city, region, postcode and country. The first two were not given and the region was
            // given empty; all three come back as empty strings.
            want += ",\"email\":[" + js(v) + "],\"title\":" + js(v) + ",\"url\":" + js(v) + ",\"adr\":[\"\",\"\"," +
                    js(v) + "," + js(v) + ",\"\"," + js(v) + "," + js(v) + "]";
        } else {
            want += ",\"email\":[]";
        }
        const std::string text = text_of("vcard", json + "}");
        ASSERT_EQ(text.rfind("BEGIN:VCARD", 0), 0u) << text;
        add("vcard", scanned_text(text), want + "}");
    }
    // vCard through qr_encode_vcard.
    const char *names[] = {"Smith, John; Jr", "Ada Lovelace", "Plato", "Zo\xc3\xab \\\xc3\x85;ngstr\xc3\xb6m,"};
    for (const char *name : names) {
        // The same file is overwritten for every name, which works because it is scanned before
        // the next pass.
        const std::string p = dir.file("card.png");
        ASSERT_EQ(qr_encode_vcard(name, "+1 (555) 0100; ext 2", "a,b@x.org", p.c_str(), 3), 1) << qr_last_error();
        const std::string full = name;
        // Repeats the builder's rule for names: Smith, John; Jr gives the given name "Smith," and
        // the family name "John; Jr", while Plato has no space and is all family name.
        const size_t sp = full.find(' ');
        const std::string given = sp == std::string::npos ? "" : full.substr(0, sp);
        const std::string family = sp == std::string::npos ? full : full.substr(sp + 1);
        add("vcard", scanned(p),
            "{\"fn\":" + js(full) + ",\"family\":" + js(family) + ",\"given\":" + js(given) +
                ",\"tel\":[[\"+1 (555) 0100; ext 2\",[\"CELL\"]]],\"email\":[\"a,b@x.org\"]}");
    }
    // Events through qr_payload_text: every value and each date form.
    struct When { std::string start, end; bool all_day; std::string want_start, want_end; };
    // A time with an offset is expected in UTC, so 23:30:15 on 31 December at -01:00 becomes
    // 00:30:15 on 1 January. A time without a zone comes back without a Z, a bare date stays a
    // date, and an empty end means that no end is given.
    const When whens[] = {
        {"2024-06-01T09:30:00+02:00", "2024-06-01T11:00+02:00", false, "2024-06-01T07:30:00Z", "2024-06-01T09:00:00Z"},
        {"2024-06-01", "2024-06-03", false, "2024-06-01", "2024-06-03"},
        {"2024-12-31T23:30:15-01:00", "", false, "2025-01-01T00:30:15Z", ""},
        {"2024-06-01T12:00", "2024-06-01T12:45:30", false, "2024-06-01T12:00:00", "2024-06-01T12:45:30"},
        {"2024-02-29T10:00Z", "2024-03-01T10:00Z", true, "2024-02-29", "2024-03-01"},
    };
    // python3-icalendar 4.0.3 unescapes by successive replacements, so it reads
    // an escaped backslash before an n as a line break: that value is left to
    // the vCard parser.
    for (size_t i = 0; i + 1 < hostile.size(); i++) {
        const std::string &v = hostile[i];
        const When &w = whens[i % std::size(whens)];
        // An empty end is left out of the fields altogether, and the parser is then expected to
        // report an empty dtend.
        const std::string json = "{\"title\":" + js(v) + ",\"location\":" + js(v) + ",\"description\":" + js(v) +
                                 ",\"start\":" + js(w.start) + (w.end.empty() ? "" : ",\"end\":" + js(w.end)) +
                                 (w.all_day ? ",\"all-day\":true}" : "}");
        const std::string text = text_of("event", json);
        ASSERT_EQ(text.rfind("BEGIN:VCALENDAR", 0), 0u) << text;
        add("event", scanned_text(text),
            "{\"summary\":" + js(v) + ",\"location\":" + js(v) + ",\"description\":" + js(v) + ",\"dtstart\":" +
                js(w.want_start) + ",\"dtend\":" + js(w.want_end) + "}");
    }
    // Events through qr_encode_event.
    const std::string p = dir.file("event.png");
    ASSERT_EQ(qr_encode_event("A, B; C \\ \"d\"", "2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z",
                              "Caf\xc3\xa9; Nord, 1", p.c_str(), 3),
              1)
        << qr_last_error();
    // This JSON is written by hand, so a backslash in the title is escaped once for JSON and once
    // more for C++. The call passes no description, which is expected back as an empty string.
    add("event", scanned(p),
        "{\"summary\":\"A, B; C \\\\ \\\"d\\\"\",\"location\":\"Caf\xc3\xa9; Nord, 1\",\"description\":\"\","
        "\"dtstart\":\"2024-06-01T12:00:00Z\",\"dtend\":\"2024-06-01T13:00:00Z\"}");
    cases += "]";
    qr_cleanup();

    std::string out;
    const int rc = run_parsers(cases, &out);
    // A wait status as returned by system() or pclose() on Linux holds the exit code in its second
    // byte, so exit 77 arrives as 77 * 256; the plain code is accepted as well. The test is then
    // skipped, not failed.
    if (rc == 77 * 256 || rc == 77) GTEST_SKIP() << out;
    EXPECT_EQ(rc, 0) << out;
}
