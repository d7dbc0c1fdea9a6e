// Library state, last-error text, style setters and presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "qrcode_internal.h"
#include "test_support.h"

namespace {

// The expected channels are plain ints, so a test names the value that ends up stored, such as 255
// after an input of 300, and not the raw input.
bool same_rgb(const qr_rgb &a, int r, int g, int b) { return a.r == r && a.g == g && a.b == b; }

// A fixture that leaves the library uninitialised with the default style, as
// most hosts find it after qr_cleanup.
class Core : public ::testing::Test {
  protected:
    // qr_cleanup puts the default style back and leaves g_initialized at 0, so no test inherits
    // another's style. It does not touch the last-error text, so a test that expects an empty
    // message has to call qr_init first.
    void SetUp() override { qr_cleanup(); }
    void TearDown() override { qr_cleanup(); }
};

}  // namespace

// Must run before anything else writes the state; gtest runs tests of one
// program in declaration order.
TEST(LoadState, LastErrorAndStyleAtLoad) {
    // The text at load differs from the empty string that qr_init leaves, so a host can see "no
    // error" only before anything has written a message.
    EXPECT_STREQ(qr_last_error(), "no error");
    // memset rather than an initialiser list, because memcmp also compares padding bytes. The
    // loaded style is all zeros and not yet the default one: background_alpha, for instance, is 0
    // here and 255 after a reset.
    qr_style zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&g_style, &zero, sizeof zero), 0);
    EXPECT_EQ(g_initialized, 0);
}

TEST_F(Core, InitEmptiesErrorAndReturnsOne) {
    // Puts a message in place first, so that the empty text below proves qr_init cleared it.
    qr_set_error("boom");
    EXPECT_EQ(qr_init(), 1);
    EXPECT_STREQ(qr_last_error(), "");
    EXPECT_EQ(g_initialized, 1);
    // The returned pointer is the global buffer itself, so a text held by a caller changes with
    // the next error. Copy it to keep it.
    EXPECT_EQ(qr_last_error(), g_last_error);
}

TEST_F(Core, SetErrorCopiesVerbatimAndCuts) {
    // The percent sequences must come back untouched. If the message were ever used as a format
    // string, %s and %n would reach for arguments that do not exist.
    qr_set_error("100% done %s %n");
    EXPECT_STREQ(qr_last_error(), "100% done %s %n");
    // A null message is replaced by a fixed text, so qr_last_error still yields a readable string.
    qr_set_error(nullptr);
    EXPECT_STREQ(qr_last_error(), "unknown error");
    // The marker at index 510 is the last character that fits: 600 characters are cut to 511 and
    // the terminator takes index 511. A cut one character shorter would lose the 'y'.
    std::string long_msg(600, 'x');
    long_msg[510] = 'y';
    qr_set_error(long_msg.c_str());
    EXPECT_EQ(std::strlen(qr_last_error()), 511u);
    EXPECT_EQ(qr_last_error()[510], 'y');
}

TEST_F(Core, FailureMessageSurvivesSuccessAndCleanup) {
    qr_init();
    EXPECT_EQ(qr_apply_preset("nope"), -1);
    // Copied into a std::string because the pointer leads to the shared buffer; comparing that
    // buffer with itself later would prove nothing.
    const std::string msg = qr_last_error();
    // Neither a successful preset nor a successful version query clears the old message. The
    // return value therefore decides whether a call failed, and the text matters only after a
    // failure.
    EXPECT_EQ(qr_apply_preset("dots"), 1);
    EXPECT_EQ(qr_get_version("HELLO", 0), 1);
    EXPECT_EQ(msg, qr_last_error());
    qr_cleanup();
    EXPECT_EQ(msg, qr_last_error());
}

