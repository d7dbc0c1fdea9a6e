// qr_make: the same pixels as the process-wide path for the same style, the
// options parser's refusals with their exact messages, the symbol controls,
// and many threads at once giving what each call gives alone.
#include <gtest/gtest.h>

#include <qrcodegen/qrcodegen.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qrcode_internal.h"
#include "test_support.h"
#include "veltrana_qrcode.h"

namespace {

using vqr_test::Image;

// What one qr_make call left behind, copied out of the library's buffers so that a test can
// compare it without freeing anything. `bytes` is filled when rc is 1; `err` holds the message
// buffer as text and stays empty when the call was made without one.
struct made {
    int rc = 0;
    std::string bytes;
    std::string err;
};

// Runs qr_make on poisoned outputs: `out` starts as address 1 and `len` as -7, so a refusal passes
// the checks below only if qr_make itself resets them to null and 0. The checks are EXPECT because
// gtest's ASSERT macros return without a value and cannot stand in a function returning `made`.
made make(const char *text, const char *options, int err_cap = 512) {
    made r;
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    int len = -7;
    // At least one element even for a cap of 0, so data() stays usable. The 0x7f fill holds no
    // terminator, so qr_make has to write one itself.
    std::vector<char> err(size_t(err_cap > 0 ? err_cap : 1), '\x7f');
    r.rc = qr_make(text, options, &out, &len, err_cap > 0 ? err.data() : nullptr, err_cap);
    if (r.rc == 1) {
        r.bytes.assign(reinterpret_cast<char *>(out), size_t(len));
        qr_free_buffer(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0);
    }
    // Read after success as well as after failure, so qr_make must leave a terminated string in
    // both cases; otherwise this copy would run through the fill and past the end of the vector.
    if (err_cap > 0) r.err = err.data();
    return r;
}

// The reference picture: qr_encode_to_memory takes its style from the process-wide setters, while
// level, module size and margin come as arguments. A failed encode gives an empty string, which
// the style comparison refuses before it compares pixels.
std::string legacy_png(const char *text, int ecc, int module_size, int margin) {
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text, ecc, module_size, margin, &len);
    if (png == nullptr) return {};
    std::string s(reinterpret_cast<char *>(png), size_t(len));
    qr_free_buffer(png);
    return s;
}

// Comparisons go through decoded pixels where the picture is what counts, so two PNG streams that
// compress the same image differently still agree.
Image pixels(const std::string &png) {
    return vqr_test::load_image(reinterpret_cast<const unsigned char *>(png.data()), png.size());
}

// gtest builds a new fixture for each test, so each one starts from qr_init with its own empty
// directory, and no style set through the process-wide setters carries over to the next. Tests
// that set several styles in one body must reset between them.
class Make : public ::testing::Test {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
    vqr_test::TempDir dir_;
};

// ---------------------------------------------------------------- same picture

struct StyleCase {
    // One style written twice: `options` for qr_make, `setters` for the process-wide state. The
    // three integers are the arguments of the process-wide encoder and must repeat what the
    // options say, or the defaults 1, 10 and 4 where they say nothing; levels count L as 0, M as
    // 1, Q as 2.
    const char *what;
    std::string options;
    std::function<void()> setters;
    int ecc, module_size, margin;
};

