// Micro QR, structured append and the ECI designator through qr_make: every
// Micro version at each level it allows, sequences of 2, 5 and 16 symbols,
// in PNG and SVG and several styles. zxing-cpp reads them back (it reads
// Micro QR and sequences; ZBar reads no Micro QR, so it checks the sequence
// parts), and the refusals carry their exact messages.
#define ZX_USE_UTF8 1
#include <gtest/gtest.h>

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_symbols.h"
#include "test_support.h"
#include "veltrana_qrcode.h"

namespace {

using vqr_test::Image;

// What one qr_make call left behind: its return code, the output bytes (filled only when rc is 1)
// and the error text. A test can print err on failure without handling any buffer.
struct made {
    int rc = 0;
    std::string bytes, err;
};

// Runs qr_make and takes over its C buffer: the bytes are copied into a string, then the buffer
// goes back through qr_free_buffer, so no caller has to free anything. err starts as an empty
// string, which keeps it readable if the call writes no message.
made make(const std::string &text, const std::string &options) {
    made r;
    unsigned char *out = nullptr;
    int len = 0;
    char err[512] = "";
    r.rc = qr_make(text.c_str(), options.c_str(), &out, &len, err, sizeof err);
    if (r.rc == 1) {
        // The length is passed explicitly because a PNG contains zero bytes, which would end a
        // plain C string copy. The copy must come before the free.
        r.bytes.assign(reinterpret_cast<char *>(out), size_t(len));
        qr_free_buffer(out);
    }
    r.err = err;
    return r;
}

// Flattens RGBA to one luminance byte per pixel, row after row with no padding, which is the
// layout zxing_read hands to ImageView.
std::vector<unsigned char> grey_of(const Image &img) {
    std::vector<unsigned char> g(size_t(img.width) * img.height);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char *p = img.px(x, y);
            // Over white, as a page shows a transparent pixel.
            const int a = p[3];
            // The weights add up to 1000, so white gives exactly 255 and the result fits a byte.
            const int l = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
            // An opaque pixel keeps its luminance: (l * 255 + 0) / 255 = l. A fully transparent
            // black one becomes (0 + 255 * 255) / 255 = 255, so it reads as white instead of dark.
            g[size_t(y) * img.width + x] = (unsigned char)((l * a + 255 * (255 - a)) / 255);
        }
    return g;
}

// Only the given format is searched for, so a symbol of another kind counts as not found.
// ImageView merely points at the grey buffer, which therefore has to stay alive until ReadBarcodes
// returns.
ZXing::Results zxing_read(const Image &img, ZXing::BarcodeFormat format) {
    const auto grey = grey_of(img);
    ZXing::DecodeHints hints;
    hints.setFormats(format).setTryHarder(true);
    return ZXing::ReadBarcodes(
        ZXing::ImageView(grey.data(), img.width, img.height, ZXing::ImageFormat::Lum), hints);
}

Image png_image(const std::string &png) {
    return vqr_test::load_image(reinterpret_cast<const unsigned char *>(png.data()), png.size());
}

// The SVG rasterised by librsvg at its own size.
Image svg_image(const std::string &svg) {
    vqr_test::TempDir dir;
    vqr_test::write_file(dir.file("a.svg"), svg);
    const std::string cmd = "rsvg-convert -b white -o " + dir.file("a.png") + " " + dir.file("a.svg");
    // On a failed conversion the caller gets an empty Image; the callers assert a positive width
    // before they try to decode.
    if (vqr_test::run_command(cmd) != 0) return {};
    return vqr_test::load_image_file(dir.file("a.png"));
}

// Reads an image with qr_read and returns its JSON. On a negative result it returns the error text
// instead, so a later failed search for a JSON field prints the reason for the failure.
std::string read_json(const std::string &image) {
    char *json = nullptr;
    char err[256] = "";
    if (qr_read(reinterpret_cast<const unsigned char *>(image.data()), int(image.size()), nullptr, &json,
                err, sizeof err) < 0)
        return err;
    std::string s(json);
    qr_free_buffer(json);
    return s;
}