TEST_F(Core, DefaultStyleKeepsGradientStopsAndLogoTail) {
    qr_init();
    // Type 1 makes the fill radial, so the solid kind seen after the reset must come from the
    // reset. The stops and the angle get distinct values to show that they survive it.
    qr_set_dot_gradient(1, 1, 2, 3, 4, 5, 6, 33.0f);
    // Written straight into the field, bypassing qr_set_logo, to leave the known bytes 'a', 'b', 0
    // for the tail check below.
    std::snprintf(g_style.logo_path, sizeof g_style.logo_path, "ab");
    // The reset writes kind and colour but not stops or angle, and it leaves g_initialized alone.
    // Two styles that were both reset can therefore still differ byte for byte.
    qr_reset_style();
    EXPECT_EQ(g_initialized, 1);
    EXPECT_EQ(g_style.dot_fill.kind, QR_FILL_SOLID);
    EXPECT_TRUE(same_rgb(g_style.dot_fill.color, 0, 0, 0));
    EXPECT_TRUE(same_rgb(g_style.dot_fill.start, 1, 2, 3));
    EXPECT_TRUE(same_rgb(g_style.dot_fill.end, 4, 5, 6));
    EXPECT_FLOAT_EQ(g_style.dot_fill.angle, 33.0f);
    EXPECT_EQ(g_style.logo_path[0], 0);
    EXPECT_EQ(g_style.logo_path[1], 'b');  // only the first byte is cleared
    EXPECT_TRUE(same_rgb(g_style.background_fill.color, 255, 255, 255));
    EXPECT_EQ(g_style.background_alpha, 255);
}

TEST_F(Core, UninitialisedSettersDoNotAccumulate) {
    // Without qr_init each setter here first restores the default style and then applies its own
    // change. The red dots are lost as soon as the background setter runs, and only the blue
    // background remains.
    qr_set_dot_color(255, 0, 0);
    qr_set_background_color(0, 0, 255, 255);
    EXPECT_TRUE(same_rgb(g_style.dot_fill.color, 0, 0, 0));
    EXPECT_TRUE(same_rgb(g_style.background_fill.color, 0, 0, 255));
    EXPECT_EQ(g_initialized, 0);

    // The version query resets the style as well, although it takes only a text and a level: the
    // colour 1,2,3 is gone afterwards.
    qr_set_dot_color(1, 2, 3);
    qr_get_version("HELLO", 1);
    EXPECT_TRUE(same_rgb(g_style.dot_fill.color, 0, 0, 0));

    // After qr_init the same two calls add up, because the setters no longer reset first.
    qr_init();
    qr_set_dot_color(255, 0, 0);
    qr_set_background_color(0, 0, 255, 255);
    EXPECT_TRUE(same_rgb(g_style.dot_fill.color, 255, 0, 0));
    EXPECT_TRUE(same_rgb(g_style.background_fill.color, 0, 0, 255));

    // Cleanup restores the black dots at once and also brings back the resetting behaviour, so dot
    // style 3 is lost when the corner dot style is set.
    qr_cleanup();
    EXPECT_TRUE(same_rgb(g_style.dot_fill.color, 0, 0, 0));
    qr_set_dot_style(3);
    qr_set_corner_dot_style(1);
    EXPECT_EQ(g_style.dot_style, 0);
    EXPECT_EQ(g_style.corner_dot_style, 1);
}

// Out-of-range codes go to the nearest end of the range instead of being refused: 0 to 5 for dots
// and corner squares, 0 to 2 for corner dots. An input of 5 thus stays 5 for the first two but
// becomes 2 for the third.
TEST_F(Core, StyleCodesAreClamped) {
    qr_init();
    struct Case {
        void (*set)(int);
        // Points into the global g_style, so the loop reads the stored value right after the
        // setter has run.
        int32_t *field;
        int in, want;
    } cases[] = {
        {qr_set_dot_style, &g_style.dot_style, -3, 0},
        {qr_set_dot_style, &g_style.dot_style, 9, 5},
        {qr_set_dot_style, &g_style.dot_style, 4, 4},
        {qr_set_corner_square_style, &g_style.corner_square_style, 6, 5},
        {qr_set_corner_square_style, &g_style.corner_square_style, -1, 0},
        {qr_set_corner_dot_style, &g_style.corner_dot_style, 5, 2},
        {qr_set_corner_dot_style, &g_style.corner_dot_style, 1, 1},
    };
    for (const Case &c : cases) {
        c.set(c.in);
        EXPECT_EQ(*c.field, c.want) << "input " << c.in;
    }
}

