// Hostile, truncated, corrupt and empty images of every format that the
// image reader knows (PNG, BMP, GIF, TGA, PSD, PNM, HDR, PIC, JPEG), through
// the exported decoders (bytes and file) and as a logo. Headers that declare
// enormous sizes must be refused by their declared size with the size
// message; broken images must fail with the decoders' own messages; and the
// inputs that fuzzing found to break the image library are replayed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "test_support.h"

using vqr_test::TempDir;

namespace {

const std::string TOO_LARGE = "qr_decode: image too large for quirc";
const std::string MEM_FAILED = "qr_decode_from_memory: stbi_load_from failed (not a valid image?)";
const std::string READ_FAILED = "qr_png_read_file: stbi_load failed (not a valid PNG?)";
const std::string TOO_SMALL = "qr_decode_from_memory: data too small";
const std::string INVALID = "qr_decode: invalid image (need RGBA, >= 21x21)";
const std::string NOT_FOUND = "qr_decode: no QR code found in image";
const std::string SVG_FAILED = "qr_svg: failed while building SVG document";

std::string fixture(const std::string &name) {
    return vqr_test::read_file(std::string(VQR_SOURCE_DIR) + "/tests/data/images/" + name);
}

void be16(std::string &s, uint32_t v) {
    s += char(v >> 8);
    s += char(v);
}
void be32(std::string &s, uint32_t v) {
    be16(s, v >> 16);
    be16(s, v);
}
void le16(std::string &s, uint32_t v) {
    s += char(v);
    s += char(v >> 8);
}
void le32(std::string &s, uint32_t v) {
    le16(s, v);
    le16(s, v >> 16);
}

uint32_t crc32(const std::string &bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Headers (and as little else as each format needs for its size to be read)
// declaring a w x h image, with no pixel data.
std::string png_header(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8), ihdr("IHDR");
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    be32(s, 13);
    s += ihdr;
    be32(s, crc32(ihdr));
    be32(s, 0);
    s += "IEND";
    be32(s, crc32("IEND"));
    return s;
}
std::string bmp_header(uint32_t w, uint32_t h) {
    std::string s("BM");
    le32(s, 54);
    le32(s, 0);
    le32(s, 54);
    le32(s, 40);
    le32(s, w);
    le32(s, h);
    le16(s, 1);
    le16(s, 24);
    for (int k = 0; k < 6; k++) le32(s, 0);
    return s;
}
std::string gif_header(uint32_t w, uint32_t h) {
    std::string s("GIF89a");
    le16(s, w);
    le16(s, h);
    s += std::string("\x00\x00\x00", 3);
    s += ',';  // image descriptor of the same size
    le32(s, 0);
    le16(s, w);
    le16(s, h);
    s += std::string("\x00\x08", 2);
    return s;
}
std::string tga_header(uint32_t w, uint32_t h) {
    std::string s("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    le16(s, w);
    le16(s, h);
    s += std::string("\x18\x00", 2);
    return s;
}
std::string psd_header(uint32_t w, uint32_t h) {
    std::string s("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03", 14);
    be32(s, h);
    be32(s, w);
    be16(s, 8);
    be16(s, 3);
    be32(s, 0);
    be32(s, 0);
    be32(s, 0);
    be16(s, 0);
    return s;
}
std::string pnm_header(uint32_t w, uint32_t h) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
}
std::string hdr_header(uint32_t w, uint32_t h) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) +
           "\n";
}
std::string pic_header(uint32_t w, uint32_t h) {
    std::string s("\x53\x80\xF6\x34", 4);
    s += std::string(88, '\0');
    be16(s, w);
    be16(s, h);
    s += std::string(8, '\0');
    s += std::string("\x00\x08\x00\xE0", 4);  // one uncompressed RGB packet, last in chain
    s += std::string(4, '\0');
    return s;
}
std::string jpeg_header(uint32_t w, uint32_t h) {
    std::string s("\xFF\xD8\xFF\xC0\x00\x11\x08", 7);
    be16(s, h);
    be16(s, w);
    s += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
    s += std::string("\xFF\xD9", 2);
    return s;
}

