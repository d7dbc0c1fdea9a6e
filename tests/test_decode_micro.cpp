// Micro QR located around its one finder pattern: every version M1..M4 made
// by qr_make (plain and styled), turned, scaled to 2-5 pixels per module,
// tilted, blurred and set on an uneven, noisy background, read back by
// qr_read_pixels with its exact text and symbology "micro-qr".
//
// Which reader checked what: ZBar reads no Micro QR, and zxing-cpp's general
// Micro QR detector aborts the process on some images, so it reads only the
// clean qr_make renders here (each scene's source, to show the symbol is
// sound); the scenes themselves are read by our decoder, whose Micro QR
// locator hands zxing-cpp's pure-image reader a clean redraw.
#define ZX_USE_UTF8 1
#include <gtest/gtest.h>

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_decode_micro.h"
#include "qrcode_decode_passes.h"
#include "qrcode_grid_perspective.h"
#include "test_support.h"
#include "veltrana_qrcode.h"

namespace {

using vqr_test::Image;

struct grey {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
};

grey grey_of(const Image &img) {
    grey g;
    g.w = img.width, g.h = img.height;
    g.px.resize(size_t(g.w) * g.h);
    for (size_t i = 0; i < g.px.size(); ++i) {
        const unsigned char *p = &img.rgba[i * 4];
        const int l = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000, a = p[3];
        g.px[i] = uint8_t((l * a + 255 * (255 - a)) / 255);
    }
    return g;
}

// The qr_make PNG of text with extra options, at 10 px per module, as grey.
constexpr int SRC_PPM = 10;
grey make_grey(const std::string &text, const std::string &options) {
    unsigned char *out = nullptr;
    int len = 0;
    char err[256] = "";
    const std::string opts = "{\"module-size\":10," + options + "}";
    if (qr_make(text.c_str(), opts.c_str(), &out, &len, err, sizeof err) != 1) {
        ADD_FAILURE() << err << " for " << opts;
        return {};
    }
    const Image img = vqr_test::load_image(out, size_t(len));
    qr_free_buffer(out);
    return grey_of(img);
}

// zxing-cpp (its full Micro QR reader) on a clean render of our own.
std::string zxing_micro(const grey &g) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::MicroQRCode);
    const auto r = ZXing::ReadBarcode(ZXing::ImageView(g.px.data(), g.w, g.h, ZXing::ImageFormat::Lum), hints);
    return r.isValid() ? r.text() : std::string();
}

uint32_t lcg(uint32_t &s) { return s = s * 1664525u + 1013904223u; }

struct placement {
    double turn = 0;   // degrees, clockwise on screen
    double ppm = 3;    // pixels per module in the scene
    double tilt = 0;   // the symbol's right side shortened by this fraction
    double blur = 0;   // Gaussian sigma, pixels
    bool backdrop = true;  // uneven, noisy surroundings and light
    bool inverse = false;  // light modules on dark
};

