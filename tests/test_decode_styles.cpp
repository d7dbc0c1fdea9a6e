// Round trips: whatever the raster encoder draws, in every style and preset,
// reads back exactly, also light-on-dark, turned and shrunk.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

const std::string TEXT = "https://veltrana.example/qr?id=4711&styled=1";

enum class fill_kind { solid, gradient, logo };
const char *name_of(fill_kind f) {
    return f == fill_kind::solid ? "solid" : f == fill_kind::gradient ? "gradient" : "logo";
}

struct variant {
    const char *name;
    Image (*make)(const Image &);
};
const variant VARIANTS[] = {
    {"swapped", [](const Image &i) { return swapped(i); }},
    {"rot90", [](const Image &i) { return rotated(i, 1); }},
    {"rot180", [](const Image &i) { return rotated(i, 2); }},
    {"rot270", [](const Image &i) { return rotated(i, 3); }},
    {"halved", [](const Image &i) { return halved(i); }},
};

// The image as drawn and every variant of it read back with our decoder. At
// four pixels per module ZBar, the independent reader, must agree (it reads
// dark on light only, so a light-on-dark image is swapped for it; at two
// pixels per module it misses many styled shapes, and with a logo at ten it
// misses circle rings around square centres).
void expect_round_trips(const Image &img, const std::string &text, int module,
                        bool light_on_dark = false) {
    ASSERT_FALSE(img.rgba.empty()) << qr_last_error();
    EXPECT_EQ(decode(img), text) << "as drawn: " << qr_last_error();
    if (module == 4) {
        EXPECT_TRUE(vqr_test::zbar_reads(light_on_dark ? swapped(img) : img, text)) << "ZBar";
    }
    for (const variant &v : VARIANTS) {
        // Halving a two-pixel module leaves one pixel per module, below what
        // a styled (anti-aliased) shape can carry.
        if (module < 4 && std::string(v.name) == "halved") continue;
        EXPECT_EQ(decode(v.make(img)), text) << v.name << ": " << qr_last_error();
    }
}

class StyleRoundTrip : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(StyleRoundTrip, ReadsBackInEveryFillAndSize) {
    const auto [dot, ring, centre] = GetParam();
    vqr_test::TempDir dir;
    const std::string logo = dir.file("logo.png");
    write_logo(logo);
    for (fill_kind fill : {fill_kind::solid, fill_kind::gradient, fill_kind::logo}) {
        qr_init();
        qr_set_dot_style(dot);
        qr_set_corner_square_style(ring);
        qr_set_corner_dot_style(centre);
        if (fill == fill_kind::gradient) {
            qr_set_dot_gradient(1, 20, 20, 120, 120, 0, 90, 45.0f);
            qr_set_corner_square_gradient(2, 90, 0, 40, 10, 10, 10, 0.0f);
            qr_set_corner_dot_gradient(1, 0, 60, 0, 40, 0, 80, 90.0f);
        } else if (fill == fill_kind::logo) {
            qr_set_logo(logo.c_str(), 0.2f, 4);
        }
        for (int module : {2, 4, 10}) {
            SCOPED_TRACE(std::string(name_of(fill)) + " module " + std::to_string(module));
            expect_round_trips(encode_styled(TEXT, 1, module, 4), TEXT, module);
        }
    }
    qr_init();
}

INSTANTIATE_TEST_SUITE_P(
    AllStyles, StyleRoundTrip,
    ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 6), ::testing::Range(0, 3)),
    [](const auto &info) {
        return "dot" + std::to_string(std::get<0>(info.param)) + "_ring" +
               std::to_string(std::get<1>(info.param)) + "_centre" +
               std::to_string(std::get<2>(info.param));
    });

class PresetRoundTrip : public ::testing::TestWithParam<const char *> {};

TEST_P(PresetRoundTrip, ReadsBackInEverySize) {
    for (int module : {2, 4, 10}) {
        SCOPED_TRACE("module " + std::to_string(module));
        qr_init();
        ASSERT_EQ(qr_apply_preset(GetParam()), 1);
        expect_round_trips(encode_styled(TEXT, 1, module, 4), TEXT, module,
                           std::string(GetParam()) == "neon");
    }
    qr_init();
}

INSTANTIATE_TEST_SUITE_P(AllPresets, PresetRoundTrip,
                         ::testing::Values("modern", "dots", "elegant", "neon", "corporate",
                                           "minimal"),
                         [](const auto &info) { return std::string(info.param); });

// Longer texts give larger versions (alignment patterns, version blocks).
TEST(LargerVersions, ReadBackStyled) {
    const int versions_of[] = {7, 15, 25};
    for (int want : versions_of) {
        std::string text;
        while (qr_get_version(text.c_str(), 1) < want) text += "veltrana-0123456789-";
        SCOPED_TRACE("version " + std::to_string(qr_get_version(text.c_str(), 1)));
        qr_init();
        qr_set_dot_style(QR_DOT_ROUNDED);
        qr_set_corner_square_style(QR_CORNER_SQUARE_SQUARE);
        qr_set_corner_dot_style(QR_CORNER_DOT_CIRCLE);
        const Image img = encode_styled(text, 1, 4, 4);
        EXPECT_EQ(decode(img), text) << qr_last_error();
        EXPECT_EQ(decode(rotated(img, 1)), text) << qr_last_error();
    }
    qr_init();
}

}  // namespace