struct Format {
    const char *name;
    std::string (*header)(uint32_t, uint32_t);
    uint32_t huge;  // a side that the format can declare, squared well over the limit
};

const Format FORMATS[] = {
    {"png", png_header, 16000}, {"bmp", bmp_header, 16000}, {"gif", gif_header, 65535},
    {"tga", tga_header, 65535}, {"psd", psd_header, 16000}, {"ppm", pnm_header, 16000},
    {"hdr", hdr_header, 16000}, {"pic", pic_header, 16000}, {"jpg", jpeg_header, 65535},
};

std::string decode_bytes(const std::string &bytes) {
    return qr_decode_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
}

// Outcome of using a file as the logo: the PNG and SVG messages, "" when the
// encode worked.
struct LogoOutcome {
    std::string png, svg;
};
LogoOutcome as_logo(const std::string &path) {
    LogoOutcome out;
    qr_init();
    qr_set_logo(path.c_str(), 0.2f, 1);
    int len = 0;
    unsigned char *png = qr_encode_to_memory("logo test", 1, 4, 4, &len);
    if (png == nullptr) out.png = qr_last_error();
    qr_free_buffer(png);
    if (qr_encode_to_svg_string("logo test", 1, 4, 4) == nullptr) out.svg = qr_last_error();
    qr_reset_style();
    return out;
}

// Runs body in a child process under a generous alarm, so that an input that
// sends the image library into an endless loop fails the case instead of
// stalling the suite. Expectations inside body report from the child.
template <class Body>
void in_child(Body body) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "a call did not return (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

class HostileFormat : public ::testing::TestWithParam<Format> {};

std::string format_name(const ::testing::TestParamInfo<Format> &info) {
    return info.param.name;
}

}  // namespace

// ---------------------------------------------------------------- declared sizes

TEST_P(HostileFormat, EnormousDeclaredSizeIsRefusedBySize) {
    const Format &f = GetParam();
    const std::string bytes = f.header(f.huge, f.huge);
    TempDir dir;
    const std::string path = dir.file(std::string("huge.") + f.name);
    vqr_test::write_file(path, bytes);

    EXPECT_EQ(decode_bytes(bytes), "");
    EXPECT_EQ(qr_last_error(), TOO_LARGE) << "from memory";
    EXPECT_STREQ(qr_decode_from_file(path.c_str()), "");
    EXPECT_EQ(qr_last_error(), TOO_LARGE) << "from file";
    const LogoOutcome logo = as_logo(path);
    EXPECT_EQ(logo.png, READ_FAILED);
    EXPECT_EQ(logo.svg, SVG_FAILED);
}

TEST_P(HostileFormat, ZeroSizeHeaderFailsWithTheReadersMessages) {
    const Format &f = GetParam();
    const std::string bytes = f.header(0, 0);
    TempDir dir;
    const std::string path = dir.file(std::string("zero.") + f.name);
    vqr_test::write_file(path, bytes);

    // The image library may hand back an empty image instead of failing;
    // the size check then refuses it.
    EXPECT_EQ(decode_bytes(bytes), "");
    EXPECT_TRUE(qr_last_error() == MEM_FAILED || qr_last_error() == INVALID) << qr_last_error();
    EXPECT_STREQ(qr_decode_from_file(path.c_str()), "");
    EXPECT_EQ(qr_last_error(), READ_FAILED);
    EXPECT_EQ(as_logo(path).png, READ_FAILED);
}

