// Module matrix over qrcodegen and the version query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qrcodegen/qrcodegen.h>

#include "qrcode_internal.h"

namespace {

// Compares the module matrix cell by cell with the symbol qrcodegen builds for the same text and
// level, and checks the version query against known capacities. Logo and last-error settings are
// made through calls that take no handle and outlast the call, so each test is bracketed by
// qr_init and qr_cleanup. The buffer starts as 0xAB and the size as -7, values no successful
// encode leaves behind, so a test can tell what a call did not write.
class Matrix : public ::testing::Test {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
    std::vector<unsigned char> modules = std::vector<unsigned char>(QR_MATRIX_BYTES, 0xAB);
    int size = -7;
};

// The matrix qrcodegen gives for text at an explicit level.
std::vector<unsigned char> reference(const char *text, qrcodegen_Ecc level, int *n) {
    // qrcodegen needs two separate buffers, one as scratch space and one for the finished symbol,
    // both sized here for version 40.
    std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX), qr(qrcodegen_BUFFER_LEN_MAX);
    // The last argument turns off level boosting. With it on, qrcodegen would raise the level
    // whenever the version has room, and the comparison would no longer be at the requested level.
    EXPECT_TRUE(qrcodegen_encodeText(text, temp.data(), qr.data(), level, 1, 40,
                                     qrcodegen_Mask_AUTO, false));
    *n = qrcodegen_getSize(qr.data());
    std::vector<unsigned char> m(size_t(*n) * *n);
    for (int y = 0; y < *n; y++)
        for (int x = 0; x < *n; x++) m[size_t(y) * *n + x] = qrcodegen_getModule(qr.data(), x, y);
    return m;
}

// Compares just the first n*n bytes, since got is the full-size buffer with a sentinel tail. want
// must hold at least n*n bytes, or memcmp reads past its end.
bool matches(const std::vector<unsigned char> &got, int n, const std::vector<unsigned char> &want) {
    return std::memcmp(got.data(), want.data(), size_t(n) * n) == 0;
}

}  // namespace

TEST_F(Matrix, HelloAtLevelL) {
    ASSERT_EQ(qr_encode_matrix("HELLO", 0, modules.data(), &size), 1);
    EXPECT_EQ(size, 21);
    int n = 0;
    EXPECT_TRUE(matches(modules, size, reference("HELLO", qrcodegen_Ecc_LOW, &n)));
    EXPECT_EQ(modules[size_t(size) * size], 0xAB);  // nothing past n*n written
    for (size_t i = 0; i < size_t(size) * size; i++) ASSERT_LE(modules[i], 1);
    EXPECT_EQ(qr_get_version("HELLO", 0), 1);
}

TEST_F(Matrix, FinderPatternsInThreeCorners) {
    ASSERT_EQ(qr_encode_matrix("https://example.com/finder", 1, modules.data(), &size), 1);
    const int n = size;
    // A finder is dark on its border and 3x3 core, light on the ring between.
    auto finder_at = [&](int ox, int oy) {
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 7; x++) {
                // Cell (1,1) is neither border nor core, so it must be light; (2,2) is core and
                // must be dark.
                const bool border = x == 0 || y == 0 || x == 6 || y == 6;
                const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                if (modules[size_t(oy + y) * n + ox + x] != ((border || core) ? 1 : 0)) return false;
            }
        return true;
    };
    EXPECT_TRUE(finder_at(0, 0));
    EXPECT_TRUE(finder_at(n - 7, 0));
    EXPECT_TRUE(finder_at(0, n - 7));
    // The fourth corner has no finder, which also shows that the lambda can fail.
    EXPECT_FALSE(finder_at(n - 7, n - 7));
}

TEST_F(Matrix, LevelMapping) {
    const std::string text = "Level mapping check 0123456789";
    // Without a logo, values outside 0..3 mean Medium. With one, everything below 3 becomes High,
    // -1 included, but 4 still ends up as Medium.
    struct Case {
        bool logo;
        int ecc;
        qrcodegen_Ecc want;
    } cases[] = {
        {false, 0, qrcodegen_Ecc_LOW},      {false, 1, qrcodegen_Ecc_MEDIUM},
        {false, 2, qrcodegen_Ecc_QUARTILE}, {false, 3, qrcodegen_Ecc_HIGH},
        {false, 7, qrcodegen_Ecc_MEDIUM},   {false, -1, qrcodegen_Ecc_MEDIUM},
        {true, 0, qrcodegen_Ecc_HIGH},      {true, 1, qrcodegen_Ecc_HIGH},
        {true, 2, qrcodegen_Ecc_HIGH},      {true, 3, qrcodegen_Ecc_HIGH},
        {true, 4, qrcodegen_Ecc_MEDIUM},    {true, -1, qrcodegen_Ecc_HIGH},
    };
    for (const Case &c : cases) {
        qr_set_logo(c.logo ? "logo.png" : nullptr, 0.3f, 0);
        ASSERT_EQ(qr_encode_matrix(text.c_str(), c.ecc, modules.data(), &size), 1);
        int n = 0;
        auto want = reference(text.c_str(), c.want, &n);
        // Must stop the test on a mismatch, because matches reads size*size bytes from want.
        ASSERT_EQ(size, n);
        EXPECT_TRUE(matches(modules, size, want)) << "logo " << c.logo << " ecc " << c.ecc;
    }
}

