// Decode entry points: failure rows with their messages, hostile and broken
// images, grey levels, the result buffer's life, plain round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// Has to stand before the ZXing include, since the header can only react to macros defined ahead
// of it.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "qrcode_decode_image.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

// The text holds no zero byte, so the C string returned by the decoder can be compared with it in
// full.
const std::string TEXT = "veltrana decode check 0123456789";

using vqr_test::png_of;

// White and fully opaque, so an image made here has no code to find. The cast on w makes the whole
// product a size_t and not an int.
Image blank(int w, int h) {
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(size_t(w) * h * 4, 255);
    return img;
}

Image plain_symbol(const std::string &text, int module, int quiet, int ecc = 1) {
    int size = 0;
    auto m = matrix_of(text, ecc, &size);
    return render_matrix(m.data(), size, module, quiet);
}

// Any image format stb_image_write knows, as bytes.
std::string encoded_as(const char *format, const Image &img) {
    // stb may call the sink several times for one image, so each piece is appended. The lambda
    // captures nothing, because it must convert to a plain function pointer; the output string
    // travels through ctx.
    std::string out;
    auto sink = [](void *ctx, void *data, int size) {
        static_cast<std::string *>(ctx)->append(static_cast<char *>(data), size_t(size));
    };
    // Copied to a std::string so that == compares characters and not pointers. An unknown format
    // falls through and gives an empty string.
    const std::string f = format;
    if (f == "png") return png_of(img);
    if (f == "bmp") stbi_write_bmp_to_func(sink, &out, img.width, img.height, 4, img.rgba.data());
    if (f == "tga") stbi_write_tga_to_func(sink, &out, img.width, img.height, 4, img.rgba.data());
    // JPEG stores no alpha and is lossy; quality 95 keeps the module edges close to the original.
    if (f == "jpg") stbi_write_jpg_to_func(sink, &out, img.width, img.height, 4, img.rgba.data(), 95);
    return out;
}

// The returned pointer leads to the library's one result buffer and not into bytes, so a temporary
// may be passed. The next decode overwrites the text, so wrap it in a std::string to keep it.
const char *from_memory(const std::string &bytes) {
    return qr_decode_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                                 int(bytes.size()));
}