// Cut at every length from 0 to the whole file (a step that keeps the case
// small): each cut either still reads "HI" or fails with one of the
// decoders' messages; the sanitizers watch the reads.
TEST_P(HostileFormat, TruncatedImagesFailCleanly) {
    const Format &f = GetParam();
    const std::string whole = fixture(std::string("qr_hi.") + f.name);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(decode_bytes(whole), "HI") << "the fixture itself reads";
    TempDir dir;
    const std::string path = dir.file(std::string("cut.") + f.name);
    const std::set<std::string> memory_msgs = {TOO_SMALL, MEM_FAILED, INVALID, NOT_FOUND};
    const std::set<std::string> file_msgs = {READ_FAILED, INVALID, NOT_FOUND};
    const size_t step = whole.size() / 60 + 1;
    in_child([&] {
        for (size_t n = 0; n < whole.size(); n += (n < 64 ? 1 : step)) {
            SCOPED_TRACE("first " + std::to_string(n) + " bytes");
            const std::string cut = whole.substr(0, n);
            const std::string text = decode_bytes(cut);
            if (text.empty())
                EXPECT_TRUE(memory_msgs.count(qr_last_error())) << qr_last_error();
            else
                EXPECT_EQ(text, "HI");
            if (n < 8) EXPECT_EQ(qr_last_error(), TOO_SMALL);

            vqr_test::write_file(path, cut);
            const std::string from_file = qr_decode_from_file(path.c_str());
            if (from_file.empty())
                EXPECT_TRUE(file_msgs.count(qr_last_error())) << qr_last_error();
            else
                EXPECT_EQ(from_file, "HI");
            if (n == 0) EXPECT_EQ(qr_last_error(), READ_FAILED);
        }
    });
}