TEST_F(Core, ColourAndGradientSetters) {
    qr_init();
    // The three foreground fills share one contract and run through the same steps. The background
    // has its own test because its colour setter also takes an alpha.
    struct Target {
        void (*color)(int, int, int);
        void (*gradient)(int, int, int, int, int, int, int, float);
        qr_fill *fill;
    } targets[] = {
        {qr_set_dot_color, qr_set_dot_gradient, &g_style.dot_fill},
        {qr_set_corner_square_color, qr_set_corner_square_gradient, &g_style.corner_square_fill},
        {qr_set_corner_dot_color, qr_set_corner_dot_gradient, &g_style.corner_dot_fill},
    };
    for (const Target &t : targets) {
        // One channel above the range, one below and one inside it: 300 becomes 255, -1 becomes 0
        // and 128 is kept.
        t.color(300, -1, 128);
        EXPECT_EQ(t.fill->kind, QR_FILL_SOLID);
        EXPECT_TRUE(same_rgb(t.fill->color, 255, 0, 128));
        // Only type 1 selects a radial gradient. The type is not clamped, so 2 gives linear just
        // like 0 and -1.
        for (int type : {0, 2, -1}) {
            t.gradient(type, -5, 10, 999, 1, 2, 3, 45.0f);
            EXPECT_EQ(t.fill->kind, QR_FILL_LINEAR) << type;
        }
        EXPECT_TRUE(same_rgb(t.fill->start, 0, 10, 255));
        EXPECT_TRUE(same_rgb(t.fill->end, 1, 2, 3));
        EXPECT_TRUE(same_rgb(t.fill->color, 255, 0, 128));  // colour kept
        // A fill holds a solid colour and gradient stops side by side, and kind says which
        // applies. Switching kind leaves the other part as it was, as the checks around this call
        // show in both directions.
        t.gradient(1, 9, 9, 9, 8, 8, 8, 400.0f);
        EXPECT_EQ(t.fill->kind, QR_FILL_RADIAL);
        EXPECT_FLOAT_EQ(t.fill->angle, 400.0f);  // stored, not normalised
        t.color(7, 7, 7);
        EXPECT_EQ(t.fill->kind, QR_FILL_SOLID);
        EXPECT_TRUE(same_rgb(t.fill->start, 9, 9, 9));  // stops kept
    }
}

TEST_F(Core, BackgroundSetters) {
    qr_init();
    qr_set_background_color(10, 20, 30, 0);
    EXPECT_EQ(g_style.background_alpha, 0);
    // Alpha is clamped like a colour channel, while 0 above is a valid value and stays 0.
    qr_set_background_color(10, 20, 30, 999);
    EXPECT_EQ(g_style.background_alpha, 255);
    // Sets a half-transparent background first, so that the 255 after the gradient call shows the
    // gradient setter forcing full opacity. It takes no alpha of its own.
    qr_set_background_color(10, 20, 30, 128);
    qr_set_background_gradient(1, 0, 0, 0, 255, 255, 255, 0.0f);
    EXPECT_EQ(g_style.background_alpha, 255);
    EXPECT_EQ(g_style.background_fill.kind, QR_FILL_RADIAL);
    EXPECT_TRUE(same_rgb(g_style.background_fill.color, 10, 20, 30));
}

// The ratio is capped at 0.5 and a negative padding becomes 0. A null path, or a ratio that is
// zero, negative or NaN, clears path, ratio and padding together. An empty path is different: it
// is stored as given, with its ratio and padding kept. NaN needs its own row because every ordered
// comparison with it is false, so a plain "<= 0" test would let it through.
TEST_F(Core, LogoSetter) {
    qr_init();
    struct Case {
        const char *path;
        float ratio;
        int padding;
        const char *want_path;
        float want_ratio;
        int want_padding;
    } cases[] = {
        {"logo.png", 0.8f, 4, "logo.png", 0.5f, 4},
        {"logo.png", 0.3f, -2, "logo.png", 0.3f, 0},
        {"logo.png", 0.0f, 4, "", 0.0f, 0},
        {"logo.png", -1.0f, 4, "", 0.0f, 0},
        {nullptr, 0.3f, 4, "", 0.0f, 0},
        {"", 0.3f, 4, "", 0.3f, 4},
        {"logo.png", NAN, 4, "", 0.0f, 0},  // a NaN size clears, like 0
    };
    for (const Case &c : cases) {
        // Installs a logo before each row, so a row that expects cleared fields cannot pass just
        // because they were empty already.
        qr_set_logo("previous.png", 0.2f, 1);
        qr_set_logo(c.path, c.ratio, c.padding);
        EXPECT_STREQ(g_style.logo_path, c.want_path) << (c.path ? c.path : "NULL");
        EXPECT_FLOAT_EQ(g_style.logo_ratio, c.want_ratio);
        EXPECT_EQ(g_style.logo_padding, c.want_padding);
    }
    // The path is cut without an error: of 2000 characters the first 1023 are kept, with a
    // terminator after them.
    std::string long_path(2000, 'p');
    qr_set_logo(long_path.c_str(), 0.2f, 0);
    EXPECT_EQ(std::string(g_style.logo_path), long_path.substr(0, 1023));
}