// ---------------------------------------------------------------- Micro QR

TEST(MicroQr, EveryVersionAtEveryLevelItAllows) {
    struct level_case {
        int version;
        const char *ecc;
    };
    // M1 appears with L alone, M2 and M3 add M, and only M4 reaches Q.
    const level_case cases[] = {{1, "L"}, {2, "L"}, {2, "M"}, {3, "L"}, {3, "M"},
                                {4, "L"}, {4, "M"}, {4, "Q"}};
    // Shapes that zxing-cpp 1.4 reads on a single finder (it refuses a circle ring).
    const char *const styles[] = {"", R"(,"dots":"rounded","ring":"rounded-soft","centre":"rounded")",
                                  R"(,"preset":"minimal","dot-gradient":"linear:#000:#335:45")"};
    // Counts renders over all cases, two per case, and picks the style modulo 3. PNG takes the
    // even values and SVG the odd ones, so both formats meet all three styles: PNG gets styles 0,
    // 2, 1, 0 and so on.
    int k = 0;
    for (const auto &c : cases) {
        // The longest run of digits that this version holds at this level.
        std::string text = "1";
        qr_matrix m;
        qr_err err;
        // The position in "LMQ" is the numeric level that qr_micro_build takes: L is 0, M is 1, Q
        // is 2.
        const int ecc = std::string("LMQ").find(c.ecc[0]);
        // Adds one digit at a time with the version fixed, until the build fails; text then holds
        // the last length that fitted. M1, with room for 5 digits, ends at "17777". Each trial has
        // its own matrix and error, so the failing one leaves m and err untouched.
        while (true) {
            qr_matrix next;
            qr_err e;
            if (qr_micro_build((text + "7").c_str(), ecc, c.version, next, e) != 1) break;
            text += "7";
        }
        // Version 0 leaves the choice to the builder. As the text fills this version, a smaller
        // one should not hold it, and the size tells which was picked: 11 modules for M1, 17 for
        // M4.
        ASSERT_EQ(qr_micro_build(text.c_str(), ecc, 0, m, err), 1) << err.msg;
        EXPECT_EQ(m.size, 9 + 2 * c.version) << "smallest version for " << text.size() << " digits";
        for (const char *fmt : {"png", "svg"}) {
            // Has to be read before the next statement, where k++ moves on to the following style.
            // It is true for PNG at k = 0, 6 and 12, so our own reader is tried on M1 at L, M3 at
            // L and M4 at M.
            const bool square_style = k % 3 == 0;
            const std::string opts = std::string("{\"symbol\":\"micro\",\"ecc\":\"") + c.ecc +
                                     "\",\"module-size\":8,\"format\":\"" + fmt + "\"" + styles[k++ % 3] + "}";
            SCOPED_TRACE(opts);
            const made r = make(text, opts);
            ASSERT_EQ(r.rc, 1) << r.err;
            const Image img = std::string(fmt) == "png" ? png_image(r.bytes) : svg_image(r.bytes);
            // The width check that follows counts both quiet zones: M1 at 8 pixels per module is
            // (11 + 4) * 8 = 120 pixels.
            ASSERT_GT(img.width, 0);
            // Quiet zone of 2 modules by default.
            EXPECT_EQ(img.width, (9 + 2 * c.version + 4) * 8);
            const auto found = zxing_read(img, ZXing::BarcodeFormat::MicroQRCode);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].text(), text);
            EXPECT_EQ(found[0].format(), ZXing::BarcodeFormat::MicroQRCode);
            // Our reader too, with its version and symbology: it reads Micro QR
            // only as a clean square-module symbol (zxing-cpp's pure reader).
            if (std::string(fmt) == "png" && square_style) {
                const std::string json = read_json(r.bytes);
                EXPECT_NE(json.find("\"symbology\":\"micro-qr\""), std::string::npos) << json;
                // The trailing comma makes the number match whole, so version 1 cannot be
                // satisfied by a longer number that starts with 1.
                EXPECT_NE(json.find("\"version\":" + std::to_string(c.version) + ","), std::string::npos) << json;
                EXPECT_NE(json.find("\"text\":\"" + text + "\""), std::string::npos) << json;
            }
        }
    }
    // Verify reads Micro QR back too (square modules).
    EXPECT_EQ(make("MICRO", R"({"symbol":"micro","verify":"read"})").rc, 1);
    // Circle dots must pass verification too, not only the default shape.
    EXPECT_EQ(make("MICRO", R"({"symbol":"micro","verify":"read","dots":"circle"})").rc, 1);
    // An exact version, and text formats.
    const made m3 = make("HELLO", R"({"version":"M3","format":"txt","margin":0})");
    ASSERT_EQ(m3.rc, 1) << m3.err;
    // With no margin the text has one line per module row, and M3 has 9 + 2 * 3 = 15 rows, the
    // last also ended by a line break.
    EXPECT_EQ(std::count(m3.bytes.begin(), m3.bytes.end(), '\n'), 15);
}