// A PNG whose header declares w x h but that carries no pixel data.
std::string png_header_only(uint32_t w, uint32_t h) {
    // Starting from a real 32 x 32 PNG keeps the signature and chunk layout valid, so the reader
    // gets as far as the declared size.
    std::string png = png_of(blank(32, 32));
    // IHDR width and height sit at bytes 16..23, big-endian; the CRC after
    // them no longer matches, which stb_image does not check.
    for (int i = 0; i < 4; ++i) {
        // For 100000, which is 0x000186A0, the loop writes the bytes 00 01 86 A0, highest first.
        png[16 + i] = char((w >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = char((h >> (24 - 8 * i)) & 0xFF);
    }
    return png;
}

// ---------------------------------------------------------------- failure rows
struct failure_row {
    const char *name;
    // Takes the test's temporary directory so that file rows can create their input there; memory
    // rows ignore it. The call runs inside the test and not when the table is built.
    std::function<const char *(const vqr_test::TempDir &)> call;
    const char *message;
};

// Messages are compared in full, so a changed wording in the library has to be changed here too.
// File and memory input have separate reader messages but share the ones for image size and for
// finding no code.
const char *const READ_FAILED = "qr_png_read_file: stbi_load failed (not a valid PNG?)";
const char *const MEM_FAILED = "qr_decode_from_memory: stbi_load_from failed (not a valid image?)";
const char *const TOO_SMALL = "qr_decode_from_memory: data too small";
const char *const INVALID = "qr_decode: invalid image (need RGBA, >= 21x21)";
const char *const TOO_LARGE = "qr_decode: image too large for quirc";
const char *const NOT_FOUND = "qr_decode: no QR code found in image";

// Decodes through a real file. The name input.bin gives no hint of the format, so stb_image has to
// recognise it by content.
const char *file_with(const vqr_test::TempDir &dir, const std::string &bytes) {
    static std::string path;
    path = dir.file("input.bin");
    vqr_test::write_file(path, bytes);
    return qr_decode_from_file(path.c_str());
}

// Half the bytes keep the header intact, so the damage shows only once the pixel data is read.
std::string truncated(const std::string &s) { return s.substr(0, s.size() / 2); }
// Works on its own copy. The first 8 bytes stay intact, which is the length of the PNG signature,
// so a PNG is still recognised as one. XOR with a nonzero constant is certain to change each byte
// it hits.
std::string corrupted(std::string s) {
    for (size_t i = 8; i < s.size(); i += 3) s[i] = char(s[i] ^ 0x5A);
    return s;
}

// The rows follow the order of the checks. Fewer than 8 bytes, a null pointer or a negative length
// stop at the size check, and 8 bytes are the least that reach the reader. 20 x 40 and 40 x 20
// miss the minimum side of 21 by one, once in each direction. The null row passes length 100, so
// the pointer alone causes the refusal.
const failure_row FAILURE_ROWS[] = {
    {"file_null_path", [](auto &) { return qr_decode_from_file(nullptr); },
     "qr_decode_from_file: NULL path"},
    {"file_missing", [](auto &d) { return qr_decode_from_file(d.file("none.png").c_str()); },
     READ_FAILED},
    {"file_empty", [](auto &d) { return file_with(d, ""); }, READ_FAILED},
    {"file_not_an_image", [](auto &d) { return file_with(d, "plain text, not pixels"); },
     READ_FAILED},
    {"file_truncated_png", [](auto &d) { return file_with(d, truncated(png_of(plain_symbol(TEXT, 4, 4)))); },
     READ_FAILED},
    {"file_narrow", [](auto &d) { return file_with(d, png_of(blank(20, 40))); }, INVALID},
    {"file_declared_huge", [](auto &d) { return file_with(d, png_header_only(100000, 100000)); },
     TOO_LARGE},
    {"memory_null", [](auto &) { return qr_decode_from_memory(nullptr, 100); }, TOO_SMALL},
    {"memory_7_bytes", [](auto &) { return from_memory("\x89PNG\r\n\x1a"); }, TOO_SMALL},
    {"memory_negative_len",
     [](auto &) { return qr_decode_from_memory(reinterpret_cast<const unsigned char *>("12345678"), -1); },
     TOO_SMALL},
    {"memory_8_bytes_no_image", [](auto &) { return from_memory("12345678"); }, MEM_FAILED},
    {"memory_narrow", [](auto &) { return from_memory(png_of(blank(20, 40))); }, INVALID},
    {"memory_low", [](auto &) { return from_memory(png_of(blank(40, 20))); }, INVALID},
    {"memory_blank", [](auto &) { return from_memory(png_of(blank(64, 64))); }, NOT_FOUND},
    {"memory_declared_huge_png", [](auto &) { return from_memory(png_header_only(100000, 100000)); },
     TOO_LARGE},
    {"memory_declared_just_over",
     [](auto &) { return from_memory(png_header_only(8192, 8193)); }, TOO_LARGE},
};

class FailureRow : public ::testing::TestWithParam<failure_row> {};

TEST_P(FailureRow, ReportsItsMessageAndEmptiesTheResult) {
    vqr_test::TempDir dir;
    qr_init();
    // A previous success must not show through a failure.
    ASSERT_EQ(std::string(from_memory(png_of(plain_symbol(TEXT, 4, 4)))), TEXT);
    // The result buffer still holds TEXT from the successful decode, so the empty string below can
    // only come from this call clearing it.
    const char *res = GetParam().call(dir);
    // A failure returns the shared buffer with an empty string and not a null pointer, so callers
    // test the first character.
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res, qr_decode_result());
    EXPECT_STREQ(res, "");
    EXPECT_STREQ(qr_last_error(), GetParam().message);
}

// gtest allows only letters, digits and underscores in these names and wants them unique, which is
// why the row names are written as they are.
INSTANTIATE_TEST_SUITE_P(Rows, FailureRow, ::testing::ValuesIn(FAILURE_ROWS),
                         [](const auto &info) { return std::string(info.param.name); });

// Broken images of every format the reader takes: truncated and corrupted
// ones get the reader's message (or, when stb still returns pixels, no code).
class BrokenImage : public ::testing::TestWithParam<const char *> {};

TEST_P(BrokenImage, FailsCleanly) {
    const std::string good = encoded_as(GetParam(), plain_symbol(TEXT, 4, 4));
    // The damaged variants need more than 8 bytes to work on. This also stops the test if the
    // format was unknown and nothing was encoded.
    ASSERT_GT(good.size(), 8u);
    // The intact image must decode first; otherwise the failures below could have another cause
    // than the damage.
    EXPECT_EQ(std::string(from_memory(good)), TEXT) << qr_last_error();
    // The 8-byte piece just passes the minimum length, so it is the reader that has to reject it.
    for (const std::string &bad : {truncated(good), corrupted(good), good.substr(0, 8)}) {
        const char *res = from_memory(bad);
        EXPECT_STREQ(res, "");
        const std::string err = qr_last_error();
        // Which message appears depends on how far stb gets with the damaged data: no pixels at
        // all, pixels without a code, or an image that is too small.
        EXPECT_TRUE(err == MEM_FAILED || err == NOT_FOUND || err == INVALID) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BrokenImage, ::testing::Values("png", "bmp", "tga", "jpg"));

TEST(HugeDeclaredSize, RefusedBeforeDecodingInEveryFormat) {
    // BMP: width and height are little-endian int32 at 18 and 22.
    std::string bmp = encoded_as("bmp", blank(32, 32));
    // 60000 x 60000 is 3.6 billion pixels, or 14.4 billion bytes as RGBA, far beyond an int. The
    // size has to be judged from the header, before memory for pixels is requested.
    const int32_t big = 60000;
    // memcpy avoids an unaligned write but stores the bytes in host order, so it matches the
    // file's field on little-endian machines.
    std::memcpy(&bmp[18], &big, 4);
    std::memcpy(&bmp[22], &big, 4);
    // TGA: little-endian uint16 at 12 and 14.
    std::string tga = encoded_as("tga", blank(32, 32));
    // The TGA fields are 16 bits wide, so the value has to stay at or below 65535.
    const uint16_t big16 = 65000;
    std::memcpy(&tga[12], &big16, 2);
    std::memcpy(&tga[14], &big16, 2);
    for (const std::string &img : {bmp, tga}) {
        EXPECT_STREQ(from_memory(img), "");
        // The message tells the two stages apart: a size refusal gives this text, while a failed
        // read would give MEM_FAILED.
        EXPECT_STREQ(qr_last_error(), TOO_LARGE);
    }
}

TEST(RunRgba, ChecksItsArguments) {
    // Holds 16,384 bytes, while a 9000 x 9000 RGBA image needs 324,000,000. Reading even a part of
    // such a row's claimed pixels would soon run past the end.
    const std::vector<unsigned char> px(64 * 64 * 4, 255);
    struct row {
        const unsigned char *rgba;
        int w, h;
        const char *message;
    } rows[] = {
        {nullptr, 64, 64, INVALID}, {px.data(), 20, 40, INVALID}, {px.data(), 40, 20, INVALID},
        {px.data(), 0, 0, INVALID}, {px.data(), -5, 64, INVALID},
        // Too large for the limit: refused before a pixel is read.
        {px.data(), 9000, 9000, TOO_LARGE}, {px.data(), 8192, 8193, TOO_LARGE},
        {px.data(), 64, 64, NOT_FOUND},
    };
    for (const row &r : rows) {
        // Stale text goes in first, so the empty result proves that the function clears g_result
        // itself, even when it refuses its arguments.
        std::strcpy(g_result, "stale");
        // A refused argument and an image without a code both return -1; only the message
        // separates them.
        EXPECT_EQ(qr_decode_run_rgba(r.rgba, r.w, r.h), -1);
        EXPECT_STREQ(g_result, "");
        EXPECT_STREQ(qr_last_error(), r.message) << r.w << "x" << r.h;
    }
}

TEST(RunRgba, AcceptsTheSmallestImage) {
    // Version 1 at one pixel per module with no quiet zone is 21 x 21.
    const Image img = plain_symbol("v1", 1, 0);
    ASSERT_EQ(img.width, 21);
    // The return value is left unchecked because the size check alone is tested here. Whether a
    // code without a quiet zone can be read is another matter.
    qr_decode_run_rgba(img.rgba.data(), img.width, img.height);
    EXPECT_STRNE(qr_last_error(), INVALID);
}

// ---------------------------------------------------------------- grey levels
TEST(GreyLevel, CompositesOverWhiteWithIntegerWeights) {
    // Composited channels are (v * a + 255 * (255 - a)) >> 8, so full transparency gives 65025 >>
    // 8 = 254 and not 255, whatever the colour. For {128, 64, 32, 128} the channels become 190,
    // 158 and 142, which weigh to 165. Opaque white still has to give 255.
    struct row {
        unsigned char px[4];
        int grey;
    } rows[] = {
        {{255, 255, 255, 255}, 255}, {{0, 0, 0, 255}, 0},     {{255, 0, 0, 255}, 76},
        {{0, 255, 0, 255}, 149},     {{0, 0, 255, 255}, 28},  {{12, 34, 56, 0}, 254},
        {{255, 255, 255, 0}, 254},   {{0, 0, 0, 0}, 254},     {{128, 64, 32, 128}, 165},
        {{0, 0, 0, 1}, 253},         {{200, 100, 50, 254}, 124},
    };
    for (const row &r : rows) {
        EXPECT_EQ(rgba_gray_white(r.px), r.grey)
            << int(r.px[0]) << "," << int(r.px[1]) << "," << int(r.px[2]) << "," << int(r.px[3]);
    }
}

// The decoder's grey image: the detector's own luminance weights, rounded,
// after compositing over white as rgba_gray_white does.
TEST(GreyLevel, DecoderGreyIsTheDetectorsLuminance) {
    std::vector<unsigned char> rgba;
    // The steps 5, 3 and 7 sample the colour cube in 52 x 86 x 37 points. With three alphas each
    // that makes 496,392 pixels, enough to meet many rounding cases without trying every colour.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 7)
                for (int a : {255, 128, 0}) rgba.insert(rgba.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)});
    const size_t n = rgba.size() / 4;
    std::vector<unsigned char> grey(n);
    qr_gray_from_rgba(rgba.data(), n, grey.data());
    // Counts the pixels where the rounded and the truncated grey differ. If there were none, the
    // test could not tell the two formulas apart.
    int truncated_differs = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *p = &rgba[i * 4];
        int c[3] = {p[0], p[1], p[2]};
        // Opaque pixels skip the blend, because the shift by 8 would darken them: 255 * 255 >> 8
        // is 254.
        if (p[3] != 255) {
            for (int &v : c) v = (v * p[3] + 255 * (255 - p[3])) >> 8;
        }
        ASSERT_EQ(grey[i], ZXing::RGBToLum(unsigned(c[0]), unsigned(c[1]), unsigned(c[2])))
            << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
        truncated_differs += grey[i] != rgba_gray_white(p);
        // Grey pixels keep their level under either weighting.
        if (p[0] == p[1] && p[1] == p[2] && p[3] == 255) ASSERT_EQ(grey[i], p[0]);
    }
    EXPECT_GT(truncated_differs, 0);
    // Caller pixels with 3 channels weigh alike.
    const unsigned char rgb[21 * 21 * 3] = {200, 100, 50};
    qr_gray_image img;
    qr_err err;
    ASSERT_EQ(qr_gray_from_pixels(rgb, 21, 21, 21 * 3, 3, "t", img, err), 0);
    EXPECT_EQ(img.px[0], ZXing::RGBToLum(200, 100, 50));
}