// Bytes overwritten at spread-out places, after the signature.
TEST_P(HostileFormat, CorruptImagesFailCleanly) {
    const Format &f = GetParam();
    const std::string whole = fixture(std::string("qr_hi.") + f.name);
    ASSERT_FALSE(whole.empty());
    TempDir dir;
    const std::string path = dir.file(std::string("corrupt.") + f.name);
    const std::set<std::string> memory_msgs = {MEM_FAILED, INVALID, NOT_FOUND, TOO_LARGE};
    in_child([&] {
        for (unsigned seed = 1; seed <= 24; seed++) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            std::string bad = whole;
            uint32_t x = seed * 2654435761u;
            for (int k = 0; k < 6; k++) {
                x = x * 1664525u + 1013904223u;
                const size_t at = 4 + x % (bad.size() - 4);
                bad[at] = char((x >> 24) ^ (seed & 1 ? 0xFF : 0x80));
            }
            const std::string text = decode_bytes(bad);
            if (text.empty()) EXPECT_TRUE(memory_msgs.count(qr_last_error())) << qr_last_error();
            vqr_test::write_file(path, bad);
            const std::string from_file = qr_decode_from_file(path.c_str());
            EXPECT_EQ(from_file, text) << "file and memory decode the same bytes alike";
            if (seed % 6 == 0) {
                const LogoOutcome logo = as_logo(path);
                EXPECT_TRUE(logo.png.empty() || logo.png == READ_FAILED) << logo.png;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileFormat, ::testing::ValuesIn(FORMATS), format_name);

// The limit itself: 8192 x 8192 pixels pass the size check (and then fail for
// want of data), one row more does not; a side over the image library's own
// maximum is refused as too large as well.
TEST(HostileSize, LimitIsInclusive) {
    struct Case {
        uint32_t w, h;
        const std::string *message;
    } const cases[] = {
        {8192, 8192, &MEM_FAILED},
        {8192, 8193, &TOO_LARGE},
        {67108864, 1, &TOO_LARGE},
        {1, 67108865, &TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        EXPECT_EQ(decode_bytes(png_header(c.w, c.h)), "");
        EXPECT_EQ(qr_last_error(), *c.message);
    }
}

TEST(HostileSize, EmptyAndMissingFiles) {
    TempDir dir;
    const std::string empty = dir.file("empty.png");
    vqr_test::write_file(empty, "");
    EXPECT_STREQ(qr_decode_from_file(empty.c_str()), "");
    EXPECT_EQ(qr_last_error(), READ_FAILED);
    EXPECT_STREQ(qr_decode_from_file(dir.file("missing.png").c_str()), "");
    EXPECT_EQ(qr_last_error(), READ_FAILED);
    EXPECT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(""), 0), "");
    EXPECT_EQ(qr_last_error(), TOO_SMALL);
    EXPECT_EQ(as_logo(empty).png, READ_FAILED);
    EXPECT_EQ(as_logo(dir.file("missing.png")).svg, SVG_FAILED);
}

// ---------------------------------------------------------------- fuzzing finds

// Inputs that fuzz_decode_memory found to break the image library, each
// refused by the screen and by every way in (bytes, file, logo) with the
// ordinary messages. Every call runs in a child (see in_child): one of them
// used to loop for ever.
TEST(HostileRegression, FuzzFindsFailCleanly) {
    struct Case {
        const char *file;
        const char *fault;
    } const cases[] = {
        {"crash_jpeg_huffman_overflow.jpg", "JPEG Huffman table of more than 256 codes overruns its tables"},
        {"crash_hdr_rle_hang.hdr", "run-length HDR data that ends early loops for ever"},
        {"crash_pnm_16bit_overread.ppm", "16-bit PNM converted as 8-bit, then read past its block"},
        {"crash_pnm_integer_overflow.pgm", "PNM width that overflows an int"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.fault);
        const std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_FALSE(
            qr_image_bytes_safe(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
        TempDir dir;
        const std::string path = dir.file(c.file);
        vqr_test::write_file(path, bytes);
        in_child([&] {
            EXPECT_EQ(decode_bytes(bytes), "");
            EXPECT_EQ(qr_last_error(), MEM_FAILED) << "from memory";
        });
        in_child([&] {
            EXPECT_STREQ(qr_decode_from_file(path.c_str()), "");
            EXPECT_EQ(qr_last_error(), READ_FAILED) << "from file";
        });
        in_child([&] { EXPECT_EQ(as_logo(path).png, READ_FAILED) << "as a logo"; });
    }
}

// The screen passes what the image library handles: every fixture, and the
// same run-length HDR image when its data is complete.
TEST(HostileRegression, ScreenPassesSoundImages) {
    for (const char *ext : {"png", "bmp", "gif", "tga", "pgm", "ppm", "jpg", "psd", "hdr", "pic"}) {
        const std::string bytes = fixture(std::string("qr_hi.") + ext);
        EXPECT_TRUE(qr_image_bytes_safe(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()))
            << ext;
    }
    // 8 x 1 run-length HDR: per channel one run of 8 (count 136) and its value.
    std::string hdr = hdr_header(8, 1) + std::string("\x02\x02\x00\x08", 4);
    for (int k = 0; k < 4; k++) hdr += std::string("\x88\x80", 2);
    EXPECT_TRUE(qr_image_bytes_safe(reinterpret_cast<const unsigned char *>(hdr.data()), hdr.size()));
    hdr.resize(hdr.size() - 2);  // the last run's count and value
    EXPECT_FALSE(qr_image_bytes_safe(reinterpret_cast<const unsigned char *>(hdr.data()), hdr.size()));
    // PNM: 8-bit samples and in-range numbers pass; 16-bit samples and a
    // number past INT_MAX do not.
    const struct {
        const char *bytes;
        bool safe;
    } pnm[] = {
        {"P6\n25 25\n255\n", true},          {"P5 # comment\n2147483647 1 255 ", true},
        {"P6\n25 25\n256\n", false},         {"P5\n2147483648 1\n255\n", false},
        {"P6\n1 21474836470\n255\n", false}, {"P3\n99999999999 1\n255\n", true},  // P3: not read at all
    };
    for (const auto &c : pnm)
        EXPECT_EQ(qr_image_bytes_safe(reinterpret_cast<const unsigned char *>(c.bytes), std::strlen(c.bytes)),
                  c.safe)
            << c.bytes;
}

// A fuzzing find: zxing-cpp's general Micro QR search aborts on this image
// (an assertion in its pattern sampler); the decoder looks for Micro QR
// only as a clean symbol and must come back with "not found".
TEST(HostileFuzzFinds, MicroQrSamplerAssertion) {
    const std::string bytes = vqr_test::read_file(std::string(VQR_SOURCE_DIR) + "/tests/data/fuzz/micro-sampler-assert.bin");
    ASSERT_FALSE(bytes.empty());
    qr_init();
    EXPECT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size())), "");
    char *json = nullptr;
    EXPECT_EQ(qr_read(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()), nullptr, &json,
                      nullptr, 0),
              0);
    qr_free_buffer(json);
}