// The source placed into a larger scene: mapped through a homography
// (turn, scale, tilt), 3 x 3 samples per pixel, outside the source an
// uneven textured background with noise, an illumination ramp, then blur.
grey scene(const grey &src, const placement &p) {
    const double k = p.ppm / SRC_PPM;
    const double diag = std::hypot(src.w, src.h) * k;
    grey out;
    out.w = int(diag * 1.3) + 24;
    out.h = int(diag * 1.2) + 16;
    const double t = p.turn * M_PI / 180, c = std::cos(t), s = std::sin(t);
    const double cx = out.w * 0.47, cy = out.h * 0.53;
    qr_pt from[4] = {{0, 0}, {double(src.w), 0}, {double(src.w), double(src.h)}, {0, double(src.h)}};
    qr_pt to[4];
    for (int i = 0; i < 4; ++i) {
        const double x = (from[i].x - src.w / 2.0) * k, y = (from[i].y - src.h / 2.0) * k;
        to[i] = {cx + c * x - s * y, cy + s * x + c * y};
    }
    // Foreshortening: the source's right edge drawn shorter.
    const qr_pt mid{(to[1].x + to[2].x) / 2, (to[1].y + to[2].y) / 2};
    for (int i : {1, 2}) to[i] = {mid.x + (to[i].x - mid.x) * (1 - p.tilt), mid.y + (to[i].y - mid.y) * (1 - p.tilt)};
    qr_homography back;  // scene pixels to source pixels
    if (!qr_homography_fit(to, from, 4, back)) ADD_FAILURE() << "no map";
    out.px.resize(size_t(out.w) * out.h);
    uint32_t seed = 12345;
    for (int y = 0; y < out.h; ++y) {
        for (int x = 0; x < out.w; ++x) {
            double sum = 0;
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    const qr_pt q = back.map(x + (i + 0.5) / 3, y + (j + 0.5) / 3);
                    const int sx = int(std::floor(q.x)), sy = int(std::floor(q.y));
                    if (sx >= 0 && sy >= 0 && sx < src.w && sy < src.h) {
                        sum += src.px[size_t(sy) * src.w + sx];
                    } else if (p.backdrop) {
                        sum += 175 + 45 * std::sin(0.11 * x + 0.05 * y) * std::cos(0.07 * y - 0.03 * x);
                    } else {
                        sum += 255;
                    }
                }
            }
            double v = sum / 9;
            if (p.backdrop) {
                v *= 0.72 + 0.28 * double(x) / out.w;  // light from one side
                v += double(int(lcg(seed) >> 24) - 128) / 128.0 * 14;
            }
            if (p.inverse) v = 255 - v;
            out.px[size_t(y) * out.w + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
    if (p.blur > 0) {
        const int r = int(std::ceil(p.blur * 3));
        std::vector<double> kern(size_t(2 * r + 1));
        double ks = 0;
        for (int i = -r; i <= r; ++i) ks += kern[size_t(i + r)] = std::exp(-i * i / (2 * p.blur * p.blur));
        for (double &v : kern) v /= ks;
        std::vector<double> tmp(out.px.size());
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x) {
                double a = 0;
                for (int i = -r; i <= r; ++i) a += kern[size_t(i + r)] * out.px[size_t(y) * out.w + std::clamp(x + i, 0, out.w - 1)];
                tmp[size_t(y) * out.w + x] = a;
            }
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x) {
                double a = 0;
                for (int i = -r; i <= r; ++i) a += kern[size_t(i + r)] * tmp[size_t(std::clamp(y + i, 0, out.h - 1)) * out.w + x];
                out.px[size_t(y) * out.w + x] = uint8_t(std::clamp(a + 0.5, 0.0, 255.0));
            }
    }
    return out;
}

std::string read_json(const grey &g) {
    char *json = nullptr;
    char err[256] = "";
    const int n = qr_read_pixels(g.px.data(), g.w, g.h, g.w, 1, nullptr, &json, err, sizeof err);
    if (n < 0) return std::string("error: ") + err;
    std::string s(json);
    qr_free_buffer(json);
    return s;
}

// The one code qr_read found, when it is this Micro QR text.
bool reads_micro(const grey &g, const std::string &text, int version, std::string *json_out = nullptr) {
    const std::string json = read_json(g);
    if (json_out) *json_out = json;
    const std::string want = "[{\"text\":\"" + text + "\"";
    return json.rfind(want, 0) == 0 && json.find("\"symbology\":\"micro-qr\"") != std::string::npos &&
           json.find("\"version\":" + std::to_string(version) + ",") != std::string::npos &&
           json.find("},{") == std::string::npos;
}

// Texts that fill each version at level L (M1 holds digits only).
struct micro_text {
    int version;
    const char *text;
};
constexpr micro_text TEXTS[] = {{1, "31415"}, {2, "MICRO7"}, {3, "veltrana"}, {4, "lot 4711-b q3"}};