// A purple leaf-dot code (preset "elegant") blurred with sigma 4 sits at the
// edge of the detector's threshold: zxing-cpp reads it from the RGBA, and
// our decoder, which hands the detector the same grey levels, reads it too
// (through the truncated grey it did not).
TEST(DecodeStyled, BlurredAtTheThresholdReadsAsTheDetectorAlone) {
    const std::string text = "https://veltrana.example/r?id=4711";
    const Image img = styled_opaque("elegant", text, 8);
    // Stops here if no image was produced, since the blur and both decoders need pixels.
    ASSERT_FALSE(img.rgba.empty());
    const Image blurred = gaussian_blurred(img, 4.0);
    // The detector is run directly as a reference. If it could not read the blurred image either,
    // a failure of our decoder would say nothing about its grey levels.
    bool zxing_read = false;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // ImageView only refers to the pixels and copies nothing, so blurred must outlive the loop.
    // RGBX makes the detector ignore the fourth byte.
    for (const auto &r : ZXing::ReadBarcodes(
             ZXing::ImageView(blurred.rgba.data(), blurred.width, blurred.height, ZXing::ImageFormat::RGBX), hints)) {
        // Compares the raw payload bytes, so no text conversion in the library can affect the
        // match.
        zxing_read |= r.isValid() && std::string(r.bytes().begin(), r.bytes().end()) == text;
    }
    EXPECT_TRUE(zxing_read);
    EXPECT_EQ(decode(blurred), text);
    // The image as it is before the blur: ZBar reads it.
    const auto z = vqr_test::zbar_decode(img);
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0], text);
}

