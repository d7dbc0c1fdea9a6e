// The reentrant reader: qr_read / qr_read_pixels JSON (every code, corners,
// reading order, binary payloads, escaping), its options and their
// messages, pixel layouts, and many threads at once.
#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qrcode_read.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

// ---------------------------------------------------------------- fixtures
struct placed {
    // The payload drawn into the symbol, used as expected text and in failure messages.
    std::string bytes;
    // Pixel coordinates (x, y) of the symbol without its quiet zone, clockwise from the top left,
    // which is the order the reader's corners are compared in.
    float corners[4][2];
};

// A white sheet with symbols pasted onto it.
struct sheet {
    Image img;
    // One entry for each paste, in paste order. Tests index it by that order, which may differ
    // from the order the reader returns.
    std::vector<placed> truth;
    sheet(int w, int h) {
        img.width = w;
        img.height = h;
        // All four channels are 255, so the sheet starts as opaque white.
        img.rgba.assign(size_t(w) * h * 4, 255);
    }
    // A plain symbol of modules (quiet zone 4) with its top-left pixel at (x, y).
    void paste(const std::vector<unsigned char> &modules, int size, int module, int x, int y,
               const std::string &bytes) {
        const Image one = render_matrix(modules.data(), size, module, 4);
        // Rows are copied whole, quiet zone included, with no clipping: the rendered symbol must
        // lie fully inside the sheet, and it overwrites whatever was pasted there before.
        for (int r = 0; r < one.height; ++r)
            std::copy_n(one.px(0, r), one.width * 4, &img.rgba[(size_t(y + r) * img.width + x) * 4]);
        // The quiet zone of 4 modules is skipped. A 21-module symbol at 4 pixels a module pasted
        // at (20, 30) has its top-left corner at (36, 46), a side of 84, and so its bottom-right
        // corner at (120, 130).
        const float x0 = float(x + 4 * module), y0 = float(y + 4 * module), s = float(size * module);
        truth.push_back({bytes, {{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}}});
    }
    void paste_text(const std::string &text, int module, int x, int y) {
        int size = 0;
        const auto m = matrix_of(text, 1, &size);
        paste(m, size, module, x, y, text);
    }
};

// A symbol of arbitrary bytes (qrcodegen byte mode), as a module matrix.
std::vector<unsigned char> binary_matrix(const std::string &bytes, int *size) {
    uint8_t buf[qrcodegen_BUFFER_LEN_MAX], code[qrcodegen_BUFFER_LEN_MAX];
    // qrcodegen_encodeBinary takes its input in a buffer that it also uses as scratch space, so
    // the payload is copied in first and buf no longer holds it afterwards.
    std::memcpy(buf, bytes.data(), bytes.size());
    if (!qrcodegen_encodeBinary(buf, bytes.size(), code, qrcodegen_Ecc_MEDIUM, 1, 40, qrcodegen_Mask_AUTO,
                                false)) {
        *size = 0;
        // Payloads that no version up to 40 can hold end here, with size 0 and an empty matrix. A
        // caller can check the size before rendering.
        return {};
    }
    *size = qrcodegen_getSize(code);
    std::vector<unsigned char> m(size_t(*size) * *size);
    for (int y = 0; y < *size; ++y)
        for (int x = 0; x < *size; ++x) m[size_t(y) * *size + x] = qrcodegen_getModule(code, x, y);
    return m;
}

using vqr_test::unbase64;

// One element of the JSON array. The bytes field holds the payload after base64 decoding, so it
// compares directly with what was encoded.
struct code_row {
    std::string text, bytes, ecc, symbology;
    bool utf8 = false, inverted = false;
    int version = 0;
    float corners[4][2] = {};
};

// What one call returned: rc is the number of codes or -1, json the exact text for checks on
// escaping, and codes the same text parsed. After a failure json and codes stay empty.
struct read_result {
    int rc = 0;
    std::string json, err;
    std::vector<code_row> codes;
};