TEST_F(Make, SamePixelsAsTheProcessWidePath) {
    const std::string logo = dir_.file("logo.png");
    {
        // A plain red badge: a logo that holds no finder-like shapes itself.
        std::vector<unsigned char> red(16 * 16 * 4);
        // The vector starts zeroed, so setting red and alpha is enough: the pixel becomes 220, 0,
        // 0, 255.
        for (size_t i = 0; i < red.size(); i += 4) red[i] = 220, red[i + 3] = 255;
        const qr_canvas c = {16, 16, red.data()};
        unsigned char *png = nullptr;
        int len = 0;
        ASSERT_EQ(qr_png_write_mem(&c, &png, &len), 0);
        vqr_test::write_file(logo, std::string(reinterpret_cast<char *>(png), size_t(len)));
        // This buffer comes from the PNG writer and is released with free, unlike those of the
        // encoders, which go back through qr_free_buffer.
        std::free(png);
    }
    const StyleCase cases[] = {
        {"defaults", "{}", [] {}, 1, 10, 4},
        {"preset", R"({"preset":"modern"})", [] { qr_apply_preset("modern"); }, 1, 10, 4},
        {"preset then shape, keys in any order", R"({"dots":"circle","preset":"neon"})",
         [] { qr_apply_preset("neon"); qr_set_dot_style(2); }, 1, 10, 4},
        {"gradient, translucent background, level, sizes",
         R"({"dot-gradient":"linear:#4a0e4e:#8b5cf6:135","background":"#f0f0f080",
             "ring":"rounded-soft","centre":"rounded","ecc":"Q","module-size":7,"margin":2})",
         [] {
             // The setters take colours already split: #4a0e4e becomes 0x4a, 0x0e, 0x4e. The first
             // argument is 0 for linear and 1 for radial, and the last is the angle. The trailing
             // 80 of #f0f0f080 turns up as the alpha 0x80 in the next call.
             qr_set_dot_gradient(0, 0x4a, 0x0e, 0x4e, 0x8b, 0x5c, 0xf6, 135.0f);
             qr_set_background_color(0xf0, 0xf0, 0xf0, 0x80);
             qr_set_corner_square_style(5);
             qr_set_corner_dot_style(2);
         },
         2, 7, 2},
        {"radial background, CSS ring colour",
         R"({"background-gradient":"radial:red:#00f","ring-color":"RebeccaPurple","centre-color":"#abc","ecc":"L","margin":0})",
         [] {
             // Short and named colours are expanded by hand here: #00f doubles its digits to 0, 0,
             // 255, #abc becomes aa, bb, cc, and RebeccaPurple is 102, 51, 153 whatever the case
             // of its letters.
             qr_set_background_gradient(1, 255, 0, 0, 0, 0, 255, 0.0f);
             qr_set_corner_square_color(102, 51, 153);
             qr_set_corner_dot_color(0xaa, 0xbb, 0xcc);
         },
         0, 10, 0},
        {"transparent background", R"({"background":"transparent","dots":"leaf","module-size":3})",
         [] { qr_set_background_color(255, 255, 255, 0); qr_set_dot_style(3); }, 1, 3, 4},
    };
    for (const StyleCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Setters add to the process-wide style, so without this reset a case would inherit the
        // gradient or ring of the one before it. The qr_make side needs no reset, as its style
        // comes from the options alone.
        qr_reset_style();
        c.setters();
        const std::string want = legacy_png("https://example.com/a?b=c", c.ecc, c.module_size, c.margin);
        ASSERT_FALSE(want.empty());
        const made got = make("https://example.com/a?b=c", c.options.c_str());
        ASSERT_EQ(got.rc, 1) << got.err;
        const Image a = pixels(want), b = pixels(got.bytes);
        // Two images that both failed to load could compare equal; a width above 0 rules that out
        // before the sizes and pixels are compared.
        ASSERT_GT(a.width, 0);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_TRUE(a.rgba == b.rgba);
    }
    // The logo, with the level raised to H in both.
    qr_reset_style();
    qr_set_logo(logo.c_str(), 0.25f, 2);
    const std::string want = legacy_png("with a logo", 1, 10, 4);
    // The path goes into the JSON unescaped, so it must hold no quote or backslash. Ratio 0.25 and
    // padding 2 repeat the qr_set_logo call above.
    const std::string opts = R"({"logo":")" + logo + R"(","logo-ratio":0.25,"logo-padding":2})";
    const made got = make("with a logo", opts.c_str());
    ASSERT_EQ(got.rc, 1) << got.err;
    EXPECT_TRUE(pixels(want).rgba == pixels(got.bytes).rgba);
    EXPECT_TRUE(vqr_test::zbar_reads(pixels(got.bytes), "with a logo"));
}