// ---------------------------------------------------------------- result buffer
TEST(ResultBuffer, OneAddressRewrittenByEachCall) {
    qr_init();
    const std::string first = png_of(plain_symbol("first text", 4, 4));
    const std::string second = png_of(plain_symbol("second", 4, 4));
    const char *a = from_memory(first);
    // Has to be checked before the second decode, which overwrites the text behind a.
    EXPECT_STREQ(a, "first text");
    const char *b = from_memory(second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, qr_decode_result());
    // The older pointer now reads the newer text. A host that needs both results must copy the
    // first before it decodes again.
    EXPECT_STREQ(a, "second");
    // A failing call hands back the same address too.
    EXPECT_EQ(qr_decode_from_file(nullptr), a);
}

TEST(ResultBuffer, SuccessKeepsTheLastErrorText) {
    qr_init();
    EXPECT_STREQ(from_memory("12345678"), "");
    EXPECT_STREQ(from_memory(png_of(plain_symbol(TEXT, 4, 4))), TEXT.c_str());
    // The message of the earlier failure is still there after a success, so callers must judge by
    // the returned text and not by qr_last_error.
    EXPECT_STREQ(qr_last_error(), MEM_FAILED);
}

// ---------------------------------------------------------------- round trips
TEST(RoundTrip, DefaultStyleFileAndMemory) {
    vqr_test::TempDir dir;
    qr_init();
    const std::string path = dir.file("code.png");
    ASSERT_EQ(qr_encode_to_file(TEXT.c_str(), path.c_str(), 1, 10, 4), 1) << qr_last_error();
    EXPECT_EQ(std::string(qr_decode_from_file(path.c_str())), TEXT);
    int len = 0;
    // The length comes back through len because PNG data contains zero bytes and cannot be
    // measured as a string.
    unsigned char *png = qr_encode_to_memory(TEXT.c_str(), 1, 10, 4, &len);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::string(qr_decode_from_memory(png, len)), TEXT);
    const Image img = vqr_test::load_image(png, size_t(len));
    // The encoder's buffer is handed back through qr_free_buffer once both the decoder and the
    // image loader are done with it; the checks below use img alone.
    qr_free_buffer(png);
    // A second, independent reader guards against an encoder and a decoder that agree only with
    // each other.
    EXPECT_TRUE(vqr_test::zbar_reads(img, TEXT));
    EXPECT_EQ(std::string(from_memory(png_of(swapped(img)))), TEXT);
}