// Takes ownership of json: the text is copied and the buffer freed at once, so callers must not
// use the pointer again. A null json returns early, keeping rc and err for the test to check.
read_result parse(int rc, char *json, const char *err) {
    read_result r;
    r.rc = rc;
    r.err = err;
    if (json == nullptr) return r;
    r.json = json;
    qr_free_buffer(json);
    simdjson::dom::parser p;
    simdjson::dom::element doc;
    // get returns an error code, where zero means success. Malformed JSON fails the running test
    // but still returns the raw text for its other checks.
    if (p.parse(r.json).get(doc)) {
        ADD_FAILURE() << "not JSON: " << r.json;
        return r;
    }
    // The conversions below throw when a key is absent or has the wrong type, which gtest reports
    // as a failure of the test. Strings are copied because the views point into the parser's
    // memory, which dies with this function.
    for (simdjson::dom::element e : doc.get_array()) {
        code_row c;
        c.text = std::string(std::string_view(e["text"]));
        c.bytes = unbase64(std::string_view(e["bytes"]));
        c.utf8 = bool(e["utf8"]);
        c.inverted = bool(e["inverted"]);
        c.version = int(int64_t(e["version"]));
        c.ecc = std::string(std::string_view(e["ecc"]));
        c.symbology = std::string(std::string_view(e["symbology"]));
        int k = 0;
        for (simdjson::dom::element pt : e["corners"].get_array()) {
            c.corners[k][0] = float(double(pt.at(0)));
            c.corners[k][1] = float(double(pt.at(1)));
            ++k;
        }
        EXPECT_EQ(k, 4);
        r.codes.push_back(c);
    }
    return r;
}

// Passes tightly packed RGBA, with a stride of width x 4. err is initialised so that it can be
// read as a string even when the call writes no message.
read_result read_pixels(const Image &img, const char *options = nullptr) {
    char *json = nullptr;
    char err[256] = "";
    const int rc = qr_read_pixels(img.rgba.data(), img.width, img.height, img.width * 4, 4, options, &json,
                                  err, sizeof err);
    return parse(rc, json, err);
}

// The same checks through the entry point that takes an encoded image file in memory, so decoding
// of the image is exercised as well.
read_result read_bytes(const std::string &data, const char *options = nullptr) {
    char *json = nullptr;
    char err[256] = "";
    const int rc = qr_read(reinterpret_cast<const unsigned char *>(data.data()), int(data.size()), options,
                           &json, err, sizeof err);
    return parse(rc, json, err);
}

using vqr_test::png_of;

// Corner k is compared with corner k, so a list that starts at another corner or runs the other
// way fails, even if its four points are right. The tolerance is in pixels for each coordinate.
void expect_corners_near(const code_row &c, const placed &t, float tol) {
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(c.corners[k][0], t.corners[k][0], tol) << t.bytes << " corner " << k;
        EXPECT_NEAR(c.corners[k][1], t.corners[k][1], tol) << t.bytes << " corner " << k;
    }
}

// ---------------------------------------------------------------- one code
TEST(Read, OneCodeAsJson) {
    sheet s(200, 200);
    s.paste_text("HELLO multi", 4, 20, 30);
    // Both entry points must give the same result for the same picture. The ASSERT on the count
    // stops the test before codes[0] is touched if nothing was read.
    for (const read_result &r : {read_pixels(s.img), read_bytes(png_of(s.img))}) {
        ASSERT_EQ(r.rc, 1) << r.err;
        ASSERT_EQ(r.codes.size(), 1u);
        const code_row &c = r.codes[0];
        EXPECT_EQ(c.text, "HELLO multi");
        EXPECT_EQ(c.bytes, "HELLO multi");
        EXPECT_TRUE(c.utf8);
        EXPECT_FALSE(c.inverted);
        EXPECT_EQ(c.version, 1);
        EXPECT_EQ(c.ecc, "M");
        EXPECT_EQ(c.symbology, "qr");
        expect_corners_near(c, s.truth[0], 2);
    }
}

// Finding no code is a success: rc is 0 and the caller still gets a JSON document, as opposed to
// the -1 and null json of a refused call.
TEST(Read, NothingFoundIsAnEmptyArray) {
    sheet s(64, 64);
    const read_result r = read_pixels(s.img);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.json, "[]");
    EXPECT_EQ(r.err, "");
}

