// The image adapters: canvas to PNG bytes, image file to RGBA8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "qrcode_internal.h"
#include "test_support.h"

using vqr_test::TempDir;

namespace {

// Both strings are compared with qr_last_error() by exact match, so they pin the wording that
// callers see. READ_FAILED is expected for a missing file, text, a truncated image and an
// oversized one alike.
const char *const READ_FAILED = "qr_png_read_file: stbi_load failed (not a valid PNG?)";
const char *const WRITE_FAILED = "qr_png_write_mem: stbi_write_png_to_mem failed";

// Copies the malloc'd buffer into a string and frees it, so callers own nothing. The length is
// passed explicitly because PNG data contains zero bytes. A failed write is recorded as a
// non-fatal failure and gives an empty string, so a caller that indexes the result has to check
// its size first.
std::string png_of(const qr_canvas &c) {
    unsigned char *png = nullptr;
    int len = 0;
    const int rc = qr_png_write_mem(&c, &png, &len);
    EXPECT_EQ(rc, 0) << qr_last_error();
    if (rc != 0) return {};
    std::string out(reinterpret_cast<char *>(png), size_t(len));
    std::free(png);
    return out;
}

// Reads four bytes, most significant first; the caller guarantees that at + 3 is inside the
// string. The casts to unsigned char matter where char is signed: 0x89 would otherwise widen to
// 0xffffff89 and corrupt the higher bytes.
uint32_t be32(const std::string &s, size_t at) {
    return uint32_t((unsigned char)s[at]) << 24 | uint32_t((unsigned char)s[at + 1]) << 16 |
           uint32_t((unsigned char)s[at + 2]) << 8 | uint32_t((unsigned char)s[at + 3]);
}

// Bitwise CRC-32 as PNG chunks use it, with the register starting at all ones and inverted at the
// end. Slow but table-free, which is enough for the 17 bytes hashed here.
uint32_t crc32_of(const unsigned char *p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A PNG signature and IHDR that declare w x h RGBA8, followed by nothing.
std::string png_header_only(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    // Four type bytes plus 13 data bytes. The last three stay zero: compression, filter and
    // interlace method.
    unsigned char ihdr[17] = {'I', 'H', 'D', 'R'};
    for (int i = 0; i < 4; i++) {
        // Big-endian, as PNG requires: a width of 8193 (0x2001) becomes 00 00 20 01.
        ihdr[4 + i] = (unsigned char)(w >> (24 - 8 * i));
        ihdr[8 + i] = (unsigned char)(h >> (24 - 8 * i));
    }
    ihdr[12] = 8;  // bit depth
    ihdr[13] = 6;  // RGBA
    // The CRC covers the chunk type and data but not the length field, which is why the length is
    // added separately below.
    const uint32_t crc = crc32_of(ihdr, 17);
    // The count of 4 is needed because the literal starts with zero bytes and would otherwise give
    // an empty string. 0x0d is 13, the data size without the type.
    s += std::string("\0\0\0\x0d", 4);
    s.append(reinterpret_cast<char *>(ihdr), 17);
    for (int i = 0; i < 4; i++) s += char(crc >> (24 - 8 * i));
    return s;
}

// An uncompressed 8-bit grey TGA header declaring w x h and no pixel data:
// stb_image reads past the end as zeros, so such a file decodes (to black)
// unless its size is refused first.
std::string tga_header_only(int w, int h) {
    unsigned char hdr[18] = {0, 0, 3};
    // TGA sizes are 16-bit little-endian, so 8193 is stored as 01 20 and 65535 is the largest side
    // this header can declare.
    hdr[12] = (unsigned char)(w & 0xff);
    hdr[13] = (unsigned char)(w >> 8);
    hdr[14] = (unsigned char)(h & 0xff);
    hdr[15] = (unsigned char)(h >> 8);
    hdr[16] = 8;
    return std::string(reinterpret_cast<char *>(hdr), sizeof hdr);
}

TEST(PngWrite, RedCanvasIsRgba8) {
    std::vector<unsigned char> px(3 * 2 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 255;
        px[i + 3] = 255;
    }
    const qr_canvas c = {3, 2, px.data()};
    const std::string png = png_of(c);
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4). Being
    // past 33 makes the fixed offsets below valid; width starts at 8 + 4 + 4 = 16.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 3u);
    EXPECT_EQ(be32(png, 20), 2u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type RGBA
    const auto img = vqr_test::load_image(reinterpret_cast<const unsigned char *>(png.data()), png.size());
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    EXPECT_EQ(img.rgba, px);
}

TEST(PngWrite, BadArgumentsLeaveTheOutputsAlone) {
    unsigned char px[4] = {1, 2, 3, 4};
    const qr_canvas good = {1, 1, px};
    const qr_canvas no_pixels = {1, 1, nullptr};
    unsigned char sentinel = 0;
    // The outputs start with recognisable values, so a failing call that stored even null or zero
    // in them would be noticed.
    unsigned char *out = &sentinel;
    int len = -7;
    struct Case {
        const qr_canvas *c;
        unsigned char **out;
        int *len;
    };
    // Each row breaks exactly one argument and keeps the others valid, so no row can pass because
    // of another row's fault.
    const Case cases[] = {{nullptr, &out, &len}, {&no_pixels, &out, &len}, {&good, nullptr, &len},
                          {&good, &out, nullptr}};
    for (const Case &k : cases) {
        qr_set_error("");
        EXPECT_EQ(qr_png_write_mem(k.c, k.out, k.len), -1);
        EXPECT_STREQ(qr_last_error(), "qr_png_write_mem: bad args");
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(len, -7);
    }
}

TEST(PngWrite, EncoderFailureKeepsTheHistoricalMessage) {
    unsigned char px[4] = {};
    unsigned char sentinel = 0;
    unsigned char *out = &sentinel;
    int len = -7;
    // The pixel pointer is valid and only the width is zero, so the call gets past the argument
    // check and the failure is reported with the encoder's message instead of "bad args".
    const qr_canvas empty = {0, 3, px};
    EXPECT_EQ(qr_png_write_mem(&empty, &out, &len), -1);
    EXPECT_STREQ(qr_last_error(), WRITE_FAILED);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(len, -7);
}

TEST(PngRead, OtherFormatsComeBackAsRgba8) {
    TempDir dir;
    const int w = 8, h = 6;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    // The values wrap modulo 256 (i = 52 gives 260, stored as 4), while the grey ramp below peaks
    // at 47 * 4 = 188 and does not wrap.
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 5);
    std::vector<unsigned char> grey(size_t(w) * h);
    for (size_t i = 0; i < grey.size(); i++) grey[i] = (unsigned char)(i * 4);
    ASSERT_TRUE(stbi_write_jpg(dir.file("a.jpg").c_str(), w, h, 3, rgb.data(), 95));
    ASSERT_TRUE(stbi_write_bmp(dir.file("a.bmp").c_str(), w, h, 3, rgb.data()));
    ASSERT_TRUE(stbi_write_png(dir.file("g.png").c_str(), w, h, 1, grey.data(), w));
    for (const char *name : {"a.jpg", "a.bmp", "g.png"}) {
        unsigned char *px = nullptr;
        int rw = 0, rh = 0;
        ASSERT_EQ(qr_png_read_file(dir.file(name).c_str(), &px, &rw, &rh), 0) << name;
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        // None of the three sources has alpha, so it must be filled in as 255. JPEG is lossy, so
        // only its size and alpha are checked; grey must be copied into all three colour channels.
        for (int i = 0; i < w * h; i++) {
            const unsigned char *p = px + i * 4;
            ASSERT_EQ(p[3], 255) << name;
            if (std::string(name) == "g.png") {
                ASSERT_EQ(p[0], grey[i]);
                ASSERT_EQ(p[1], grey[i]);
                ASSERT_EQ(p[2], grey[i]);
            } else if (std::string(name) == "a.bmp") {
                // Comparing both red and blue catches a swapped channel order, since BMP stores
                // blue first.
                ASSERT_EQ(p[0], rgb[i * 3]);  // lossless
                ASSERT_EQ(p[2], rgb[i * 3 + 2]);
            }
        }
        std::free(px);
    }
}

TEST(PngRead, UnreadableInputsShareOneMessageAndLeaveTheOutputsAlone) {
    TempDir dir;
    vqr_test::write_file(dir.file("text.png"), "this is not an image\n");
    vqr_test::write_file(dir.file("empty.png"), "");
    // 16 x 16 is far below the size limit, so this file is refused for its absent image data and
    // not for its size.
    const std::string png = png_header_only(16, 16);
    vqr_test::write_file(dir.file("cut.png"), png);  // header without image data
    // Declared sizes over the limit are refused before any pixel is decoded.
    vqr_test::write_file(dir.file("huge.png"), png_header_only(100000, 100000));
    // 8193 * 8192 is 67,117,056 pixels, just one column of 8192 above the 67,108,864 limit.
    vqr_test::write_file(dir.file("wide.png"), png_header_only(8193, 8192));
    const std::string cases[] = {dir.file("missing.png"), dir.file("text.png"),
                                 dir.file("empty.png"), dir.file("cut.png"),
                                 dir.file("huge.png"), dir.file("wide.png"), dir.path()};
    for (const std::string &path : cases) {
        unsigned char sentinel = 0;
        unsigned char *px = &sentinel;
        int w = -1, h = -2;
        qr_set_error("");
        EXPECT_EQ(qr_png_read_file(path.c_str(), &px, &w, &h), -1) << path;
        EXPECT_STREQ(qr_last_error(), READ_FAILED) << path;
        EXPECT_EQ(px, &sentinel);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -2);
    }
}