struct style_case {
    const char *name;
    const char *options;  // besides version, level and margin
};
const style_case STYLES[] = {
    {"square", ""},
    {"circle-dots", R"("dots":"circle")"},
    {"rounded-finder", R"("ring":"rounded","centre":"circle")"},
    {"styled", R"("dots":"rounded","ring":"circle","centre":"rounded","dot-gradient":"linear:#1a365d:#7c3aed:45")"},
};

struct scene_case {
    const char *name;
    placement p;
};
const scene_case SCENES[] = {
    {"turn 10, 3 px", {10, 3.0}},
    {"turn 30, 2.6 px, blur", {30, 2.6, 0, 0.6}},
    {"turn 90, 2.2 px", {90, 2.2}},
    {"turn 200, 4.3 px, blur", {200, 4.3, 0, 1.0}},
    {"turn 333, 3.4 px, tilt", {333, 3.4, 0.08}},
    {"turn 47, 5.1 px, tilt, blur", {47, 5.1, 0.12, 0.8}},
    // Large and clean: fixed cells sampled at their centres alone leave the
    // fit room to drift off a styled M1 (which has no error correction).
    {"turn 68, 8 px, clean", {68, 8.0, 0, 0, false}},
};

TEST(MicroQrLocated, EveryVersionTurnedScaledBlurredAndStyled) {
    int read = 0, total = 0;
    for (const micro_text &t : TEXTS) {
        for (const style_case &st : STYLES) {
            std::string opts = "\"version\":\"M" + std::to_string(t.version) + "\",\"ecc\":\"L\",\"margin\":2";
            if (*st.options) opts += std::string(",") + st.options;
            const grey src = make_grey(t.text, opts);
            ASSERT_FALSE(src.px.empty());
            // The source is sound: zxing-cpp reads the clean render.
            if (std::string(st.name) == "square") EXPECT_EQ(zxing_micro(src), t.text);
            for (const scene_case &sc : SCENES) {
                SCOPED_TRACE(std::string(st.name) + " M" + std::to_string(t.version) + " " + sc.name);
                std::string json;
                const bool ok = reads_micro(scene(src, sc.p), t.text, t.version, &json);
                EXPECT_TRUE(ok) << json;
                read += ok;
                ++total;
            }
        }
    }
    std::printf("micro scenes read: %d of %d\n", read, total);
}

// Our decoder over a grey image, with its trace.
struct traced {
    std::vector<qr_decoded> codes;
    qr_decode_trace trace;
};
traced decode_traced(grey g) {
    traced r;
    qr_err err;
    qr_decode_gray_all(g.px.data(), g.w, g.h, qr_decode_opts{}, r.codes, r.trace, err);
    return r;
}

bool ran(const traced &r, int pass) { return (r.trace.passes >> pass) & 1u; }

// Light modules on dark, turned and on the uneven backdrop: the inverted
// view's finder patterns.
TEST(MicroQrLocated, LightOnDark) {
    const grey src = make_grey("veltrana", R"("version":"M3","ecc":"L","margin":2,"dots":"circle")");
    placement p{25, 3.2};
    p.inverse = true;
    const traced r = decode_traced(scene(src, p));
    ASSERT_EQ(r.codes.size(), 1u);
    EXPECT_EQ(r.codes[0].text, "veltrana");
    EXPECT_EQ(r.codes[0].symbology, "micro-qr");
    EXPECT_TRUE(r.codes[0].inverted);
    EXPECT_EQ(r.trace.first_pass, QR_PASS_MICRO_LOCATED);
}

// The corners come back in image pixels, the finder's corner first: the
// symbol's centre and its side are where the scene put them.
TEST(MicroQrLocated, CornersInImagePixels) {
    const grey src = make_grey("lot 4711-b q3", R"("version":"M4","ecc":"L","margin":2)");
    const placement p{90, 3.0, 0, 0, false};
    const grey g = scene(src, p);
    const traced r = decode_traced(g);
    ASSERT_EQ(r.codes.size(), 1u);
    const auto &c = r.codes[0].corners;
    const double side = 17 * 3.0;
    EXPECT_NEAR(std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1]), side, 2.0);
    EXPECT_NEAR((c[0][0] + c[2][0]) / 2, g.w * 0.47, 2.0);
    EXPECT_NEAR((c[0][1] + c[2][1]) / 2, g.h * 0.53, 2.0);
    // Turned a quarter clockwise: the finder's corner is now top right.
    EXPECT_GT(c[0][0], c[2][0]);
    EXPECT_LT(c[0][1], c[2][1]);
}