TEST(Read, VersionAndLevelOfEverySize) {
    // The version comes from the data capacity at the level: check it where
    // capacities of neighbouring versions are closest (large versions).
    struct row {
        int version;
        qrcodegen_Ecc ecc;
        const char *level;
    } rows[] = {{2, qrcodegen_Ecc_LOW, "L"},     {7, qrcodegen_Ecc_HIGH, "H"},
                {10, qrcodegen_Ecc_QUARTILE, "Q"}, {25, qrcodegen_Ecc_MEDIUM, "M"},
                {40, qrcodegen_Ecc_LOW, "L"}};
    for (const row &r : rows) {
        uint8_t temp[qrcodegen_BUFFER_LEN_MAX], code[qrcodegen_BUFFER_LEN_MAX];
        // Giving the same minimum and maximum version forces the size even though the text would
        // fit a smaller symbol. The final false stops qrcodegen from raising the error correction
        // level when there is room, which would break the check on ecc.
        ASSERT_TRUE(qrcodegen_encodeText("version by capacity", temp, code, r.ecc, r.version, r.version,
                                         qrcodegen_Mask_AUTO, false));
        const int size = qrcodegen_getSize(code);
        std::vector<unsigned char> m(size_t(size) * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) m[size_t(y) * size + x] = qrcodegen_getModule(code, x, y);
        // A version v symbol has 4v + 17 modules a side, so version 40 has 177 and renders to (177
        // + 8) x 3 = 555 pixels.
        const read_result res = read_pixels(render_matrix(m.data(), size, 3, 4));
        ASSERT_EQ(res.rc, 1) << r.version;
        EXPECT_EQ(res.codes[0].text, "version by capacity");
        EXPECT_EQ(res.codes[0].version, r.version);
        EXPECT_EQ(res.codes[0].ecc, r.level);
    }
}

// ---------------------------------------------------------------- payloads
TEST(Read, BinaryPayloadIsExactInBytesAndNotUtf8) {
    // The explicit length is needed because the payload starts with a NUL. The bytes 0x80, 0xff
    // and 0xfe make it invalid as UTF-8, while the quote, backslash and newline need escaping in
    // JSON.
    const std::string payload("\x00\x80\xff\x7f\x0a\"\\\xfe", 8);
    int size = 0;
    const auto m = binary_matrix(payload, &size);
    ASSERT_GT(size, 0);
    const read_result r = read_pixels(render_matrix(m.data(), size, 4, 4));
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_EQ(r.codes[0].bytes, payload);
    // Each byte from 0x80 up becomes two bytes in the text: 0x80 gives c2 80 and 0xff gives c3 bf.
    // Three such bytes turn the 8-byte payload into 11 bytes of text.
    EXPECT_FALSE(r.codes[0].utf8);
    // The text is still valid UTF-8 (the ISO 8859-1 rendering), JSON-escaped.
    EXPECT_EQ(r.codes[0].text, std::string("\x00\xc2\x80\xc3\xbf\x7f\x0a\"\\\xc3\xbe", 11));
    EXPECT_NE(r.json.find("\"text\":\"\\u0000"), std::string::npos) << r.json;
}

TEST(Read, Utf8PayloadWithControlBytesIsEscaped) {
    const std::string payload = "caf\xc3\xa9 \x01\x1f\x7f tab\t \"q\" \\ \xe2\x82\xac";
    int size = 0;
    const auto m = binary_matrix(payload, &size);
    const read_result r = read_pixels(render_matrix(m.data(), size, 4, 4));
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_EQ(r.codes[0].text, payload);
    EXPECT_EQ(r.codes[0].bytes, payload);
    EXPECT_TRUE(r.codes[0].utf8);
    EXPECT_NE(r.json.find("\\u0001\\u001f\\u007f tab\\t \\\"q\\\" \\\\"), std::string::npos) << r.json;
}

TEST(Read, ShiftJisWithoutEciIsConverted) {
    // "日本" in Shift_JIS: zxing-cpp recognises the charset and converts it.
    const std::string sjis = "\x93\xfa\x96\x7b\x82\xcc\x95\xb6\x8e\x9a";  // 日本の文字
    int size = 0;
    const auto m = binary_matrix(sjis, &size);
    const read_result r = read_pixels(render_matrix(m.data(), size, 4, 4));
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_EQ(r.codes[0].bytes, sjis);
    // utf8 does not describe the raw bytes, which are no valid UTF-8 here: it is true although
    // bytes keeps the original encoding and only text was converted. The five characters go from
    // 10 bytes to 15.
    EXPECT_TRUE(r.codes[0].utf8);
    EXPECT_EQ(r.codes[0].text, "\xe6\x97\xa5\xe6\x9c\xac\xe3\x81\xae\xe6\x96\x87\xe5\xad\x97");
}