TEST(PngRead, NullArguments) {
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    // A call that went on to open this path would report READ_FAILED, so the "bad args" message
    // shows that the pointers are checked before the file is touched.
    const char *path = "/nonexistent.png";
    EXPECT_EQ(qr_png_read_file(nullptr, &px, &w, &h), -1);
    EXPECT_STREQ(qr_last_error(), "qr_png_read_file: bad args");
    EXPECT_EQ(qr_png_read_file(path, nullptr, &w, &h), -1);
    EXPECT_EQ(qr_png_read_file(path, &px, nullptr, &h), -1);
    EXPECT_EQ(qr_png_read_file(path, &px, &w, nullptr), -1);
    EXPECT_STREQ(qr_last_error(), "qr_png_read_file: bad args");
}

TEST(PngRead, DeclaredSizeOverTheLimitIsRefusedBeforeDecoding) {
    TempDir dir;
    struct Case {
        int w, h;
        bool ok;
    };
    // The accepted rows are small or thin; the refused ones are one column over the limit, the
    // largest size the header can hold, and a zero width.
    const Case cases[] = {{16, 16, true}, {8192, 1, true}, {8193, 8192, false},
                          {65535, 65535, false}, {0, 5, false}};
    for (const Case &k : cases) {
        // Within the limit the file carries its 8-bit grey pixels: a header
        // alone cannot hold them and is refused as implausible.
        std::string tga = tga_header_only(k.w, k.h);
        if (k.ok) tga.append(size_t(k.w) * size_t(k.h), '\x80');
        vqr_test::write_file(dir.file("t.tga"), tga);
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        qr_set_error("");
        const int rc = qr_png_read_file(dir.file("t.tga").c_str(), &px, &w, &h);
        EXPECT_EQ(rc, k.ok ? 0 : -1) << k.w << "x" << k.h;
        // Branches on the actual result and not on k.ok, so a buffer from an unexpected success is
        // still freed.
        if (rc == 0) {
            EXPECT_EQ(w, k.w);
            EXPECT_EQ(h, k.h);
            std::free(px);
        } else {
            EXPECT_STREQ(qr_last_error(), READ_FAILED);
        }
    }
}

TEST(PngRead, SizeLimitIsOnThePixelCountNotOneSide) {
    // 8192 x 8192 is the limit; a long thin image under it is read.
    TempDir dir;
    // 9000 is more than 8192, yet the image has only 18,000 pixels, so a limit applied to each
    // side would wrongly refuse it.
    const int w = 9000, h = 2;
    std::vector<unsigned char> px(size_t(w) * h * 4, 200);
    const qr_canvas c = {w, h, px.data()};
    vqr_test::write_file(dir.file("thin.png"), png_of(c));
    unsigned char *back = nullptr;
    int bw = 0, bh = 0;
    ASSERT_EQ(qr_png_read_file(dir.file("thin.png").c_str(), &back, &bw, &bh), 0);
    EXPECT_EQ(bw, w);
    EXPECT_EQ(bh, h);
    std::free(back);
}

}  // namespace