// A clean symbol on its own is still read by the pure-image pass, and the
// located pass does not run after it.
TEST(MicroQrLocated, CleanSymbolStaysWithThePurePass) {
    const traced r = decode_traced(make_grey("MICRO7", R"("version":"M2","ecc":"L")"));
    ASSERT_EQ(r.codes.size(), 1u);
    EXPECT_EQ(r.trace.first_pass, QR_PASS_MICRO);
    EXPECT_FALSE(ran(r, QR_PASS_MICRO_LOCATED));
}

// A QR code is not taken for Micro QR: read as QR (plain, styled, turned),
// no other code, and when every finder pattern belongs to the code read the
// Micro QR pass does not run at all.
TEST(MicroQrLocated, QrCodesAreNotMicro) {
    const char *const styles[] = {R"("margin":4)", R"("margin":2,"dots":"circle","ring":"rounded","centre":"circle")",
                                  R"("margin":4,"version":3)"};
    for (const char *st : styles) {
        SCOPED_TRACE(st);
        const grey src = make_grey("https://example.com/q", st);
        const traced flat = decode_traced(src);
        ASSERT_EQ(flat.codes.size(), 1u);
        EXPECT_EQ(flat.codes[0].symbology, "qr");
        EXPECT_FALSE(ran(flat, QR_PASS_MICRO_LOCATED));
        const traced turned = decode_traced(scene(src, placement{20, 3.0}));
        ASSERT_EQ(turned.codes.size(), 1u);
        EXPECT_EQ(turned.codes[0].symbology, "qr");
        EXPECT_EQ(turned.codes[0].text, "https://example.com/q");
    }
}

// Two images side by side on white, 5 pixels from the edges.
grey side_by_side(const grey &a, const grey &b) {
    grey g;
    g.w = a.w + b.w + 10, g.h = std::max(a.h, b.h) + 10;
    g.px.assign(size_t(g.w) * g.h, 255);
    for (int y = 0; y < a.h; ++y) std::copy_n(&a.px[size_t(y) * a.w], a.w, &g.px[size_t(y + 5) * g.w + 5]);
    for (int y = 0; y < b.h; ++y) std::copy_n(&b.px[size_t(y) * b.w], b.w, &g.px[size_t(y + 5) * g.w + 5 + a.w]);
    return g;
}

// A QR code and a Micro QR code side by side: both, each with its symbology.
TEST(MicroQrLocated, NextToAQrCode) {
    const grey qr = make_grey("https://example.com/pair", R"("margin":2)");
    const grey micro = scene(make_grey("veltrana", R"("version":"M3","ecc":"L","margin":2)"),
                             placement{15, 4.0, 0, 0, false});
    const grey g = side_by_side(qr, micro);
    const traced r = decode_traced(g);
    ASSERT_EQ(r.codes.size(), 2u);
    // Reading order: the smaller Micro QR's centre is the higher one.
    EXPECT_EQ(r.codes[0].text, "veltrana");
    EXPECT_EQ(r.codes[0].symbology, "micro-qr");
    EXPECT_EQ(r.codes[1].text, "https://example.com/pair");
    EXPECT_EQ(r.codes[1].symbology, "qr");
    EXPECT_EQ(r.trace.first_pass, QR_PASS_NORMAL);
}