// ---------------------------------------------------------------- several codes
TEST(Read, TwoAndFourCodesInReadingOrderWithTheirCorners) {
    {
        sheet s(420, 200);
        s.paste_text("right", 4, 230, 40);  // pasted first, read second
        s.paste_text("left", 4, 10, 10);
        const read_result r = read_pixels(s.img);
        ASSERT_EQ(r.rc, 2) << r.json;
        EXPECT_EQ(r.codes[0].text, "left");
        EXPECT_EQ(r.codes[1].text, "right");
        // The truth indices are crossed because the right symbol was pasted first.
        expect_corners_near(r.codes[0], s.truth[1], 2);
        expect_corners_near(r.codes[1], s.truth[0], 2);
    }
    {
        sheet s(460, 460);
        s.paste_text("four: bottom right", 3, 250, 260);
        s.paste_text("four: top left", 3, 5, 5);
        s.paste_text("four: bottom left", 3, 10, 240);
        s.paste_text("four: top right", 4, 240, 20);
        const read_result r = read_pixels(s.img);
        ASSERT_EQ(r.rc, 4) << r.json;
        // The top row comes first, left to right, then the bottom row.
        const int want[4] = {1, 3, 2, 0};  // truth index of each in reading order
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.codes[size_t(i)].text, s.truth[size_t(want[i])].bytes);
            expect_corners_near(r.codes[size_t(i)], s.truth[size_t(want[i])], 2);
        }
        // "max" keeps the first ones in reading order.
        const read_result two = read_pixels(s.img, "{\"max\": 2}");
        ASSERT_EQ(two.rc, 2);
        EXPECT_EQ(two.codes[0].text, "four: top left");
        EXPECT_EQ(two.codes[1].text, "four: top right");
        // Zero means no limit. The value below is beyond the range of a 32-bit int and must still
        // act as a large limit, neither refused nor wrapped to a small or negative number.
        EXPECT_EQ(read_pixels(s.img, "{\"max\": 0}").rc, 4);
        EXPECT_EQ(read_pixels(s.img, "{\"max\": 99999999999}").rc, 4);
    }
}

TEST(Read, ACodeNestedInsideAnotherComesOutAsBoth) {
    // A version-1 symbol at half the module size, with a quiet zone of two of
    // its modules, replaces the middle of a level-H version-10 symbol; error
    // correction carries the outer symbol's lost cells.
    uint8_t temp[qrcodegen_BUFFER_LEN_MAX], code[qrcodegen_BUFFER_LEN_MAX];
    const std::string outer_text = "the outer symbol around a small one";
    ASSERT_TRUE(qrcodegen_encodeText(outer_text.c_str(), temp, code, qrcodegen_Ecc_HIGH, 10, 10,
                                     qrcodegen_Mask_AUTO, false));
    // Version 10 has 57 modules a side, so the rendered image is (57 + 8) x 4 = 260 pixels wide.
    const int on = qrcodegen_getSize(code);
    std::vector<unsigned char> outer(size_t(on) * on);
    for (int y = 0; y < on; ++y)
        for (int x = 0; x < on; ++x) outer[size_t(y) * on + x] = qrcodegen_getModule(code, x, y);
    int in_n = 0;
    const auto inner = matrix_of("inner", 1, &in_n);
    const int module = 4, quiet = 4;
    Image img = render_matrix(outer.data(), on, module, quiet);
    // Inner modules are 2 pixels wide. With 21 modules and two quiet modules on each side this is
    // 25 x 2 = 50 pixels, placed from pixel 105 of 260.
    const int side = (in_n + 4) * module / 2;              // the inner symbol and its quiet zone, pixels
    const int x0 = (img.width - side) / 2, y0 = x0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Maps a pixel to an inner module, offset by the quiet zone: x = 0 to 3 gives -2 and
            // -1, x = 4 gives module 0, x = 45 gives module 20, and 46 to 49 fall past the end.
            // Out-of-range modules are painted white, which clears the outer symbol's cells around
            // the inner one.
            const int mx = x / 2 - 2, my = y / 2 - 2;
            const bool dark = mx >= 0 && my >= 0 && mx < in_n && my < in_n && inner[size_t(my) * in_n + mx];
            unsigned char *p = &img.rgba[(size_t(y0 + y) * img.width + x0 + x) * 4];
            p[0] = p[1] = p[2] = dark ? 0 : 255;
        }
    }
    const read_result r = read_pixels(img);
    ASSERT_EQ(r.rc, 2) << r.json;
    std::vector<std::string> texts = {r.codes[0].text, r.codes[1].text};
    // Sorting removes any dependence on the order in which the two codes are reported.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts[0], "inner");
    EXPECT_EQ(texts[1], outer_text);
    // The process-wide call keeps returning one code.
    const std::string first = decode(img);
    EXPECT_TRUE(first == "inner" || first == outer_text) << first;
}