// A fuzzing find: stb_image takes a white matte out of Photoshop pixels with
// partial alpha and stores c / a' + 255 (1 - 1 / a') as an unsigned char; a
// colour below the matte makes that -1 or less (undefined behaviour, which
// the sanitizers stop on). Such files are refused before the reader sees
// them, raw or PackBits, 8 or 16 bits; the same image with its colours on or
// above the matte still reads.
namespace {

// A Photoshop image of "HI" with four channels. Pixel 0 (a light module of
// the quiet zone) gets alpha `alpha` and colour `colour`.
std::string psd_with_alpha(bool packbits, int depth, int colour, int alpha) {
    int len = 0;
    unsigned char *png = qr_encode_to_memory("HI", 1, 4, 4, &len);
    const vqr_test::Image img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    const uint32_t w = uint32_t(img.width), h = uint32_t(img.height);
    std::string s("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x04", 14);
    be32(s, h);
    be32(s, w);
    be16(s, uint32_t(depth));
    be16(s, 3);
    be32(s, 0);
    be32(s, 0);
    be32(s, 0);
    be16(s, packbits ? 1 : 0);
    auto sample = [&](int c, size_t i) {
        if (i == 0) return c == 3 ? alpha : colour;
        return int(img.rgba[i * 4 + size_t(c)]);
    };
    if (packbits) {
        // Row byte counts (unread), then each plane as literal runs of 128.
        for (uint32_t k = 0; k < h * 4; k++) be16(s, 0);
        for (int c = 0; c < 4; c++)
            for (size_t i = 0; i < size_t(w) * h; i += 128) {
                const size_t n = std::min<size_t>(128, size_t(w) * h - i);
                s += char(n - 1);
                for (size_t k = 0; k < n; k++) s += char(sample(c, i + k));
            }
    } else {
        for (int c = 0; c < 4; c++)
            for (size_t i = 0; i < size_t(w) * h; i++) {
                s += char(sample(c, i));
                if (depth == 16) s += char(0x5A);
            }
    }
    return s;
}

}  // namespace

TEST(HostileFuzzFinds, PsdMatteBelowZero) {
    struct Case {
        bool packbits;
        int depth, colour, alpha;
        bool safe;
    } const cases[] = {
        {false, 8, 0, 128, false},   {true, 8, 0, 128, false},   {false, 16, 0, 128, false},
        {false, 8, 100, 100, false},  // 255 - 155 * 255 / 100 = -140
        {false, 8, 255, 128, true},  {true, 8, 255, 1, true},    {false, 16, 200, 200, true},
        {false, 8, 0, 0, true},      {true, 8, 0, 255, true},    // no matte at alpha 0 or 255
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.packbits ? "packbits" : "raw") + " depth " + std::to_string(c.depth) +
                     " colour " + std::to_string(c.colour) + " alpha " + std::to_string(c.alpha));
        const std::string bytes = psd_with_alpha(c.packbits, c.depth, c.colour, c.alpha);
        EXPECT_EQ(qr_image_bytes_safe(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()),
                  c.safe);
        const std::string text = decode_bytes(bytes);
        if (c.safe) {
            EXPECT_EQ(text, "HI") << qr_last_error();
        } else {
            EXPECT_EQ(text, "");
            EXPECT_EQ(qr_last_error(), MEM_FAILED);
        }
        char *json = nullptr;
        qr_read(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()), nullptr, &json, nullptr, 0);
        EXPECT_EQ(json != nullptr && std::strstr(json, "\"HI\"") != nullptr, c.safe) << (json ? json : "");
        qr_free_buffer(json);
    }
    // Cut short, the alpha plane reads 0 past the end (no matte): the screen
    // walks no further than the bytes, and passes it.
    std::string cut = psd_with_alpha(true, 8, 0, 128);
    cut.resize(cut.size() * 3 / 4 - 200);
    EXPECT_TRUE(qr_image_bytes_safe(reinterpret_cast<const unsigned char *>(cut.data()), cut.size()));
}