// The three finder patterns of a QR code are not located as Micro QR ones
// (a Micro QR finder stands alone), read or not; beside them the Micro QR
// finder still is.
TEST(MicroQrLocated, AQrCodesFinderTripleIsNotTried) {
    grey qr = make_grey("https://example.com/pair", R"("margin":2)");
    const grey micro = scene(make_grey("veltrana", R"("version":"M3","ecc":"L","margin":2)"),
                             placement{15, 4.0, 0, 0, false});
    const grey g = side_by_side(qr, micro);
    for (const bool with_micro : {false, true}) {
        SCOPED_TRACE(with_micro);
        const grey &img = with_micro ? g : qr;
        qr_capstone caps[QR_MAX_CAPSTONES];
        const int n = qr_locate_capstones(img.px.data(), img.w, img.h, caps, QR_MAX_CAPSTONES);
        ASSERT_EQ(n, with_micro ? 4 : 3);
        std::vector<qr_decoded> out;
        qr_micro_stats st;
        EXPECT_EQ(qr_read_micro_located(img.px.data(), img.w, img.h, caps, n, {}, false, out, &st), with_micro ? 1 : 0);
        EXPECT_EQ(st.finders, with_micro ? 1 : 0);
        if (with_micro) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].text, "veltrana");
        }
    }
}

// Nothing in noise, nor about lone finder patterns without timing patterns;
// the finders tried stay within the bound however many there are.
TEST(MicroQrLocated, NoiseAndLoneFindersGiveNothing) {
    grey g;
    g.w = 400, g.h = 300;
    g.px.resize(size_t(g.w) * g.h);
    uint32_t seed = 7;
    for (auto &v : g.px) v = uint8_t(lcg(seed) >> 24);
    EXPECT_TRUE(decode_traced(g).codes.empty());
    // A lattice of finder patterns (7 x 7 modules of 4 px, 3 modules apart).
    std::fill(g.px.begin(), g.px.end(), 255);
    std::vector<qr_capstone> caps;
    for (int fy = 0; fy + 40 <= g.h; fy += 40)
        for (int fx = 0; fx + 40 <= g.w; fx += 40) {
            for (int y = 0; y < 28; ++y)
                for (int x = 0; x < 28; ++x) {
                    const int ring = std::max(std::abs(2 * (x / 4) - 6), std::abs(2 * (y / 4) - 6)) / 2;
                    if (ring != 2) g.px[size_t(fy + 6 + y) * g.w + fx + 6 + x] = 0;
                }
            caps.push_back({fx + 20, fy + 20, 144, fx + 19.5f, fy + 19.5f});
        }
    EXPECT_TRUE(decode_traced(g).codes.empty());
    std::vector<qr_decoded> out;
    qr_micro_stats st;
    EXPECT_EQ(qr_read_micro_located(g.px.data(), g.w, g.h, caps.data(), int(caps.size()), {}, false, out, &st), 0);
    EXPECT_EQ(st.finders, QR_MICRO_MAX_FINDERS);
    EXPECT_EQ(st.reads, 0);  // no timing patterns: nothing worth a read
}