// ---------------------------------------------------------------- options
TEST(ReadOptions, FastIsTheFirstPassOnly) {
    // A square ring round a round centre: only the fallback reads it.
    qr_init();
    // The style setters act on state shared by the process, so the symbol is encoded between two
    // qr_init calls and the reads that follow need none of these settings.
    qr_set_corner_square_style(QR_CORNER_SQUARE_SQUARE);
    qr_set_corner_dot_style(QR_CORNER_DOT_CIRCLE);
    const Image styled = encode_styled("fast or not", 1, 4, 4);
    qr_init();
    EXPECT_EQ(read_pixels(styled).rc, 1);
    EXPECT_EQ(read_pixels(styled, "{\"fast\": false}").rc, 1);
    // The first pass failing is reported as nothing found, not as an error. The two reads above
    // show that the image is readable and that false is the default.
    EXPECT_EQ(read_pixels(styled, "{\"fast\": true}").rc, 0);
    sheet s(200, 200);
    s.paste_text("plain", 4, 20, 20);
    // A plain symbol is still read with fast on, so the 0 above comes from the styling and not
    // from the option stopping all reading.
    EXPECT_EQ(read_pixels(s.img, "{\"fast\": true, \"max\": 1}").rc, 1);
}

// The sheet holds a readable code, so a result of -1 can only come from the options. Both entry
// points must give identical messages, without their own name as a prefix.
TEST(ReadOptions, BadOptionsAreRefusedWithTheirMessage) {
    sheet s(100, 100);
    s.paste_text("x", 3, 0, 0);
    const std::string png = png_of(s.img);
    struct row {
        const char *options, *message;
    } rows[] = {
        {"{\"maxx\": 1}", "options: unknown key 'maxx' (did you mean 'max'?)"},
        {"{\"mx\": 1}", "options: unknown key 'mx' (did you mean 'max'?)"},
        {"{\"fats\": true}", "options: unknown key 'fats' (did you mean 'fast'?)"},
        {"{\"colour\": 1}", "options: unknown key 'colour'"},
        {"{\"max\": \"2\"}", "options: 'max' must be an integer"},
        {"{\"max\": 1.5}", "options: 'max' must be an integer"},
        {"{\"max\": true}", "options: 'max' must be an integer"},
        {"{\"max\": null}", "options: 'max' must be an integer"},
        {"{\"max\": -1}", "options: 'max' must be 0 or more (got -1)"},
        {"{\"fast\": 1}", "options: 'fast' must be true or false"},
        {"{\"fast\": \"yes\"}", "options: 'fast' must be true or false"},
        {"{\"max\": 1, \"max\": 2}", "options: duplicate key 'max'"},
        {"[1]", "options: must be a JSON object"},
        {"{\"max\": 1", "options: not valid JSON (The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc.)"},
    };
    // The rows cover unknown keys, wrong types that must not be converted (a string, a fraction, a
    // boolean or null for max), range, duplicates and malformed input. A suggestion is expected
    // only for a near miss, so 'colour' gets none. The last message includes simdjson's wording
    // and may need updating along with that library.
    for (const row &r : rows) {
        for (const read_result &res : {read_pixels(s.img, r.options), read_bytes(png, r.options)}) {
            EXPECT_EQ(res.rc, -1) << r.options;
            EXPECT_EQ(res.json, "") << r.options;
            EXPECT_EQ(res.err, r.message) << r.options;
        }
    }
    EXPECT_EQ(read_pixels(s.img, "").rc, 1);
    // An object without keys is valid and leaves the options at their defaults.
    EXPECT_EQ(read_pixels(s.img, "{}").rc, 1);
}

