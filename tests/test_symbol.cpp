// The fast mask choice gives qrcodegen's symbols byte for byte: random texts
// in every mode, at every version and level, with and without a boost, and
// segment lists with an ECI designator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "qrcode_symbol.h"

namespace {

const qrcodegen_Ecc LEVELS[4] = {qrcodegen_Ecc_LOW, qrcodegen_Ecc_MEDIUM, qrcodegen_Ecc_QUARTILE,
                                 qrcodegen_Ecc_HIGH};

std::string random_text(std::mt19937 &rng, size_t len) {
    static const char ALNUM[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    std::string s(len, '0');
    switch (rng() % 4) {
    case 0:  // numeric mode
        for (char &c : s) c = char('0' + rng() % 10);
        break;
    case 1:  // alphanumeric mode
        for (char &c : s) c = ALNUM[rng() % 45];
        break;
    case 2:  // bytes: any value but NUL
        for (char &c : s) c = char(1 + rng() % 255);
        break;
    default:  // printable text, the usual case
        for (char &c : s) c = char(' ' + rng() % 95);
    }
    return s;
}

struct outcome {
    bool ok;
    uint8_t qrcode[qrcodegen_BUFFER_LEN_MAX];
};

void expect_same(const std::string &text, int level, int min_version, bool boost) {
    uint8_t temp_a[qrcodegen_BUFFER_LEN_MAX], temp_b[qrcodegen_BUFFER_LEN_MAX];
    static outcome want, got;
    std::memset(want.qrcode, 0xa5, sizeof want.qrcode);
    std::memset(got.qrcode, 0xa5, sizeof got.qrcode);
    want.ok = qrcodegen_encodeText(text.c_str(), temp_a, want.qrcode, LEVELS[level], min_version,
                                   qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, boost);
    got.ok = qr_encode_text_fast(text.c_str(), temp_b, got.qrcode, LEVELS[level], min_version,
                                 qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, boost);
    ASSERT_EQ(got.ok, want.ok) << "length " << text.size() << " level " << level;
    ASSERT_EQ(got.qrcode[0], want.qrcode[0]);
    if (!want.ok) return;
    const int version = (qrcodegen_getSize(want.qrcode) - 17) / 4;
    ASSERT_EQ(std::memcmp(got.qrcode, want.qrcode, size_t(qrcodegen_BUFFER_LEN_FOR_VERSION(version))),
              0)
        << "length " << text.size() << " level " << level << " version " << version
        << " boost " << boost;
}

TEST(FastMask, RandomTextsGiveQrcodegensSymbols) {
    std::mt19937 rng(20261224);
    // Lengths spread evenly on a log scale, so small versions, where most
    // texts land, get most cases, and every version still gets some.
    for (int i = 0; i < 2000; i++) {
        const size_t len = size_t(std::exp(std::uniform_real_distribution<double>(0, 7.3)(rng)));
        const int level = int(rng() % 4);
        const int min_version = rng() % 8 == 0 ? 1 + int(rng() % 40) : 1;
        SCOPED_TRACE("case " + std::to_string(i));
        expect_same(random_text(rng, len), level, min_version, rng() % 3 == 0);
        if (HasFatalFailure()) return;
    }
}

TEST(FastMask, EveryVersionAndLevel) {
    std::mt19937 rng(7);
    for (int version = 1; version <= 40; version++)
        for (int level = 0; level < 4; level++) {
            SCOPED_TRACE("version " + std::to_string(version) + " level " + std::to_string(level));
            // The smallest version allowed is the one wanted.
            expect_same(random_text(rng, 5), level, version, false);
            if (HasFatalFailure()) return;
        }
}

TEST(FastMask, SegmentsFixedMasksAndFailures) {
    uint8_t buf_num[64], buf_alnum[64], buf_eci[8], buf_bytes[64];
    const char *digits = "0123456789012345678901234567890";
    const uint8_t bytes[] = {0xe5, 0x0b, 0xae, 0xec, 0x00, 0xff};
    qrcodegen_Segment segs[4] = {qrcodegen_makeEci(26, buf_eci),
                                 qrcodegen_makeNumeric(digits, buf_num),
                                 qrcodegen_makeAlphanumeric("HELLO WORLD $%", buf_alnum),
                                 qrcodegen_makeBytes(bytes, sizeof bytes, buf_bytes)};
    for (int mask = -1; mask <= 7; mask++)
        for (int level = 0; level < 4; level++)
            for (bool boost : {false, true}) {
                uint8_t ta[qrcodegen_BUFFER_LEN_MAX], tb[qrcodegen_BUFFER_LEN_MAX];
                uint8_t a[qrcodegen_BUFFER_LEN_MAX] = {}, b[qrcodegen_BUFFER_LEN_MAX] = {};
                const bool ok_a = qrcodegen_encodeSegmentsAdvanced(
                    segs, 4, LEVELS[level], 1, 40, qrcodegen_Mask(mask), boost, ta, a);
                const bool ok_b = qr_encode_segments_fast(segs, 4, LEVELS[level], 1, 40, mask,
                                                          boost, tb, b);
                ASSERT_TRUE(ok_a);
                ASSERT_EQ(ok_b, ok_a);
                EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "mask " << mask << " level " << level;
            }
    // Too long for the versions allowed: both refuse and leave size 0.
    uint8_t ta[qrcodegen_BUFFER_LEN_MAX], tb[qrcodegen_BUFFER_LEN_MAX];
    uint8_t a[qrcodegen_BUFFER_LEN_MAX], b[qrcodegen_BUFFER_LEN_MAX];
    EXPECT_FALSE(qrcodegen_encodeSegmentsAdvanced(segs, 4, qrcodegen_Ecc_HIGH, 1, 1,
                                                  qrcodegen_Mask_AUTO, false, ta, a));
    EXPECT_FALSE(qr_encode_segments_fast(segs, 4, qrcodegen_Ecc_HIGH, 1, 1, -1, false, tb, b));
    EXPECT_EQ(a[0], b[0]);
    const std::string huge(7090, '1');
    EXPECT_FALSE(qr_encode_text_fast(huge.c_str(), tb, b, qrcodegen_Ecc_LOW, 1, 40, -1, false));
    EXPECT_EQ(b[0], 0);
}

// The score itself on small hand-made matrices: an all-light 21 x 21 matrix
// has runs of 21 in every line (N1: 3 + 16 per line), 400 blocks (N2) and a
// balance 50 percentage points off (N4: k = 9).
TEST(FastMask, PenaltyOfPlainMatrices) {
    uint8_t m[21 * 21] = {};
    const long lines = 42 * (3 + 16);
    EXPECT_EQ(qr_symbol_penalty(m, 21), lines + 400 * 3 + 9 * 10);
    std::memset(m, 1, sizeof m);
    EXPECT_EQ(qr_symbol_penalty(m, 21), lines + 400 * 3 + 9 * 10);
}

}  // namespace