TEST(RoundTrip, EveryFormatAndLevel) {
    // Four levels times four formats give 16 round trips. At 3 pixels per module they are also
    // harder to read than the 10-pixel images above, above all for lossy JPEG.
    for (int ecc = 0; ecc < 4; ++ecc) {
        for (const char *format : {"png", "bmp", "tga", "jpg"}) {
            const std::string bytes = encoded_as(format, plain_symbol(TEXT, 3, 4, ecc));
            EXPECT_EQ(std::string(from_memory(bytes)), TEXT) << format << " ecc " << ecc;
        }
    }
}

TEST(RoundTrip, RawBytesWithoutConversion) {
    // Latin-1 and UTF-8 payloads come back byte for byte.
    for (const std::string text : {std::string("caf\xc3\xa9 \xe2\x82\xac 10"), std::string("line\r\nfeed\x1d")}) {
        // The payloads hold multi-byte characters, a line break and a control byte, and any
        // re-encoding or newline translation would break the equality. A zero byte could not be
        // tested this way, as the result is a C string.
        EXPECT_EQ(std::string(from_memory(png_of(plain_symbol(text, 4, 4)))), text);
    }
}

TEST(RoundTrip, TransparentBackgroundReadsAsLight) {
    Image img = plain_symbol(TEXT, 4, 4);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        // The dark pixels stay opaque. Composited over white, a light pixel of value 255 with
        // alpha 0 becomes 254, so the contrast is almost unchanged.
        if (img.rgba[i] == 255) img.rgba[i + 3] = 0;  // light pixels fully transparent
    }
    // Goes through PNG because the alpha channel has to survive the encoding; JPEG would drop it.
    EXPECT_EQ(std::string(from_memory(png_of(img))), TEXT);
}

}  // namespace