// ---------------------------------------------------------------- arguments
TEST(ReadArgs, PixelLayoutsGiveTheSameCodes) {
    sheet s(150, 130);
    s.paste_text("layouts", 4, 10, 5);
    const std::string want = read_pixels(s.img).json;
    ASSERT_NE(want, "[]");
    for (int channels : {1, 3, 4}) {
        // The 13 extra bytes a row are filled with 0x55, so a reader that took rows as tightly
        // packed would see them sheared. At width 150 the strides are 163, 463 and 613.
        const int stride = s.img.width * channels + 13;
        std::vector<unsigned char> px(size_t(stride) * s.img.height, 0x55);
        // One channel keeps the first byte of each pixel, and three drop the alpha.
        for (int y = 0; y < s.img.height; ++y)
            for (int x = 0; x < s.img.width; ++x)
                for (int c = 0; c < channels; ++c) px[size_t(y) * stride + x * channels + c] = s.img.px(x, y)[c];
        char *json = nullptr;
        const int rc = qr_read_pixels(px.data(), s.img.width, s.img.height, stride, channels, nullptr, &json,
                                      nullptr, 0);
        // The whole JSON text is compared, so corners and metadata must match as well as the
        // payload.
        EXPECT_EQ(parse(rc, json, "").json, want) << channels;
    }
}