TEST(MicroQr, RefusalsNameTheLimit) {
    struct bad {
        std::string text, options, message;
    };
    // The prefix of each message shows which stage refuses: "options" for a malformed or
    // contradictory value, "qr_make" for features that do not combine, "qr_encode" for level and
    // capacity. The second case sets no 'ecc', so its message also pins M as the default level.
    const bad cases[] = {
        {"x", R"({"symbol":"micro","ecc":"H"})", "qr_encode: Micro QR has no level H (use L, M or Q)"},
        {std::string(40, '7'), R"({"symbol":"micro"})", "qr_encode: text too long for Micro QR (M1 to M4) at level M"},
        {"HELLO WORLD", R"({"version":"M1","ecc":"L"})", "qr_encode: text too long for Micro QR M1 at level L"},
        {"1", R"({"version":"M2","ecc":"Q"})", "qr_encode: text too long for Micro QR M2 at level Q (level Q needs M4)"},
        {"x", R"({"symbol":"micro","version":3})", "options: a Micro QR 'version' is written M1 to M4"},
        {"x", R"({"symbol":"qr","version":"M2"})", "options: 'version' M1 to M4 needs 'symbol' \"micro\""},
        {"x", R"({"symbol":"micro","logo":"a.png"})", "qr_make: a logo needs level H, which Micro QR lacks"},
        {"x", R"({"symbol":"micro","eci":"utf-8"})", "qr_make: Micro QR symbols have no ECI designator"},
        {"x", R"({"symbol":"micro","sequence":2})", "qr_make: Micro QR symbols have no structured append"},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.options);
        const made r = make(c.text, c.options);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, c.message);
    }
}

// ---------------------------------------------------------------- structured append