TEST_F(Make, SpecSvgIsTheProcessWideDocument) {
    qr_apply_preset("elegant");
    // A borrowed pointer to the library's shared document, not freed here. It is read after
    // qr_make has run, so the test also needs that call to leave the shared document alone.
    const char *want = qr_encode_to_svg_string("svg text", 1, 6, 3);
    ASSERT_NE(want, nullptr);
    const made got = make("svg text", R"({"preset":"elegant","format":"svg","svg":"spec","module-size":6,"margin":3})");
    ASSERT_EQ(got.rc, 1) << got.err;
    EXPECT_EQ(got.bytes, std::string(want));
}

TEST_F(Make, NothingOfTheProcessWideStateChanges) {
    qr_apply_preset("dots");
    // A preset other than the one in force, so that a style leaking out of qr_make would show in
    // the picture drawn below.
    ASSERT_EQ(make("x", R"({"preset":"neon"})").rc, 1);
    EXPECT_EQ(make("", nullptr).rc, -1);
    // The failure above went to qr_make's err, not to qr_last_error, and the
    // process-wide style is still "dots".
    EXPECT_STREQ(qr_last_error(), "");
    const std::string a = legacy_png("state", 1, 4, 4);
    // `a` was drawn with whatever style the two qr_make calls left behind. Resetting and applying
    // the preset again gives the reference, so the two PNGs match byte for byte only if the style
    // was still the plain preset.
    qr_reset_style();
    qr_apply_preset("dots");
    EXPECT_EQ(a, legacy_png("state", 1, 4, 4));
}

// ---------------------------------------------------------------- refusals

struct BadCase {
    // May be null: a missing text and an empty one are refused with different messages.
    const char *text;
    const char *options;
    const char *message;
};