TEST(ReadArgs, FailuresReportIntoTheCallersBuffer) {
    // Only 64 x 64 x 4 = 16384 bytes exist, far fewer than the "huge" row claims. The arguments
    // must therefore be refused before any pixel is read.
    std::vector<unsigned char> px(64 * 64 * 4, 255);
    struct row {
        const char *name;
        const unsigned char *px;
        int w, h, stride, channels;
        const char *message;
    } rows[] = {
        {"null", nullptr, 64, 64, 256, 4, "qr_read_pixels: NULL pixels"},
        {"channels 2", px.data(), 64, 64, 256, 2, "qr_read_pixels: channels must be 1, 3 or 4 (got 2)"},
        {"narrow", px.data(), 20, 64, 256, 4,
         "qr_read_pixels: image too small (20 x 64 pixels; a symbol needs at least 21 x 21)"},
        {"huge", px.data(), 9000, 9000, 36000, 4,
         "qr_read_pixels: image too large (9000 x 9000 pixels; the limit is 8192 x 8192)"},
        {"stride", px.data(), 64, 64, 255, 4, "qr_read_pixels: stride 255 is less than width x channels (256)"},
    };
    for (const row &r : rows) {
        char *json = reinterpret_cast<char *>(&px);  // must come back NULL
        // Old content shows that the message is really written by this call.
        char err[256] = "stale";
        EXPECT_EQ(qr_read_pixels(r.px, r.w, r.h, r.stride, r.channels, nullptr, &json, err, sizeof err), -1)
            << r.name;
        EXPECT_EQ(json, nullptr) << r.name;
        EXPECT_STREQ(err, r.message) << r.name;
    }
    // The message is cut to the buffer, NUL-terminated; no buffer is fine.
    char *json = nullptr;
    char small[8];
    EXPECT_EQ(qr_read_pixels(nullptr, 64, 64, 256, 4, nullptr, &json, small, sizeof small), -1);
    // Eight bytes hold seven characters and the NUL, so "qr_read_pixels: NULL pixels" is cut to
    // "qr_read".
    EXPECT_STREQ(small, "qr_read");
    EXPECT_EQ(qr_read_pixels(nullptr, 64, 64, 256, 4, nullptr, &json, nullptr, 0), -1);
    // Here the pixels are valid and the missing place for the result is what gets refused.
    EXPECT_EQ(qr_read_pixels(px.data(), 64, 64, 256, 4, nullptr, nullptr, small, sizeof small), -1);
    char err[256];
    EXPECT_EQ(qr_read(nullptr, 10, nullptr, &json, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_read: NULL data");
    EXPECT_EQ(qr_read(px.data(), 0, nullptr, &json, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_read: no image bytes (len 0)");
    EXPECT_EQ(qr_read(px.data(), 100, nullptr, &json, err, sizeof err), -1);
    // rfind with position 0 tests for a prefix. The reason inside the parentheses is left open so
    // that the test does not depend on its wording.
    EXPECT_EQ(std::string(err).rfind("qr_read: not a readable image (", 0), 0u) << err;
}

// Sets the process-wide error and result to known values, then runs the reentrant reader through a
// success, an empty result and a refusal. None of the three may change either value.
TEST(ReadArgs, LeavesTheProcessWideRecordsAlone) {
    sheet s(150, 150);
    s.paste_text("records", 4, 10, 10);
    qr_init();
    ASSERT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>("12345678"), 8), "");
    // Copied into a string, so a later change to the library's own message cannot alter the value
    // compared against.
    const std::string before = qr_last_error();
    std::strcpy(g_result, "kept");
    EXPECT_EQ(read_pixels(s.img).rc, 1);
    EXPECT_EQ(read_pixels(Image{64, 64, std::vector<unsigned char>(64 * 64 * 4, 255)}).rc, 0);
    EXPECT_EQ(read_pixels(s.img, "{\"maxx\":1}").rc, -1);
    EXPECT_EQ(qr_last_error(), before);
    EXPECT_STREQ(g_result, "kept");
}

// ---------------------------------------------------------------- threads
TEST(ReadThreads, SixteenThreadsGetWhatOneCallGets) {
    std::vector<Image> images;
    {
        sheet s(420, 200);
        s.paste_text("thread left", 4, 10, 10);
        s.paste_text("thread right", 4, 230, 40);
        images.push_back(s.img);
    }
    // Encoding with styles uses process-wide settings, so all the images are made here on one
    // thread before any other starts. The threads only read them.
    qr_init();
    qr_apply_preset("neon");
    images.push_back(encode_styled("neon in a thread", 1, 6, 4));
    qr_init();
    qr_set_corner_square_style(QR_CORNER_SQUARE_SQUARE);
    qr_set_corner_dot_style(QR_CORNER_DOT_CIRCLE);
    images.push_back(swapped(encode_styled("styled, swapped", 1, 4, 4)));
    qr_init();
    images.push_back(rotated(encode_styled("rotated", 2, 3, 2), 1));
    images.push_back(Image{80, 80, std::vector<unsigned char>(80 * 80 * 4, 255)});
    std::vector<std::string> want;
    // The expected texts come from single calls made before the threads start. The two checks
    // below keep the styled images from passing merely because nothing was read in both cases.
    for (const Image &img : images) want.push_back(read_pixels(img).json);
    EXPECT_NE(want[1], "[]");
    EXPECT_NE(want[2], "[]");
    // Sized up front, so each thread appends only to its own inner vector and no lock is needed.
    std::vector<std::vector<std::string>> got(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and must outlive the threads, which the joins below ensure.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // Each thread starts at a different offset: with five images, thread 3 reads 3, 4,
                // 0, 1, 2, 3. Six rounds take every thread through all the images, with different
                // images being read at the same time.
                const Image &img = images[size_t(t + round) % images.size()];
                char *json = nullptr;
                char err[128];
                const int rc = qr_read_pixels(img.rgba.data(), img.width, img.height, img.width * 4, 4,
                                              nullptr, &json, err, sizeof err);
                // A failure is stored as text and not asserted here, so each round adds exactly
                // one entry and the mismatch shows up with its message in the comparison after the
                // joins.
                got[size_t(t)].push_back(rc >= 0 && json ? std::string(json) : std::string("failed: ") + err);
                qr_free_buffer(json);
            }
        });
    }
    for (auto &th : threads) th.join();
    // Uses the same index formula as the threads to find the expected text for each of the 16 x 6
    // = 96 reads.
    for (int t = 0; t < 16; ++t) {
        for (int round = 0; round < 6; ++round)
            EXPECT_EQ(got[size_t(t)][size_t(round)], want[size_t(t + round) % images.size()]) << t << "/" << round;
    }
}

}  // namespace
