// qr_make_bytes: bytes with NUL and invalid UTF-8 encoded exactly, in byte
// mode, and read back byte for byte by qr_read ("bytes", "utf8": false) and
// by ZBar (raw bytes); Micro QR (zxing-cpp reads it; ZBar reads no Micro QR)
// and structured append split anywhere; the refusals with their messages.
#define ZX_USE_UTF8 1
#include <gtest/gtest.h>

#include <ZXing/ReadBarcode.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "veltrana_qrcode.h"

namespace {

using vqr_test::Image;

struct made {
    int rc = 0;
    std::string bytes, err;
};

made make_bytes(const std::string &data, const std::string &options, const unsigned char *ptr = nullptr,
                int len = -2) {
    made r;
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    int out_len = -7;
    char err[512] = "";
    r.rc = qr_make_bytes(ptr ? ptr : reinterpret_cast<const unsigned char *>(data.data()),
                         len == -2 ? int(data.size()) : len, options.c_str(), &out, &out_len, err,
                         sizeof err);
    if (r.rc == 1) {
        r.bytes.assign(reinterpret_cast<char *>(out), size_t(out_len));
        qr_free_buffer(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(out_len, 0);
    }
    r.err = err;
    return r;
}

made make_text(const std::string &text, const std::string &options) {
    made r;
    unsigned char *out = nullptr;
    int len = 0;
    char err[512] = "";
    r.rc = qr_make(text.c_str(), options.c_str(), &out, &len, err, sizeof err);
    if (r.rc == 1) {
        r.bytes.assign(reinterpret_cast<char *>(out), size_t(len));
        qr_free_buffer(out);
    }
    r.err = err;
    return r;
}

using vqr_test::unbase64;

struct read_code {
    std::string bytes, symbology;
    bool utf8 = true, merged = false;
};

// Every code qr_read finds in the image bytes.
std::vector<read_code> our_read(const std::string &image) {
    std::vector<read_code> codes;
    char *json = nullptr;
    char err[256] = "";
    const int n = qr_read(reinterpret_cast<const unsigned char *>(image.data()), int(image.size()),
                          nullptr, &json, err, sizeof err);
    EXPECT_GE(n, 0) << err;
    if (n < 0) return codes;
    const std::string js(json);
    qr_free_buffer(json);
    simdjson::dom::parser p;
    simdjson::dom::element doc;
    EXPECT_FALSE(p.parse(js).get(doc)) << js;
    for (simdjson::dom::element e : doc.get_array()) {
        read_code c;
        c.bytes = unbase64(std::string_view(e["bytes"]));
        c.utf8 = bool(e["utf8"]);
        c.symbology = std::string(std::string_view(e["symbology"]));
        simdjson::dom::element seq;
        c.merged = !e["sequence"].get(seq) && !seq["merged"].error();
        codes.push_back(c);
    }
    return codes;
}

Image png_image(const std::string &png) {
    return vqr_test::load_image(reinterpret_cast<const unsigned char *>(png.data()), png.size());
}

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; i++) s += char(i);
    return s;
}

// ---------------------------------------------------------------- round trips

TEST(MakeBytes, RoundTripExactly) {
    struct bytes_case {
        const char *what;
        std::string data;
        std::string options;
    };
    const bytes_case cases[] = {
        {"NUL inside", std::string("a\0b", 3), "{}"},
        {"NUL first and last", std::string("\0mid\0", 5), R"({"ecc":"H"})"},
        {"0xFF 0xFE and C0 bytes", std::string("\xff\xfe\x01\x02\x7f\x80 raw", 10), R"({"preset":"dots"})"},
        {"only NULs", std::string(40, '\0'), R"({"module-size":4})"},
        {"every byte value", all_bytes(), R"({"ecc":"L","module-size":4})"},
        {"valid UTF-8", "gr\xc3\xbc\xc3\x9f dich", "{}"},
        {"line breaks kept", "two\r\nlines\n", R"({"dots":"circle"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const made m = make_bytes(c.data, c.options);
        ASSERT_EQ(m.rc, 1) << m.err;
        const auto ours = our_read(m.bytes);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].bytes, c.data);
        // "utf8": whether "text" renders the bytes exactly (0xFF is never UTF-8).
        if (c.data.find('\xff') != std::string::npos) EXPECT_FALSE(ours[0].utf8);
        if (std::string(c.what) == "valid UTF-8") EXPECT_TRUE(ours[0].utf8);
        const auto zbar = vqr_test::zbar_decode(png_image(m.bytes));
        ASSERT_EQ(zbar.size(), 1u);
        EXPECT_EQ(zbar[0], c.data);
    }
}

