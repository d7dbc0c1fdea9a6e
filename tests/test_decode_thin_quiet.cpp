// Symbols that fill their image: a quiet zone of two modules or less around a
// version-1 symbol makes the locator's averaging window as small as a
// finder's 3 x 3 middle, so the window can lie wholly inside it. Such a
// window has no contrast; its pixels must still read dark, or the middle gets
// a hole and no finder is found (vqr encode $'\xe5\x0b\xae\xec' -e H -s 7
// -m 2 --ring circle was not read back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

Image styled(const std::string &text, int ecc, int module, int margin, int ring) {
    qr_init();
    qr_set_corner_square_style(ring);
    Image img = encode_styled(text, ecc, module, margin);
    qr_init();
    return img;
}

int capstones_in(const Image &img) {
    const auto grey = grey_of(img);
    qr_capstone caps[QR_MAX_CAPSTONES];
    return qr_locate_capstones(grey.data(), img.width, img.height, caps, QR_MAX_CAPSTONES);
}

}  // namespace

TEST(ThinQuietZone, ReportedCircleRingReadsBack) {
    const std::string text = "\xe5\x0b\xae\xec";
    const Image img = styled(text, 3, 7, 2, QR_CORNER_SQUARE_CIRCLE);
    ASSERT_EQ(img.width, 175);
    EXPECT_EQ(capstones_in(img), 3);
    EXPECT_EQ(decode(img), text);
    // ZBar does not read this one (nor a third of the circle-ring family
    // below at any quiet zone); its square-ring twin it reads.
    const Image square = styled(text, 3, 7, 2, QR_CORNER_SQUARE_SQUARE);
    EXPECT_EQ(decode(square), text);
    EXPECT_TRUE(vqr_test::zbar_reads(square, text));
}

TEST(ThinQuietZone, CircleRingFamilyReadsBack) {
    const std::vector<std::string> texts = {"\xe5\x0b\xae\xec", "hello", "https://example.com/x?y=1",
                                            "WIFI:S:Home;T:WPA;P:s3cret;;"};
    for (int ring : {QR_CORNER_SQUARE_CIRCLE, QR_CORNER_SQUARE_ROUNDED, QR_CORNER_SQUARE_SQUARE}) {
        for (int margin = 0; margin <= 2; ++margin) {
            for (int module : {3, 7, 10}) {
                for (int ecc : {0, 3}) {
                    for (const std::string &text : texts) {
                        const Image img = styled(text, ecc, module, margin, ring);
                        ASSERT_FALSE(img.rgba.empty());
                        EXPECT_EQ(decode(img), text) << "ring " << ring << " margin " << margin
                                                     << " module " << module << " ecc " << ecc
                                                     << " text " << text;
                    }
                }
            }
        }
    }
}
