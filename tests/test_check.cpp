// The scannability report and verify-on-encode: each risky style gets its
// finding and advice, the default style and the presets get none above ok,
// and "verify" refuses what does not read back, naming the degradation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "qrcode_check.h"
#include "qrcode_options.h"
#include "qrcode_verify.h"
#include "test_support.h"
#include "veltrana_qrcode.h"

namespace {

struct report {
    int worst = -9;
    std::map<std::string, qr_finding> by_check;
    std::string err;
};

report check(const std::string &text, const std::string &options) {
    report r;
    qr_make_opts o;
    qr_err e;
    if (qr_options_parse(options.c_str(), o, e) != 0) {
        r.err = e.msg;
        return r;
    }
    std::vector<qr_finding> findings;
    if (qr_check_style(text.c_str(), o, findings, e) != 1) {
        r.err = e.msg;
        return r;
    }
    r.worst = QR_LEVEL_OK;
    for (const auto &f : findings) {
        r.by_check[f.check] = f;
        r.worst = std::max(r.worst, f.level);
    }
    return r;
}

std::string badge(const vqr_test::TempDir &dir) {
    const std::string path = dir.file("badge.png");
    unsigned char *png = nullptr;
    int len = 0;
    // A logo with a code of its own in it would confuse the read-back: a
    // plain blue square instead.
    std::vector<unsigned char> px(24 * 24 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i + 2] = 200, px[i + 3] = 255;
    const qr_canvas c = {24, 24, px.data()};
    EXPECT_EQ(qr_png_write_mem(&c, &png, &len), 0);
    vqr_test::write_file(path, std::string(reinterpret_cast<char *>(png), size_t(len)));
    std::free(png);
    return path;
}

constexpr char URL[] = "https://example.com/products/item?id=4";

TEST(Check, RiskyStylesGetTheirFindingAndAdvice) {
    vqr_test::TempDir dir;
    const std::string logo = badge(dir);
    struct row {
        std::string options, check;
        int level;
        std::string advice_part;
    };
    const row rows[] = {
        {R"({"dot-gradient":"linear:#000000:#d0d0d0"})", "contrast", QR_LEVEL_FAIL, "readers need 3:1 or more"},
        {R"({"dot-color":"#a0a0a0"})", "contrast", QR_LEVEL_WARN, "contrast 2.6:1 between #a0a0a0 and #ffffff"},
        {R"({"dot-color":"#202020","background":"#2a2a2a"})", "contrast", QR_LEVEL_FAIL, "darken the modules"},
        {R"({"dot-color":"white","ring-color":"black","background":"#808080"})", "contrast", QR_LEVEL_FAIL,
         "some module colours are lighter than the background"},
        {R"({"logo":")" + logo + R"(","logo-ratio":0.5})", "logo", QR_LEVEL_FAIL,
         "level H recovers 30 %: use --logo-ratio"},
        {R"({"margin":0})", "quiet-zone", QR_LEVEL_FAIL, "use --margin 4"},
        {R"({"margin":2})", "quiet-zone", QR_LEVEL_WARN, "the standard asks for 4"},
        {R"({"module-size":1})", "module-size", QR_LEVEL_WARN, "use --module-size 4 or more"},
        {R"({"dot-color":"#ffffff","ring-color":"#ffffff","centre-color":"#ffffff","background":"#000000"})",
         "inverted", QR_LEVEL_OK, "zxing-cpp 1.4, ZBar and some older readers do not"},
        {R"({"ring":"circle","centre":"square"})", "finder-shapes", QR_LEVEL_WARN, "not read by zxing-cpp 1.4"},
        {R"({"ring":"square","centre":"circle"})", "finder-shapes", QR_LEVEL_WARN, "pair a circle ring"},
        {R"({"ring":"rounded-small","centre":"circle"})", "finder-shapes", QR_LEVEL_WARN, "not read by zxing-cpp 1.4"},
        {R"({"ring":"rounded","centre":"circle"})", "finder-shapes", QR_LEVEL_OK, "common readers take"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.options);
        const report got = check(URL, r.options);
        ASSERT_EQ(got.err, "");
        ASSERT_EQ(got.by_check.count(r.check), 1u);
        const qr_finding &f = got.by_check.at(r.check);
        EXPECT_EQ(f.level, r.level);
        EXPECT_NE(f.advice.find(r.advice_part), std::string::npos) << f.advice;
    }
    // The advised logo ratio is one that the report then finds fine.
    const report big = check(URL, R"({"logo":")" + logo + R"(","logo-ratio":0.5})");
    const std::string &advice = big.by_check.at("logo").advice;
    const std::string ratio = advice.substr(advice.find("--logo-ratio ") + 13, 4);
    const report advised = check(URL, R"({"logo":")" + logo + R"(","logo-ratio":)" + ratio + "}");
    EXPECT_EQ(advised.by_check.at("logo").level, QR_LEVEL_OK) << ratio;
    EXPECT_EQ(advised.by_check.at("read").level, QR_LEVEL_OK);
}

TEST(Check, DefaultStyleAndPresetsAreClean) {
    for (const char *preset : {"", "modern", "dots", "elegant", "neon", "corporate", "minimal"}) {
        SCOPED_TRACE(preset);
        const std::string opts = *preset ? std::string(R"({"preset":")") + preset + "\"}" : "{}";
        const report r = check(URL, opts);
        ASSERT_EQ(r.err, "");
        for (const auto &[name, f] : r.by_check) EXPECT_EQ(f.level, QR_LEVEL_OK) << name << ": " << f.advice;
    }
}

TEST(Check, LogoShareGrowsWithTheRatio) {
    EXPECT_EQ(qr_logo_codeword_share(25, 10, 4, 0.0f), 0.0);
    double last = 0;
    for (float r = 0.05f; r <= 0.5f; r += 0.05f) {
        const double s = qr_logo_codeword_share(25, 10, 4, r);
        EXPECT_GE(s, last);
        EXPECT_LE(s, 1.0);
        last = s;
    }
    EXPECT_GT(last, 0.3);
}

struct made {
    int rc;
    std::string err;
};
made make(const std::string &text, const std::string &options) {
    unsigned char *out = nullptr;
    int len = 0;
    char err[512] = "";
    const int rc = qr_make(text.c_str(), options.c_str(), &out, &len, err, sizeof err);
    qr_free_buffer(out);
    return {rc, err};
}

TEST(Verify, RefusesWhatDoesNotReadBack) {
    vqr_test::TempDir dir;
    const std::string logo = badge(dir);
    EXPECT_EQ(make(URL, R"({"verify":"read"})").rc, 1);
    EXPECT_EQ(make(URL, R"({"verify":"robust","preset":"elegant"})").rc, 1);
    const made big = make(URL, R"({"verify":"read","logo":")" + logo + R"(","logo-ratio":0.5})");
    EXPECT_EQ(big.rc, -1);
    EXPECT_EQ(big.err, "verify: the code does not read back");
    // Without verify the same call hands the image out.
    EXPECT_EQ(make(URL, R"({"logo":")" + logo + R"(","logo-ratio":0.5})").rc, 1);
    // Circle rings on a sheet tilted by 20 degrees, which the affine
    // fallback could not read, read back through the perspective grid.
    EXPECT_EQ(make(URL, R"({"verify":"read","ring":"circle"})").rc, 1);
    EXPECT_EQ(make(URL, R"({"verify":"robust","ring":"circle"})").rc, 1);
    // Every format is checked on the raster.
    EXPECT_EQ(make(URL, R"({"verify":"read","format":"svg","logo":")" + logo + R"(","logo-ratio":0.5})").err,
              "verify: the code does not read back");
}

// "robust" names the degradation that breaks the code. Each style below
// reads as drawn and fails exactly one degradation (shown by reading after
// each); qr_make must name that one. Should a better decoder read one of
// them, find another style that only that degradation breaks: each name
// stays covered. No style of ours fails the 2 px downscale alone, so that
// row is a canvas drawn at 4 px per module verified as if its modules were
// 12 px: the downscale then leaves under a pixel per module.
TEST(Verify, RobustNamesTheDegradationThatBreaksIt) {
    struct Case {
        const char *text, *options;
        int broken;
    } const cases[] = {
        {"hello", R"({"dots":"circle","ring":"square","dot-color":"#a8a8a8"})", QR_DEGRADE_BLUR},
        {URL, R"({"dots":"circle","dot-color":"#c8c8c8","ring-color":"#c8c8c8","centre-color":"#c8c8c8"})",
         QR_DEGRADE_NOISE},
        {"hello", R"({"dots":"square","ring":"circle","margin":1})", QR_DEGRADE_TILT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string opts = std::string(c.options);
        const std::string robust = R"({"verify":"robust",)" + opts.substr(1);
        EXPECT_EQ(make(c.text, robust).err,
                  std::string("verify: the code does not read back ") + qr_degradation_name(c.broken));
        // The plain read passes, and only that degradation breaks it.
        EXPECT_EQ(make(c.text, R"({"verify":"read",)" + opts.substr(1)).rc, 1);
        unsigned char *png = nullptr;
        int len = 0;
        char err[256];
        ASSERT_EQ(qr_make(c.text, (R"({"png":"rgba",)" + opts.substr(1)).c_str(), &png, &len, err, sizeof err), 1);
        vqr_test::Image img = vqr_test::load_image(png, size_t(len));
        qr_free_buffer(png);
        const qr_canvas canvas{img.width, img.height, img.rgba.data()};
        bool each[QR_DEGRADE_COUNT];
        EXPECT_EQ(qr_reads_back_each(canvas, 10, c.text, false, each), c.broken);
        for (int d = 0; d < QR_DEGRADE_COUNT; d++) EXPECT_EQ(each[d], d != c.broken) << qr_degradation_name(d);
    }
    unsigned char *png = nullptr;
    int len = 0;
    char err[256];
    ASSERT_EQ(qr_make(URL, R"({"png":"rgba","module-size":4})", &png, &len, err, sizeof err), 1);
    vqr_test::Image img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    const qr_canvas canvas{img.width, img.height, img.rgba.data()};
    qr_err e;
    EXPECT_EQ(qr_verify_canvas(canvas, 4, URL, true, e), 1) << e.msg;
    EXPECT_EQ(qr_verify_canvas(canvas, 12, URL, true, e), -1);
    EXPECT_EQ(e.msg, std::string("verify: the code does not read back ") + qr_degradation_name(QR_DEGRADE_DOWNSCALE));
}

// The read-back first tries the canvas area-averaged to a few pixels per
// module, made straight from the canvas (with a cache of the last pixel's
// level): it must hold exactly the area means of the plain per-pixel grey.
TEST(Verify, TheSmallCopyIsTheAreaMeanOfThePlainGrey) {
    struct Case {
        const char *options;
        int module_px;
    } const cases[] = {
        {R"({"png":"rgba","module-size":10,"dot-gradient":"radial:#203080:#a02060","background":"#ffee0080"})", 10},
        {R"({"png":"rgba","module-size":7,"preset":"elegant","background":"transparent"})", 7},
        {R"({"png":"rgba","module-size":23,"background-gradient":"linear:#ffffff:#c0e0ff:30"})", 23},
        {R"({"png":"rgba","module-size":3})", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        unsigned char *png = nullptr;
        int len = 0;
        char err[256];
        ASSERT_EQ(qr_make(URL, c.options, &png, &len, err, sizeof err), 1) << err;
        vqr_test::Image img = vqr_test::load_image(png, size_t(len));
        qr_free_buffer(png);
        const qr_canvas canvas{img.width, img.height, img.rgba.data()};
        // The plain grey: each pixel on its own, over white.
        std::vector<int> plain(size_t(img.width) * img.height);
        for (size_t i = 0; i < plain.size(); i++) {
            const unsigned char *p = img.rgba.data() + i * 4;
            const int l = (p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000;
            plain[i] = (l * p[3] + 255 * (255 - p[3]) + 127) / 255;
        }
        int fw = 0, fh = 0;
        const std::vector<unsigned char> full = qr_degraded_grey(canvas, c.module_px, QR_DEGRADE_NONE, &fw, &fh);
        ASSERT_EQ(full.size(), plain.size());
        EXPECT_TRUE(std::equal(full.begin(), full.end(), plain.begin()));
        int w = 0, h = 0;
        const std::vector<unsigned char> small = qr_verify_small_grey(canvas, c.module_px, &w, &h);
        const double f = std::min(1.0, double(QR_VERIFY_READ_PX) / c.module_px);
        ASSERT_EQ(w, std::max(1, int(std::lround(img.width * f))));
        ASSERT_EQ(h, std::max(1, int(std::lround(img.height * f))));
        ASSERT_EQ(small.size(), size_t(w) * h);
        int wrong = 0;
        for (int y = 0; y < h; y++) {
            const int y0 = int(int64_t(y) * img.height / h), y1 = std::max(y0 + 1, int(int64_t(y + 1) * img.height / h));
            for (int x = 0; x < w; x++) {
                const int x0 = int(int64_t(x) * img.width / w), x1 = std::max(x0 + 1, int(int64_t(x + 1) * img.width / w));
                long sum = 0;
                for (int yy = y0; yy < y1; yy++)
                    for (int xx = x0; xx < x1; xx++) sum += plain[size_t(yy) * img.width + xx];
                wrong += small[size_t(y) * w + x] != sum / ((x1 - x0) * (y1 - y0));
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Large versions used to fail "robust" whatever their style: the tilted
// view cropped the corners (the near edge grows by about 9%, more than a
// 4-module quiet zone of a large symbol), and every degradation worked on
// the whole canvas, so that the decoder's fallback passes on a big cropped
// image made version 29 take 18 s under the sanitizers. Now the tilted view
// holds the whole sheet, and blur, noise and tilt work at no more than
// QR_DEGRADE_MODULE_PX: their images are bounded by the module count.
TEST(Verify, LargeSymbolsAndModulesDegradeAtAFewPixelsPerModule) {
    struct Case {
        int version, module_px;
    } const cases[] = {{29, 10}, {2, 60}, {5, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.module_px) + " px");
        const std::string opts = R"({"version":)" + std::to_string(c.version) + R"(,"module-size":)" +
                                 std::to_string(c.module_px) + "}";
        EXPECT_EQ(make("hello", R"({"verify":"robust",)" + opts.substr(1)).err, "");
        unsigned char *png = nullptr;
        int len = 0;
        char err[256];
        ASSERT_EQ(qr_make("hello", opts.c_str(), &png, &len, err, sizeof err), 1) << err;
        vqr_test::Image img = vqr_test::load_image(png, size_t(len));
        qr_free_buffer(png);
        const qr_canvas canvas{img.width, img.height, img.rgba.data()};
        const int modules = 17 + 4 * c.version + 8;
        const int px = std::min(c.module_px, QR_DEGRADE_MODULE_PX);
        for (int d : {QR_DEGRADE_BLUR, QR_DEGRADE_NOISE, QR_DEGRADE_TILT}) {
            SCOPED_TRACE(qr_degradation_name(d));
            int w = 0, h = 0;
            const std::vector<unsigned char> g = qr_degraded_grey(canvas, c.module_px, d, &w, &h);
            ASSERT_EQ(g.size(), size_t(w) * size_t(h));
            const double grow = d == QR_DEGRADE_TILT ? 1.1 : 1.0;  // the tilted view's white border
            EXPECT_LE(w, int(modules * px * grow) + 1);
            EXPECT_LE(h, int(modules * px * grow) + 1);
            if (d != QR_DEGRADE_TILT) continue;
            // The whole sheet is in view: its outermost rows and columns are white.
            for (int x = 0; x < w; x++) EXPECT_EQ(g[size_t(x)] + g[size_t(h - 1) * w + x], 510) << x;
            for (int y = 0; y < h; y++) EXPECT_EQ(g[size_t(y) * w] + g[size_t(y) * w + w - 1], 510) << y;
        }
        bool each[QR_DEGRADE_COUNT];
        EXPECT_EQ(qr_reads_back_each(canvas, c.module_px, "hello", false, each), -1);
    }
}

TEST(Check, ExportedReport) {
    char *json = nullptr;
    char err[256];
    EXPECT_EQ(qr_check(URL, R"({"margin":0})", &json, err, sizeof err), 2);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(std::string(json).rfind(R"({"level":"fail","findings":[{"check":"contrast","level":"ok")", 0), 0u) << json;
    qr_free_buffer(json);
    EXPECT_EQ(qr_check(URL, "{}", &json, err, sizeof err), 0);
    qr_free_buffer(json);
    EXPECT_EQ(qr_check(URL, R"({"margn":1})", &json, err, sizeof err), -1);
    EXPECT_EQ(json, nullptr);
    EXPECT_STREQ(err, "options: unknown key 'margn' (did you mean 'margin'?)");
    EXPECT_EQ(qr_check("", "{}", &json, err, sizeof err), -1);
    EXPECT_STREQ(err, "qr_check: empty text");
}

}  // namespace