std::string sequence_text(size_t n) {
    // Builds about n bytes of text with two-byte characters in it; n must be at least 1, since the
    // trimming loop looks at the last byte. The running number makes the stretches differ, so
    // parts joined in the wrong order would not compare equal.
    std::string t;
    for (size_t i = 0; t.size() < n; i++) t += "part " + std::to_string(i) + " \xc3\xa9t\xc3\xa9; ";
    t.resize(n);
    // The cut at n may split a character. Continuation and lead bytes are dropped until the text
    // ends in ASCII, which also removes a complete accented letter at the very end, so the result
    // can be up to 2 bytes shorter than n.
    while ((static_cast<unsigned char>(t.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(t.back()) >= 0xC0)
        t.pop_back();
    return t;
}

TEST(Sequence, TwoFiveAndSixteenSymbolsReadBack) {
    struct seq_case {
        int count;
        size_t bytes;
        const char *style;
        const char *format;
    };
    const seq_case cases[] = {{2, 300, "", "png"},
                              {5, 900, R"(,"dots":"circle","ring":"rounded")", "png"},
                              {16, 1600, R"(,"preset":"corporate")", "png"},
                              {2, 200, R"(,"dot-gradient":"linear:#102030:#405060:30")", "svg"},
                              {5, 500, R"(,"preset":"minimal")", "svg"}};
    for (const auto &c : cases) {
        const std::string text = sequence_text(c.bytes);
        const std::string opts = "{\"sequence\":" + std::to_string(c.count) +
                                 ",\"module-size\":3,\"format\":\"" + c.format + "\"" + c.style + "}";
        SCOPED_TRACE(opts);
        const made r = make(text, opts);
        ASSERT_EQ(r.rc, 1) << r.err;
        const Image img = std::string(c.format) == "png" ? png_image(r.bytes) : svg_image(r.bytes);
        ASSERT_GT(img.width, 0);
        auto found = zxing_read(img, ZXing::BarcodeFormat::QRCode);
        ASSERT_EQ(int(found.size()), c.count);
        // The reader's result order is not relied on. Symbols stand side by side, so sorting by
        // left edge gives the drawing order, which the loop below compares with the sequence
        // indexes, counted from 0.
        std::sort(found.begin(), found.end(),
                  [](const auto &a, const auto &b) { return a.position().topLeft().x < b.position().topLeft().x; });
        for (int i = 0; i < c.count; i++) {
            EXPECT_EQ(found[size_t(i)].sequenceIndex(), i);
            EXPECT_EQ(found[size_t(i)].sequenceSize(), c.count);
        }
        EXPECT_EQ(ZXing::MergeStructuredAppendSequence(found).text(), text);
        // Our reader: every symbol with its place, then the joined text.
        if (std::string(c.format) == "png") {
            const std::string json = read_json(r.bytes);
            for (int i = 0; i < c.count; i++)
                EXPECT_NE(json.find("\"sequence\":{\"index\":" + std::to_string(i) + ",\"size\":" +
                                    std::to_string(c.count)),
                          std::string::npos);
            EXPECT_NE(json.find("\"sequence\":{\"merged\":" + std::to_string(c.count)), std::string::npos) << json;
            // A plain copy is enough here: sequence_text yields only letters, digits, spaces,
            // semicolons and UTF-8 bytes, none of which JSON has to escape. The search thus also
            // expects accented letters to appear as raw UTF-8.
            std::string escaped;
            for (char ch : text) escaped += ch;
            EXPECT_NE(json.find("{\"text\":\"" + escaped + "\""), std::string::npos);
        }
        // ZBar joins a whole sequence into one result itself.
        const auto zbar = vqr_test::zbar_decode(img);
        ASSERT_EQ(zbar.size(), 1u);
        EXPECT_EQ(zbar[0], text);
    }
}

TEST(Sequence, AutoSplitsOnlyWhatOneSymbolCannotHold) {
    // When one symbol is enough, "auto" must give the same bytes as no 'sequence' at all, hence no
    // structured-append header.
    EXPECT_EQ(make("short", R"({"sequence":"auto"})").bytes, make("short", "{}").bytes);
    // A version 40 symbol at level L holds 2953 bytes, so about 5000 bytes cannot fit in one
    // symbol but do fit in two.
    const std::string big = sequence_text(5000);
    const made r = make(big, R"({"sequence":"auto","ecc":"L","module-size":1,"margin":1})");
    ASSERT_EQ(r.rc, 1) << r.err;
    const auto found = zxing_read(png_image(r.bytes), ZXing::BarcodeFormat::QRCode);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(ZXing::MergeStructuredAppendSequence(found).text(), big);

    struct bad {
        std::string text, options, message;
    };
    // The limits are tested from both sides of 2 to 16. The long texts are clearly over capacity:
    // at level H the largest symbol holds 1273 bytes, so 16 of them stay near 20000 and 2 near
    // 2500.
    const bad cases[] = {
        {"x", R"({"sequence":17})", "options: 'sequence' must be an integer from 2 to 16 or \"auto\""},
        {"x", R"({"sequence":1})", "options: 'sequence' must be an integer from 2 to 16 or \"auto\""},
        {std::string(50000, 'a'), R"({"sequence":"auto","ecc":"H"})",
         "qr_encode: text too long for a sequence of 16 symbols at level H"},
        {std::string(5000, 'a'), R"({"sequence":2,"ecc":"H"})",
         "qr_encode: text too long for a sequence of 2 symbols at level H"},
        {"x", R"({"sequence":3,"version":5})",
         "qr_make: 'version', 'mask', 'boost-ecc' and 'eci' do not apply to a structured-append sequence"},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.options);
        const made e = make(c.text, c.options);
        EXPECT_EQ(e.rc, -1);
        EXPECT_EQ(e.err, c.message);
    }
}

// ---------------------------------------------------------------- ECI

TEST(Eci, Utf8DesignatorReadByZxing) {
    // Mixes characters of two and three UTF-8 bytes with ASCII, so a reader that took the bytes
    // for a single-byte charset would return different text.
    const std::string text = "na\xc3\xafve caf\xc3\xa9 \xe2\x82\xac 5";
    const made r = make(text, R"({"eci":"utf-8","module-size":4})");
    ASSERT_EQ(r.rc, 1) << r.err;
    const auto found = zxing_read(png_image(r.bytes), ZXing::BarcodeFormat::QRCode);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].hasECI());
    EXPECT_EQ(found[0].text(), text);
    // The designator is ECI 26 (UTF-8) in the symbology's ECI form.
    const auto eci = found[0].bytesECI();
    EXPECT_NE(std::string(eci.begin(), eci.end()).find("\\000026"), std::string::npos);
    // Without it the same text carries no designator.
    const auto plain = zxing_read(png_image(make(text, R"({"module-size":4})").bytes),
                                  ZXing::BarcodeFormat::QRCode);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].hasECI());
}

}  // namespace