// ---------------------------------------------------------------- presets
TEST_F(Core, PresetTable) {
    qr_init();
    // dot, ring and centre are the expected style codes. dot_kind and dot_color are checked for
    // the corner squares too, since each preset fills dots and squares alike. The two gradient
    // presets leave the unused solid colour black.
    struct Case {
        const char *name;
        int dot, ring, centre;
        int dot_kind;
        qr_rgb dot_color, centre_color, bg;
    } cases[] = {
        {"modern", 1, 2, 1, QR_FILL_SOLID, {26, 54, 93}, {26, 54, 93}, {247, 249, 252}},
        {"dots", 2, 1, 1, QR_FILL_SOLID, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}},
        {"elegant", 4, 3, 1, QR_FILL_LINEAR, {0, 0, 0}, {139, 92, 246}, {245, 240, 250}},
        {"neon", 5, 2, 1, QR_FILL_LINEAR, {0, 0, 0}, {0, 255, 229}, {15, 15, 35}},
        {"corporate", 0, 0, 0, QR_FILL_SOLID, {30, 58, 95}, {30, 58, 95}, {255, 255, 255}},
        {"minimal", 1, 2, 2, QR_FILL_SOLID, {74, 74, 74}, {74, 74, 74}, {255, 255, 255}},
    };
    for (const Case &c : cases) {
        // Leaves a logo and a radial background behind, so each preset has something to undo. The
        // stops 1,1,1 serve the last check in the loop.
        qr_set_logo("logo.png", 0.3f, 2);
        qr_set_background_gradient(1, 1, 1, 1, 2, 2, 2, 0.0f);
        ASSERT_EQ(qr_apply_preset(c.name), 1) << c.name;
        EXPECT_EQ(g_style.dot_style, c.dot) << c.name;
        EXPECT_EQ(g_style.corner_square_style, c.ring) << c.name;
        EXPECT_EQ(g_style.corner_dot_style, c.centre) << c.name;
        EXPECT_EQ(g_style.dot_fill.kind, c.dot_kind) << c.name;
        EXPECT_EQ(g_style.corner_square_fill.kind, c.dot_kind) << c.name;
        EXPECT_TRUE(same_rgb(g_style.dot_fill.color, c.dot_color.r, c.dot_color.g, c.dot_color.b));
        EXPECT_TRUE(same_rgb(g_style.corner_square_fill.color, c.dot_color.r, c.dot_color.g,
                             c.dot_color.b))
            << c.name;
        EXPECT_EQ(g_style.corner_dot_fill.kind, QR_FILL_SOLID);
        EXPECT_TRUE(same_rgb(g_style.corner_dot_fill.color, c.centre_color.r, c.centre_color.g,
                             c.centre_color.b))
            << c.name;
        EXPECT_EQ(g_style.background_fill.kind, QR_FILL_SOLID);
        EXPECT_TRUE(same_rgb(g_style.background_fill.color, c.bg.r, c.bg.g, c.bg.b)) << c.name;
        EXPECT_EQ(g_style.background_alpha, 255);
        // Applying a preset removes the logo, so a host that wants both must call qr_set_logo
        // after qr_apply_preset.
        EXPECT_EQ(g_style.logo_path[0], 0);
        EXPECT_EQ(g_style.logo_ratio, 0.0f);
        EXPECT_EQ(g_style.logo_padding, 0);
        // Solid fills keep their old stops.
        EXPECT_TRUE(same_rgb(g_style.background_fill.start, 1, 1, 1));
    }
    ASSERT_EQ(qr_apply_preset("elegant"), 1);
    EXPECT_FLOAT_EQ(g_style.dot_fill.angle, 135.0f);
    EXPECT_TRUE(same_rgb(g_style.dot_fill.start, 74, 14, 78));
    EXPECT_FLOAT_EQ(g_style.corner_square_fill.angle, 135.0f);
    EXPECT_TRUE(same_rgb(g_style.corner_square_fill.start, 74, 14, 78));
    EXPECT_TRUE(same_rgb(g_style.corner_square_fill.end, 139, 92, 246));
    ASSERT_EQ(qr_apply_preset("neon"), 1);
    // Applying the same preset twice must give the same bytes. memcmp covers the whole struct,
    // including stops that a solid fill does not use.
    qr_style once = g_style;
    ASSERT_EQ(qr_apply_preset("neon"), 1);
    EXPECT_EQ(std::memcmp(&once, &g_style, sizeof once), 0);
    EXPECT_FLOAT_EQ(g_style.dot_fill.angle, 45.0f);
    EXPECT_TRUE(same_rgb(g_style.dot_fill.start, 0, 240, 255));
    EXPECT_TRUE(same_rgb(g_style.dot_fill.end, 255, 0, 255));
    EXPECT_FLOAT_EQ(g_style.corner_square_fill.angle, 45.0f);
    EXPECT_TRUE(same_rgb(g_style.corner_square_fill.start, 0, 240, 255));
    EXPECT_TRUE(same_rgb(g_style.corner_square_fill.end, 255, 0, 255));
}