TEST_F(Matrix, VersionQueryIgnoresLogo) {
    const std::string text(60, 'a');
    qr_set_logo("logo.png", 0.3f, 0);
    const int v = qr_get_version(text.c_str(), 0);
    ASSERT_EQ(qr_encode_matrix(text.c_str(), 0, modules.data(), &size), 1);
    // A symbol is 17 + 4 * version modules wide. Sixty bytes need version 4 at Low but version 7
    // (45 modules) at the High level the logo brings.
    EXPECT_LT(v, (size - 17) / 4);
    qr_set_logo(nullptr, 0, 0);
    EXPECT_EQ(qr_get_version(text.c_str(), 3), (size - 17) / 4);
    EXPECT_EQ(qr_get_version(text.c_str(), 9), qr_get_version(text.c_str(), 1));
}

TEST_F(Matrix, Failures) {
    qr_set_error("before");
    const std::string too_long(3000, 'a');
    struct Case {
        const char *text;
        bool null_modules, null_size;
        const char *msg;
    } cases[] = {
        {nullptr, false, false, "qr_encode_matrix: NULL argument"},
        {"HELLO", true, false, "qr_encode_matrix: NULL argument"},
        {"HELLO", false, true, "qr_encode_matrix: NULL argument"},
        {"", false, false, "qr_encode_matrix: empty text"},
        {too_long.c_str(), false, false,
         "qr_encode: text too long to fit in any QR version (max 40)"},
    };
    for (const Case &c : cases) {
        // Reset for each row, so a write by one failing call cannot be hidden by the row before.
        size = -7;
        modules[0] = 0xAB;
        EXPECT_EQ(qr_encode_matrix(c.text, 0, c.null_modules ? nullptr : modules.data(),
                                   c.null_size ? nullptr : &size),
                  -1);
        EXPECT_STREQ(qr_last_error(), c.msg);
        EXPECT_EQ(size, -7);
        EXPECT_EQ(modules[0], 0xAB);
    }
    // The query never writes the last-error text.
    qr_set_error("kept");
    for (int ecc = 0; ecc < 4; ecc++) EXPECT_EQ(qr_get_version(too_long.c_str(), ecc), 0);
    EXPECT_EQ(qr_get_version(nullptr, 0), 0);
    // The query accepts empty text as version 1, although qr_encode_matrix refuses it.
    EXPECT_EQ(qr_get_version("", 0), 1);
    EXPECT_STREQ(qr_last_error(), "kept");
}

TEST_F(Matrix, LargestSymbol) {
    // 2953 bytes is the byte-mode capacity of version 40 at level L.
    std::string text(2953, 'a');
    text[0] = '\x01';  // force byte mode
    ASSERT_EQ(qr_encode_matrix(text.c_str(), 0, modules.data(), &size), 1);
    EXPECT_EQ(size, 177);
    EXPECT_EQ(qr_get_version(text.c_str(), 0), 40);
}

// Pairs sit on both sides of a capacity limit. Version 1 at Low holds 152 data bits: 41 digits
// take 4 + 10 + 137 = 151, while 42 take 154 and move to version 2. Seventeen bytes give version 1
// at Low, 2 at Medium and 3 at High, so the 2 for levels 42 and -9 proves the fallback to Medium.
TEST_F(Matrix, VersionTable) {
    // Capacities of qrcodegen's mode choice: numeric, alphanumeric and byte.
    const std::string digits41(41, '7'), digits42(42, '7');
    const std::string alnum25(25, 'A'), alnum26(26, 'A');
    const std::string bytes17(17, 'a'), bytes18(18, 'a');
    const std::string bytes2953(2953, 'a'), bytes2954(2954, 'a');
    const std::string bytes1273(1273, 'a'), bytes1274(1274, 'a');
    struct Case {
        const std::string *text;
        int ecc;
        int want;
    } cases[] = {
        {&digits41, 0, 1},   {&digits42, 0, 2},    {&alnum25, 0, 1},     {&alnum26, 0, 2},
        {&bytes17, 0, 1},    {&bytes18, 0, 2},     {&bytes17, 3, 3},     {&bytes2953, 0, 40},
        {&bytes2954, 0, 0},  {&bytes1273, 3, 40},  {&bytes1274, 3, 0},   {&bytes17, 42, 2},
        {&bytes17, -9, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qr_get_version(c.text->c_str(), c.ecc), c.want)
            << c.text->size() << " bytes at ecc " << c.ecc;
}