// Byte mode exactly: digits that qr_make puts in numeric mode (41 fit
// version 1 at L) take byte mode here (40 bytes need version 3), as
// `qrencode -8` does; a text already in byte mode gives the same image as
// qr_make.
TEST(MakeBytes, AlwaysByteMode) {
    const std::string digits(40, '7');
    const made as_text = make_text(digits, R"({"ecc":"L","format":"txt","margin":0})");
    const made as_bytes = make_bytes(digits, R"({"ecc":"L","format":"txt","margin":0})");
    ASSERT_EQ(as_text.rc, 1);
    ASSERT_EQ(as_bytes.rc, 1) << as_bytes.err;
    EXPECT_EQ(as_text.bytes.find('\n'), 21u);
    EXPECT_EQ(as_bytes.bytes.find('\n'), 29u);
    for (const char *opts : {"{}", R"({"format":"svg","dots":"rounded"})", R"({"format":"utf8"})"}) {
        SCOPED_TRACE(opts);
        EXPECT_EQ(make_text("hello, world", opts).bytes, make_bytes("hello, world", opts).bytes);
    }
    // Byte-mode capacity of version 40 at L: 2953 bytes, NULs or not.
    EXPECT_EQ(make_bytes(std::string(2953, '\0'), R"({"ecc":"L","format":"txt"})").rc, 1);
    EXPECT_EQ(make_bytes(std::string(2954, '\0'), R"({"ecc":"L"})").err,
              "qr_encode: text too long to fit in any QR version (max 40)");
}

// qrencode -8 encodes the same bytes to a symbol of the same size; both read
// back to the bytes with ZBar.
TEST(MakeBytes, SameSizeAsQrencode8) {
    if (vqr_test::run_command("command -v qrencode >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qrencode not installed";
    vqr_test::TempDir dir;
    const std::string data("\x00\xff\x10 NUL and 0xFF \x00\x01", 19);
    vqr_test::write_file(dir.file("in.bin"), data);
    ASSERT_EQ(vqr_test::run_command("qrencode -8 -l M -m 0 -s 1 -o " + dir.file("peer.png") + " < " +
                                    dir.file("in.bin")),
              0);
    const Image peer = vqr_test::load_image_file(dir.file("peer.png"));
    const made ours = make_bytes(data, R"({"ecc":"M","margin":0,"module-size":1})");
    ASSERT_EQ(ours.rc, 1) << ours.err;
    const Image img = png_image(ours.bytes);
    EXPECT_EQ(img.width, peer.width);
    // At 1 px per module both are too small for ZBar; 4 px are not.
    const made big = make_bytes(data, R"({"ecc":"M"})");
    const auto found = vqr_test::zbar_decode(png_image(big.bytes));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], data);
}

// Micro QR of bytes: byte mode exactly, read by zxing-cpp and by ours.
TEST(MakeBytes, MicroQr) {
    const std::string data("\x00\xff" "ab", 4);
    const made m = make_bytes(data, R"({"symbol":"micro","module-size":8})");
    ASSERT_EQ(m.rc, 1) << m.err;
    const Image img = png_image(m.bytes);
    std::vector<unsigned char> grey(size_t(img.width) * img.height);
    for (size_t i = 0; i < grey.size(); i++) grey[i] = img.rgba[i * 4];
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::MicroQRCode).setTryHarder(true);
    const auto found = ZXing::ReadBarcodes(
        ZXing::ImageView(grey.data(), img.width, img.height, ZXing::ImageFormat::Lum), hints);
    ASSERT_EQ(found.size(), 1u);
    const auto &raw = found[0].bytes();
    EXPECT_EQ(std::string(raw.begin(), raw.end()), data);
    const auto ours = our_read(m.bytes);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].symbology, "micro-qr");
    EXPECT_EQ(ours[0].bytes, data);
    EXPECT_EQ(make_bytes(std::string(40, '\0'), R"({"symbol":"micro"})").err,
              "qr_encode: text too long for Micro QR (M1 to M4) at level M");
}