namespace {

// "sequence-part": K gives symbol K alone, the very pixels of its slice of
// the side-by-side image; past the last symbol, or without a sequence, it
// is refused with the count.
TEST(StructuredAppend, OnePartAtATime) {
    std::string text;
    for (int i = 0; text.size() < 700; i++) text += "piece " + std::to_string(i) + ", ";
    const made all = make(text, R"({"sequence":3,"module-size":2})");
    ASSERT_EQ(all.rc, 1) << all.err;
    const Image whole = png_image(all.bytes);
    // Left edge, in pixels, of the current symbol's slice in the whole image; it advances by the
    // width of each part.
    int x0 = 0;
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        const made part = make(text, R"({"sequence":3,"module-size":2,"sequence-part":)" + std::to_string(k) + "}");
        ASSERT_EQ(part.rc, 1) << part.err;
        const Image img = png_image(part.bytes);
        // Rows are compared one by one because the two images differ in width, so a slice is not
        // contiguous in the whole image. Each pixel is 4 bytes, alpha included.
        for (int y = 0; y < img.height; y++)
            ASSERT_EQ(0, std::memcmp(img.px(0, y), whole.px(x0, y), size_t(img.width) * 4)) << y;
        x0 += img.width;
    }
    // The part widths must add up to the full width, which rules out extra columns between the
    // symbols or after the last one.
    EXPECT_EQ(x0, whole.width);
    EXPECT_EQ(make(text, R"({"sequence":3,"sequence-part":4})").err,
              "qr_make: the sequence has 3 symbols; no 'sequence-part' 4");
    // A short text under "auto" makes a single symbol, so part 2 is already past the end, and the
    // message uses the singular.
    EXPECT_EQ(make("short", R"({"sequence":"auto","sequence-part":2})").err,
              "qr_make: the sequence has 1 symbol; no 'sequence-part' 2");
    EXPECT_EQ(make("short", R"({"sequence-part":1})").err, "qr_make: 'sequence-part' needs 'sequence'");
    // 17 is outside the option's own range, so it is refused as a bad option, with the value
    // quoted, and not as a part missing from a sequence of 2.
    EXPECT_EQ(make("short", R"({"sequence":2,"sequence-part":17})").err,
              "options: 'sequence-part' must be an integer from 1 to 16 (got 17)");
}

}  // namespace