// The screen before the search over turns and sizes: finder patterns amid
// other marks (random modules right up to the ring: no separator, no quiet
// zone) are let go without a single grid scored, while the same patterns
// with light all round are searched, and a Micro QR symbol in a scene
// still is, and reads.
TEST(MicroQrLocated, FinderShapesAmidMarksAreNotSearched) {
    constexpr int PPM = 4, COLS = 48, ROWS = 30;
    const int places[][2] = {{3, 3}, {20, 4}, {36, 2}, {8, 19}, {27, 20}, {39, 18}};
    struct surround_case {
        const char *name;
        bool marks;  // random modules about each finder, else light
        int searched;
    };
    const surround_case cases[] = {{"amid marks", true, 0}, {"light all round", false, int(std::size(places))}};
    for (const surround_case &c : cases) {
        SCOPED_TRACE(c.name);
        grey g;
        g.w = COLS * PPM, g.h = ROWS * PPM;
        g.px.assign(size_t(g.w) * g.h, 255);
        uint32_t seed = 99;
        std::vector<char> dark(size_t(COLS) * ROWS, 0);
        if (c.marks)
            for (auto &d : dark) d = (lcg(seed) >> 31) != 0;
        std::vector<qr_capstone> caps;
        for (const auto &pl : places) {
            for (int v = -1; v <= 7; ++v)
                for (int u = -1; u <= 7; ++u) {
                    const int ring = std::max(std::abs(2 * u - 6), std::abs(2 * v - 6)) / 2;
                    // The light ring one module out only where nothing else is.
                    if (ring == 4 && c.marks) continue;
                    dark[size_t(pl[1] + v) * COLS + pl[0] + u] = ring != 2 && ring != 4;
                }
            const float cx = (pl[0] + 3.5f) * PPM - 0.5f, cy = (pl[1] + 3.5f) * PPM - 0.5f;
            caps.push_back({int(cx + 0.5f), int(cy + 0.5f), 9 * PPM * PPM, cx, cy});
        }
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x)
                if (dark[size_t(y / PPM) * COLS + x / PPM]) g.px[size_t(y) * g.w + x] = 0;
        std::vector<qr_decoded> out;
        qr_micro_stats st;
        EXPECT_EQ(qr_read_micro_located(g.px.data(), g.w, g.h, caps.data(), int(caps.size()), {}, false, out, &st), 0);
        EXPECT_EQ(st.finders, int(caps.size()));
        EXPECT_EQ(st.coarse, c.searched);
        if (c.searched == 0) EXPECT_EQ(st.scores, 0);
        else EXPECT_GT(st.scores, 0);
        EXPECT_EQ(st.reads, 0);
    }
    // A symbol in a scene passes the screen and reads.
    const grey src = make_grey("MICRO7", R"("version":"M2","ecc":"L","margin":2,"dots":"circle")");
    const grey g = scene(src, placement{30, 2.6, 0, 0.6});
    qr_capstone caps[QR_MAX_CAPSTONES];
    const int n = qr_locate_capstones(g.px.data(), g.w, g.h, caps, QR_MAX_CAPSTONES);
    ASSERT_GE(n, 1);
    std::vector<qr_decoded> out;
    qr_micro_stats st;
    ASSERT_EQ(qr_read_micro_located(g.px.data(), g.w, g.h, caps, n, {}, false, out, &st), 1);
    EXPECT_EQ(out[0].text, "MICRO7");
    EXPECT_GE(st.coarse, 1);
}

// The affine scorer that the coarse search and the first fits run on gives
// the plain scorer's bits: grids turned, scaled, off centre, half off the
// image and foreshortened (which take the plain path), every size.
TEST(MicroQrLocated, FastScoresMatchThePlainOnes) {
    const grey g = scene(make_grey("veltrana", R"("version":"M3","ecc":"L","margin":2,"dots":"circle")"),
                         placement{33, 3.1, 0.05, 0.7});
    uint32_t seed = 5;
    const auto unit = [&] { return double(lcg(seed) >> 8) / double(1u << 24); };
    int compared = 0;
    for (int i = 0; i < 400; ++i) {
        qr_micro_grid m;
        const double turn = 2 * M_PI * unit(), module = 1.0 + 5.0 * unit();
        m.cx = -20 + (g.w + 40) * unit(), m.cy = -20 + (g.h + 40) * unit();
        m.ax = module * std::cos(turn), m.ay = module * std::sin(turn);
        m.bx = -m.ay * (0.8 + 0.4 * unit()), m.by = m.ax * (0.8 + 0.4 * unit());
        if (i % 5 == 4) m.g = 0.02 * (unit() - 0.5), m.h = 0.02 * (unit() - 0.5);
        for (const int n : {0, 11, 13, 15, 17}) {
            const float plain = qr_micro_fit_score(g.px.data(), g.w, g.h, m, n, true);
            const float fast = qr_micro_fit_score(g.px.data(), g.w, g.h, m, n, false);
            ASSERT_EQ(std::memcmp(&plain, &fast, sizeof plain), 0) << i << " n " << n << ": " << plain << " vs " << fast;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 2000);
}

}  // namespace