TEST_F(Make, RefusesWithTheExactMessage) {
    // Messages are compared whole, so rewording one means changing its row here. A near miss such
    // as 'circel' gets one suggestion, while 'zigzag' gets the full list. A wrong number is quoted
    // as given, a wrong type is named by its kind. Eight hex digits are refused for 'dot-color',
    // though 'background' takes them as a colour with alpha.
    const BadCase cases[] = {
        {"x", R"({"dot_colour":"#000000"})", "options: unknown key 'dot_colour' (did you mean 'dot-color'?)"},
        {"x", R"({"module_size":4})", "options: unknown key 'module_size' (did you mean 'module-size'?)"},
        {"x", R"({"center":"circle"})", "options: unknown key 'center' (did you mean 'centre'?)"},
        {"x", R"({"wibble":1})", "options: unknown key 'wibble'"},
        {"x", R"({"module-size":0})", "options: 'module-size' must be an integer from 1 to 1000 (got 0)"},
        {"x", R"({"module-size":10.5})", "options: 'module-size' must be an integer from 1 to 1000 (got 10.5)"},
        {"x", R"({"module-size":"10"})", "options: 'module-size' must be an integer from 1 to 1000 (got a string)"},
        {"x", R"({"margin":-1})", "options: 'margin' must be an integer from 0 to 1000 (got -1)"},
        {"x", R"({"mask":8})", "options: 'mask' must be an integer from 0 to 7 (got 8)"},
        {"x", R"({"logo":"a.png","logo-ratio":0.9})", "options: 'logo-ratio' must be a number from 0.01 to 0.5 (got 0.9)"},
        {"x", R"({"version":41})", "options: 'version' must be an integer from 1 to 40 or M1 to M4 (got 41)"},
        {"x", R"({"boost-ecc":1})", "options: 'boost-ecc' must be true or false (got a number)"},
        {"x", R"({"dots":"circel"})", "options: unknown dots 'circel' (did you mean 'circle'?)"},
        {"x", R"({"dots":"zigzag"})",
         "options: unknown dots 'zigzag' (use one of: square, rounded, circle, leaf, leaf-large, rounded-large)"},
        {"x", R"({"ecc":"q"})", "options: unknown ecc 'q' (did you mean 'Q'?)"},
        {"x", R"({"ecc":"X"})", "options: unknown ecc 'X' (use one of: L, M, Q, H)"},
        {"x", R"({"preset":"modren"})", "options: unknown preset 'modren' (did you mean 'modern'?)"},
        {"x", R"({"format":"jpeg"})", "options: unknown format 'jpeg' (use one of: png, svg, utf8, ansi, txt)"},
        {"x", R"({"dot-color":"#12345"})", "options: bad colour '#12345' for 'dot-color' (use #rrggbb, #rgb or a CSS name)"},
        {"x", R"({"dot-color":"#11223344"})", "options: bad colour '#11223344' for 'dot-color' (use #rrggbb, #rgb or a CSS name)"},
        {"x", R"({"dot-color":"rebeccapurpel"})",
         "options: bad colour 'rebeccapurpel' for 'dot-color' (did you mean 'rebeccapurple'? use #rrggbb, #rgb or a CSS name)"},
        {"x", R"({"background":"#gg0000"})",
         "options: bad colour '#gg0000' for 'background' (use #rrggbb, #rgb, #rrggbbaa, a CSS name or transparent)"},
        {"x", R"({"dot-color":5})", "options: 'dot-color' must be a string (got a number)"},
        {"x", R"({"dot-gradient":"linear:#000000"})",
         "options: bad gradient 'linear:#000000' for 'dot-gradient' (use linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb or CSS names)"},
        {"x", R"({"dot-gradient":"radial:#000:#fff:45"})",
         "options: bad gradient 'radial:#000:#fff:45' for 'dot-gradient' (use linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb or CSS names)"},
        {"x", R"({"ring-gradient":"linear:#000:#fff:nan"})",
         "options: bad gradient 'linear:#000:#fff:nan' for 'ring-gradient' (use linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb or CSS names)"},
        {"x", R"({"dot-color":"#000","dot-gradient":"linear:#000:#fff"})", "options: 'dot-color' and 'dot-gradient' exclude each other"},
        {"x", R"({"logo-ratio":0.3})", "options: 'logo-ratio' needs 'logo'"},
        {"x", R"({"version-exact":true})", "options: 'version-exact' needs 'version'"},
        {"x", R"({"preset":"modern","preset":"dots"})", "options: duplicate key 'preset'"},
        {"x", R"([1])", "options: must be a JSON object (got an array)"},
        {"x", R"({"logo":""})", "options: 'logo' must not be empty"},
        {nullptr, "{}", "qr_make: NULL text"},
        {"", "{}", "qr_make: empty text"},
        // The file and the system's reason, in both formats.
        {"x", R"({"logo":"/no/such/logo.png"})",
         "qr_make: logo: cannot read '/no/such/logo.png': No such file or directory"},
        {"x", R"({"logo":"/no/such/logo.png","format":"svg","svg":"spec"})",
         "qr_make: logo: cannot read '/no/such/logo.png': No such file or directory"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.options);
        const made r = make(c.text, c.options);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, c.message);
    }
    const made bad_json = make("x", "{");
    EXPECT_EQ(bad_json.rc, -1);
    // rfind with position 0 can match only at the start, so this is a prefix test: the JSON
    // parser's own wording after the bracket is left open.
    EXPECT_EQ(bad_json.err.rfind("options: not valid JSON (", 0), 0u) << bad_json.err;
}

TEST_F(Make, MessageBufferIsCutAndOptional) {
    // Cut to cap - 1 bytes; a NULL buffer or a cap of 0 writes nothing.
    EXPECT_EQ(make("", nullptr, 8).err, "qr_make");
    // A cap of 1 has room for the terminator and nothing else, so the message is an empty string.
    EXPECT_EQ(make("", nullptr, 1).err, "");
    EXPECT_EQ(make("", nullptr, 0).rc, -1);
    // The text is acceptable here, but both output pointers are NULL as well as the message
    // buffer: the call has to return -1 without writing through any of them.
    EXPECT_EQ(qr_make("x", nullptr, nullptr, nullptr, nullptr, 0), -1);
    // A cut never splits a UTF-8 sequence: "é" is two bytes.
    const made r = make("x", "{\"dots\":\"\xc3\xa9\xc3\xa9\"}", 26);
    EXPECT_EQ(r.err, "options: unknown dots '\xc3\xa9");
}

// ---------------------------------------------------------------- symbol controls

int side_modules(const std::string &png, int module_size, int margin) {
    // The margin is counted in modules, so pixels are divided down first and the quiet zone is
    // then taken off both sides. Both arguments must match the options the PNG was made with.
    return pixels(png).width / module_size - 2 * margin;
}

TEST_F(Make, VersionMaskAndBoost) {
    const made v5 = make("HELLO", R"({"version":5,"module-size":1,"margin":0})");
    ASSERT_EQ(v5.rc, 1) << v5.err;
    // A QR symbol of version v is 17 + 4v modules wide, so version 5 gives 37.
    EXPECT_EQ(side_modules(v5.bytes, 1, 0), 17 + 4 * 5);
    // Smallest allowed, not exact: a text that needs more goes higher.
    const std::string long_text(200, 'a');
    const made up = make(long_text.c_str(), R"({"version":2,"module-size":1,"margin":0})");
    ASSERT_EQ(up.rc, 1);
    EXPECT_GT(side_modules(up.bytes, 1, 0), 17 + 4 * 2);
    const made exact = make(long_text.c_str(), R"({"version":2,"version-exact":true})");
    EXPECT_EQ(exact.err, "qr_encode: text too long for version 2 at level M");
    // No x.png is created, yet the message expected is about length: the text must be refused for
    // its size before the logo can be reported as unreadable. No 'ecc' is given, so the H in the
    // message comes from the logo.
    const made logo_exact = make(long_text.c_str(),
                                 R"({"version":6,"version-exact":true,"logo":"x.png"})");
    EXPECT_EQ(logo_exact.err,
              "qr_encode: text too long for version 6 at level H (a logo raises the level to H)");

    // Mask and boost as qrcodegen builds them.
    for (int mask = 0; mask < 8; mask++) {
        for (bool boost : {false, true}) {
            SCOPED_TRACE(mask);
            // qrcodegen needs a scratch buffer besides the result; BUFFER_LEN_MAX is enough for
            // version 40, the top of the range passed below.
            uint8_t temp[qrcodegen_BUFFER_LEN_MAX], code[qrcodegen_BUFFER_LEN_MAX];
            ASSERT_TRUE(qrcodegen_encodeText("mask test", temp, code, qrcodegen_Ecc_LOW, 1, 40,
                                             qrcodegen_Mask(mask), boost));
            const std::string opts = "{\"mask\":" + std::to_string(mask) + ",\"ecc\":\"L\",\"boost-ecc\":" +
                                     (boost ? "true" : "false") + ",\"module-size\":1,\"margin\":0}";
            const made r = make("mask test", opts.c_str());
            ASSERT_EQ(r.rc, 1) << r.err;
            const Image img = pixels(r.bytes);
            const int n = qrcodegen_getSize(code);
            // With module size 1 and margin 0 a pixel is a module, so the image width must equal
            // the symbol's side and (x, y) can be used unchanged in both. A red channel of 0 marks
            // a dark module in the default black on white.
            ASSERT_EQ(img.width, n);
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    ASSERT_EQ(img.px(x, y)[0] == 0, qrcodegen_getModule(code, x, y)) << x << "," << y;
        }
    }
}

TEST_F(Make, EciDesignatorReadsBack) {
    // The literal is split after \x9f because a hex escape takes as many hex digits as follow: the
    // "e" of the next word would otherwise become part of it.
    const char *text = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
    for (const char *opts : {R"({"eci":"utf-8"})", R"({"eci":"auto"})", R"({"eci":"none"})"}) {
        SCOPED_TRACE(opts);
        const made r = make(text, opts);
        ASSERT_EQ(r.rc, 1) << r.err;
        EXPECT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(r.bytes.data()),
                                           int(r.bytes.size())),
                     text);
    }
    // auto on ASCII adds nothing: the same symbol as without it.
    EXPECT_EQ(make("plain", R"({"eci":"auto"})").bytes, make("plain", "{}").bytes);
    // The designator takes up bits in the symbol even when the text is plain ASCII, so asking for
    // it outright must change the picture.
    EXPECT_NE(make("plain", R"({"eci":"utf-8"})").bytes, make("plain", "{}").bytes);
}

TEST_F(Make, TextFormatsComeFromTheSameMatrix) {
    const made txt = make("HELLO", R"({"format":"txt","ecc":"L","margin":0})");
    ASSERT_EQ(txt.rc, 1) << txt.err;
    std::string want;
    for (const char *row : vqr_test::HELLO_L) {
        // The expected rows use '#' for dark; the txt format writes 1 for dark and 0 for light and
        // ends each row, the last included, with a newline. Margin 0 keeps light border rows out
        // of the comparison.
        for (const char *p = row; *p; p++) want += *p == '#' ? '1' : '0';
        want += '\n';
    }
    EXPECT_EQ(txt.bytes, want);
    for (const char *fmt : {"utf8", "ansi"}) {
        const std::string opts = std::string("{\"format\":\"") + fmt + "\"}";
        const made r = make("HELLO", opts.c_str());
        ASSERT_EQ(r.rc, 1) << fmt << r.err;
        EXPECT_FALSE(r.bytes.empty());
    }
}

TEST_F(Make, PayloadInsteadOfText) {
    const char *fields = R"({"ssid":"Caf\u00e9; Nord","password":"p,w;1","security":"WPA2"})";
    char want[512], err[256];
    ASSERT_GT(qr_payload("wifi", fields, want, sizeof want, err, sizeof err), 0) << err;
    // Skipping the first character drops the opening brace of `fields`, so its members continue
    // the object after "kind":"wifi", and its own closing brace ends the payload. What follows,
    // "ecc", is therefore a key of the outer options.
    const std::string opts = std::string(R"({"payload":{"kind":"wifi",)") + (fields + 1) + R"(,"ecc":"Q"})";
    const made r = make(nullptr, opts.c_str());
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(r.bytes.data()),
                                       int(r.bytes.size())),
                 want);
    EXPECT_EQ(vqr_test::zbar_decode(pixels(r.bytes)), std::vector<std::string>{want});
    EXPECT_EQ(make("also text", R"({"payload":{"kind":"geo","lat":1,"lon":2}})").err,
              "qr_make: give a text or a payload, not both");
    EXPECT_EQ(make(nullptr, R"({"payload":{"ssid":"x"}})").err, "options: 'payload' needs a string 'kind'");
    EXPECT_EQ(make(nullptr, R"({"payload":"wifi"})").err, "options: 'payload' must be an object (got a string)");
    // The builder's own message for a bad field.
    char none[8];
    // Called for its message alone: the empty ssid makes it fail and fill `err`, which qr_make
    // must then pass on unchanged.
    qr_payload("wifi", R"({"ssid":""})", none, sizeof none, err, sizeof err);
    EXPECT_EQ(make(nullptr, R"({"payload":{"kind":"wifi","ssid":""}})").err, std::string(err));
}