// A preset is what the next encode draws: the background corner pixel and the
// centre of the top-left finder take the preset's colours.
TEST_F(Core, PresetReachesThePixels) {
    qr_init();
    struct Case {
        const char *name;
        qr_rgb background, centre;
    } cases[] = {
        {"modern", {247, 249, 252}, {26, 54, 93}},
        {"elegant", {245, 240, 250}, {139, 92, 246}},
        {"neon", {15, 15, 35}, {0, 255, 229}},
        {"corporate", {255, 255, 255}, {30, 58, 95}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(qr_apply_preset(c.name), 1);
        int len = 0;
        // "HELLO" fits version 1, which has 21 modules a side. With 4 quiet modules on both sides
        // that is 29 modules, and at 10 pixels each the 290 pixels expected below.
        unsigned char *png = qr_encode_to_memory("HELLO", 0, 10, 4, &len);
        ASSERT_NE(png, nullptr);
        vqr_test::Image img = vqr_test::load_image(png, size_t(len));
        qr_free_buffer(png);
        ASSERT_EQ(img.width, 290);
        // The corner pixel lies in the quiet zone, so no module can cover it.
        const unsigned char *bg = img.px(0, 0);
        EXPECT_TRUE(bg[0] == c.background.r && bg[1] == c.background.g && bg[2] == c.background.b &&
                    bg[3] == 255)
            << c.name;
        // The quiet zone takes 40 pixels, and the finder is 7 modules or 70 pixels wide, so its
        // middle is 35 further on, at 75 in both directions.
        const unsigned char *centre = img.px(40 + 35, 40 + 35);  // middle of the 3x3 centre
        EXPECT_TRUE(centre[0] == c.centre.r && centre[1] == c.centre.g && centre[2] == c.centre.b &&
                    centre[3] == 255)
            << c.name << " " << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]);
    }
}

TEST_F(Core, PresetFailures) {
    qr_init();
    const char *unknown = "qr_apply_preset: unknown preset (modern/dots/elegant/neon/corporate/minimal)";
    // Names must match exactly: other case, a trailing space, a mere prefix and the empty string
    // all fail.
    for (const char *name : {"Modern", "dots ", "", "mod", "NEON"}) {
        // Style 3 is used by no preset in the table above, so finding it afterwards shows that a
        // refused name changed nothing.
        qr_set_dot_style(3);
        EXPECT_EQ(qr_apply_preset(name), -1) << name;
        EXPECT_STREQ(qr_last_error(), unknown);
        EXPECT_EQ(g_style.dot_style, 3);  // unchanged
    }
    EXPECT_EQ(qr_apply_preset(nullptr), -1);
    EXPECT_STREQ(qr_last_error(), "qr_apply_preset: NULL preset_name");

    // Before init even a failing call resets the style first.
    qr_cleanup();
    // Cleanup has already restored the defaults, which would hide a reset. Zeroing the style makes
    // the 255 and the white below proof that the failing call itself reset it.
    std::memset(&g_style, 0, sizeof g_style);
    EXPECT_EQ(qr_apply_preset(nullptr), -1);
    EXPECT_EQ(g_style.background_alpha, 255);
    EXPECT_TRUE(same_rgb(g_style.background_fill.color, 255, 255, 255));
}