// A sequence of bytes is cut anywhere: continuation-like bytes (0x80..0xBF)
// everywhere would leave no UTF-8 boundary to cut at. ZBar joins the parts
// itself; ours gives every part and the merged bytes.
TEST(MakeBytes, SequenceSplitsAnywhere) {
    std::string data;
    for (int i = 0; i < 300; i++) data += char(0x80 + i % 64);
    data[7] = 0;
    const made m = make_bytes(data, R"({"sequence":3,"module-size":3})");
    ASSERT_EQ(m.rc, 1) << m.err;
    const auto zbar = vqr_test::zbar_decode(png_image(m.bytes));
    ASSERT_EQ(zbar.size(), 1u);
    EXPECT_EQ(zbar[0], data);
    const auto ours = our_read(m.bytes);
    ASSERT_EQ(ours.size(), 4u);
    std::string joined;
    for (const auto &c : ours)
        if (c.merged) EXPECT_EQ(c.bytes, data);
        else joined += c.bytes;
    EXPECT_EQ(joined, data);
}

// ECI "auto" marks bytes as UTF-8 only when they are UTF-8.
TEST(MakeBytes, EciAutoOnlyForUtf8) {
    const std::string opts_auto = R"({"eci":"auto","format":"txt"})", opts_none = R"({"format":"txt"})";
    const std::string latin1 = "gr\xfc\xdf";  // ISO 8859-1, not UTF-8
    EXPECT_EQ(make_bytes(latin1, opts_auto).bytes, make_bytes(latin1, opts_none).bytes);
    const std::string utf8 = "gr\xc3\xbc\xc3\x9f";
    EXPECT_NE(make_bytes(utf8, opts_auto).bytes, make_bytes(utf8, opts_none).bytes);
    EXPECT_EQ(make_bytes(utf8, opts_auto).bytes, make_text(utf8, opts_auto).bytes);
}

// ---------------------------------------------------------------- refusals

TEST(MakeBytes, Refusals) {
    EXPECT_EQ(make_bytes("abc", "{}", nullptr, -1).err, "qr_make_bytes: negative length");
    EXPECT_EQ(make_bytes("", "{}").err, "qr_make: empty text");
    // NULL data: "no text" with length 0, an error with a length.
    unsigned char *out = nullptr;
    int len = 0;
    char err[256] = "";
    EXPECT_EQ(qr_make_bytes(nullptr, 3, "{}", &out, &len, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_make: NULL text");
    EXPECT_EQ(qr_make_bytes(nullptr, 0, "{}", &out, &len, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_make: empty text");
    const char *geo = R"({"payload":{"kind":"geo","lat":1,"lon":2}})";
    ASSERT_EQ(qr_make_bytes(nullptr, 0, geo, &out, &len, err, sizeof err), 1) << err;
    EXPECT_EQ(our_read(std::string(reinterpret_cast<char *>(out), size_t(len)))[0].bytes,
              "geo:1.000000,2.000000");
    qr_free_buffer(out);
    EXPECT_EQ(make_bytes("x", geo).err, "qr_make: give a text or a payload, not both");
    EXPECT_EQ(qr_make_bytes(reinterpret_cast<const unsigned char *>("x"), 1, "{}", nullptr, &len, err,
                            sizeof err),
              -1);
    EXPECT_STREQ(err, "qr_make_bytes: NULL output argument");
    EXPECT_EQ(make_bytes("x", R"({"dots":"sqare"})").err,
              "options: unknown dots 'sqare' (did you mean 'square'?)");
    // Read back before it is handed out: the bytes are compared, not a C string.
    const made v = make_bytes(std::string("a\0b", 3), R"({"verify":"read"})");
    EXPECT_EQ(v.rc, 1) << v.err;
}

}  // namespace