// ---------------------------------------------------------------- threads

TEST_F(Make, ThreadsGiveWhatEachCallGivesAlone) {
    const char *const styles[] = {
        R"({"module-size":2,"margin":1})",
        R"({"preset":"modern","module-size":2})",
        R"({"preset":"neon","dots":"circle","module-size":3,"format":"svg","svg":"spec"})",
        R"({"dot-gradient":"radial:#123456:#abcdef","ring":"circle","module-size":2,"ecc":"H"})",
        R"({"background":"transparent","dots":"leaf-large","centre":"rounded","module-size":2})",
        R"({"preset":"elegant","module-size":2,"mask":3,"version":4})",
    };
    constexpr int THREADS = 16, CALLS = 200;
    // The text repeats every 23 calls, so a thread has 23 different texts; the thread number keeps
    // them apart from those of other threads, even where t % 6 gives the same style.
    auto text_of = [](int t, int i) { return "thread " + std::to_string(t) + " call " + std::to_string(i % 23); };
    std::vector<std::vector<std::string>> want(THREADS, std::vector<std::string>(CALLS));
    for (int t = 0; t < THREADS; t++)
        for (int i = 0; i < CALLS; i++) {
            // The inner loop runs upwards, so the first 23 results are already there to copy: call
            // 30 takes that of call 7, which has the same text.
            if (i >= 23) {
                want[t][i] = want[t][i % 23];
                continue;
            }
            const made r = make(text_of(t, i).c_str(), styles[t % 6]);
            ASSERT_EQ(r.rc, 1) << r.err;
            want[t][i] = r.bytes;
        }
    // One slot per thread, sized before the threads start, so counting needs no lock. The counts
    // are read after the joins.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < CALLS; i++) {
                unsigned char *out = nullptr;
                int len = 0;
                char err[256];
                const std::string text = text_of(t, i);
                // A failed call is counted and skipped before `out` is read, so the comparison and
                // the release below see successful results only.
                if (qr_make(text.c_str(), styles[t % 6], &out, &len, err, sizeof err) != 1) {
                    mismatches[t]++;
                    continue;
                }
                if (std::string(reinterpret_cast<char *>(out), size_t(len)) != want[t][i]) mismatches[t]++;
                qr_free_buffer(out);
            }
        });
    for (auto &th : pool) th.join();
    for (int t = 0; t < THREADS; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The process-wide functions from many threads at once (a finding of the
// reliability work: two threads in qr_encode_to_svg_string hit a double
// free, and encode and decode side by side returned wrong text). Each call
// holds the API lock, so memory stays sound (the sanitizers watch) and the
// owned results are those of a call alone; the shared strings (the SVG
// document, the decoded text) may be overwritten by another thread, so only
// their presence is checked.
TEST_F(Make, ProcessWideCallsFromThreadsStaySound) {
    constexpr int THREADS = 8, CALLS = 30;
    int len = 0;
    // Made before any thread starts, this is both the PNG the encoding threads must reproduce and
    // the input the decoding threads read.
    unsigned char *alone = qr_encode_to_memory("process-wide from threads", 1, 3, 2, &len);
    ASSERT_NE(alone, nullptr);
    const std::string want(reinterpret_cast<char *>(alone), size_t(len));
    qr_free_buffer(alone);
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < CALLS; i++) {
                // Adding t makes neighbouring threads start on different calls, so encoding, SVG
                // and decoding overlap. Over 30 rounds a thread makes 10 calls of each kind.
                switch ((t + i) % 3) {
                case 0: {
                    int n = 0;
                    unsigned char *png = qr_encode_to_memory("process-wide from threads", 1, 3, 2, &n);
                    // The null test comes first because building a string from a null pointer with
                    // a length is undefined.
                    if (png == nullptr || std::string(reinterpret_cast<char *>(png), size_t(n)) != want)
                        failures[t]++;
                    qr_free_buffer(png);
                    break;
                }
                case 1:
                    if (qr_encode_to_svg_string("svg from a thread", 1, 3, 2) == nullptr) failures[t]++;
                    break;
                default:
                    if (qr_decode_from_memory(reinterpret_cast<const unsigned char *>(want.data()),
                                              int(want.size())) == nullptr)
                        failures[t]++;
                    break;
                }
            }
        });
    for (auto &th : pool) th.join();
    for (int t = 0; t < THREADS; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // With the threads joined nothing else can overwrite the shared decoded text, so here its
    // content can be checked and not just its presence.
    EXPECT_STREQ(qr_decode_from_memory(reinterpret_cast<const unsigned char *>(want.data()), int(want.size())),
                 "process-wide from threads");
}

}  // namespace
