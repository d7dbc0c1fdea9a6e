// The compact SVG document (qr_svg_compact): its text (one path per fill,
// merged squares, the units, the number forms, the failures), and its
// picture: every style of the 6 dot x 6 ring x 3 centre matrix, solid and
// gradient, with and without a logo, rasterised by rsvg-convert at its own
// size, is the PNG of the same style within 0.5 % of its pixels, is
// well-formed XML and reads back with ZBar and with our decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "qrcode_internal.h"
#include "qrcode_svg_compact.h"
#include "test_support.h"

namespace {

const char *const TEXT = "https://veltrana.example/compact?item=7731";
constexpr int ECC = 1, MODULE = 6, MARGIN = 4;
const std::string LOGO = std::string(VQR_SOURCE_DIR) + "/docs/gallery/badge.png";

bool tools_present() {
    static const bool ok = vqr_test::run_command("command -v rsvg-convert >/dev/null && "
                                                 "command -v xmllint >/dev/null") == 0;
    return ok;
}

struct symbol {
    unsigned char modules[QR_MATRIX_BYTES];
    int n = 0;
};

// The matrix for TEXT under the process-wide style (a logo raises the level).
symbol encode(const char *text = TEXT) {
    symbol s;
    EXPECT_EQ(1, qr_encode_matrix(text, ECC, s.modules, &s.n)) << qr_last_error();
    return s;
}

std::string compact(const symbol &s, int module = MODULE, int margin = MARGIN) {
    std::string out;
    qr_err err;
    EXPECT_EQ(1, qr_svg_compact(g_style, s.modules, s.n, module, margin, out, err)) << err.msg;
    return out;
}

int count_of(const std::string &s, const std::string &what) {
    int k = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) k++;
    return k;
}

// The d attribute of the first path.
std::string first_path_data(const std::string &doc) {
    const size_t at = doc.find(" d=\"");
    if (at == std::string::npos) return "";
    return doc.substr(at + 4, doc.find('"', at + 4) - at - 4);
}

void apply_fills(bool gradient) {
    if (gradient) {
        qr_set_dot_gradient(0, 20, 20, 90, 90, 20, 20, 35.0f);
        qr_set_corner_square_gradient(1, 0, 70, 0, 0, 0, 0, 0.0f);
        qr_set_corner_dot_gradient(0, 110, 0, 0, 0, 0, 110, 90.0f);
        qr_set_background_gradient(1, 255, 255, 255, 215, 230, 250, 0.0f);
    } else {
        qr_set_dot_color(20, 40, 90);
        qr_set_corner_square_color(120, 0, 0);
        qr_set_corner_dot_color(0, 0, 0);
        qr_set_background_color(255, 250, 235, 255);
    }
}

class SvgCompact : public ::testing::Test {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_init(); }
};

// ---------------------------------------------------------------- document text

TEST_F(SvgCompact, DefaultStyleIsOnePathInModuleUnits) {
    const symbol s = encode();
    const std::string doc = compact(s, 10, 4);
    const int side = s.n + 8;
    const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                             std::to_string(side * 10) + "\" height=\"" +
                             std::to_string(side * 10) + "\" viewBox=\"0 0 " +
                             std::to_string(side) + " " + std::to_string(side) + "\">";
    EXPECT_EQ(0u, doc.find(head)) << doc.substr(0, 200);
    EXPECT_EQ(1, count_of(doc, "<path"));
    EXPECT_EQ(1, count_of(doc, "<rect width=\"" + std::to_string(side) + "\" height=\"" +
                                   std::to_string(side) + "\" fill=\"#fff\"/>"));
    // Black is the default fill, so the path names none; module units are whole.
    EXPECT_EQ(std::string::npos, doc.find("<path fill"));
    EXPECT_EQ(std::string::npos, doc.find("transform"));
    EXPECT_EQ(std::string::npos, first_path_data(doc).find('.'));
    EXPECT_EQ(doc.size() - 6, doc.rfind("</svg>"));
}

// Each case: the style, how many <path> elements (one per fill) and how
// many gradient definitions it needs.
struct fill_case {
    const char *name;
    void (*setup)();
    int paths;
    int gradients;
};

const fill_case FILL_CASES[] = {
    {"one colour, round figures", [] { qr_set_dot_style(QR_DOT_ROUNDED); }, 1, 0},
    {"one colour, round rings and centres",
     [] {
         qr_set_corner_square_style(QR_CORNER_SQUARE_CIRCLE);
         qr_set_corner_dot_style(QR_CORNER_DOT_CIRCLE);
     },
     1, 0},
    {"three colours",
     [] {
         qr_set_dot_color(10, 20, 30);
         qr_set_corner_square_color(200, 0, 0);
         qr_set_corner_dot_color(0, 200, 0);
     },
     3, 0},
    {"rings and centres share a colour", [] { qr_set_dot_color(10, 20, 30); }, 2, 0},
    {"gradient on every part",
     [] {
         qr_set_dot_gradient(0, 1, 2, 3, 200, 100, 0, 30.0f);
         qr_set_corner_square_gradient(1, 1, 2, 3, 200, 100, 0, 0.0f);
         qr_set_corner_dot_gradient(0, 1, 2, 3, 200, 100, 0, 45.0f);
         qr_set_background_gradient(0, 255, 255, 255, 200, 200, 200, 90.0f);
     },
     7, 8},
    // A linear gradient whose angle is not finite paints its start colour
    // in the raster; the document then needs no gradient for it.
    {"non-finite angles",
     [] {
         qr_set_dot_gradient(0, 90, 0, 0, 0, 0, 90, std::numeric_limits<float>::quiet_NaN());
         qr_set_corner_square_gradient(0, 90, 0, 0, 0, 0, 90,
                                       std::numeric_limits<float>::infinity());
         qr_set_corner_dot_gradient(0, 90, 0, 0, 0, 0, 90,
                                    -std::numeric_limits<float>::infinity());
     },
     1, 0},
};

TEST_F(SvgCompact, OnePathPerFill) {
    for (const fill_case &c : FILL_CASES) {
        qr_init();
        c.setup();
        const std::string doc = compact(encode());
        EXPECT_EQ(c.paths, count_of(doc, "<path")) << c.name;
        EXPECT_EQ(c.gradients, count_of(doc, "Gradient id=")) << c.name;
        std::string out;
        vqr_test::TempDir dir;
        vqr_test::write_file(dir.file("a.svg"), doc);
        if (tools_present())
            EXPECT_EQ(0, vqr_test::run_command("xmllint --noout " + dir.file("a.svg") + " 2>&1", &out))
                << c.name << out;
    }
}

// Numbers carry no digit that does not change them, and nothing separates
// tokens that do not need it.
TEST_F(SvgCompact, NumbersAndSeparatorsAreMinimal) {
    qr_set_dot_style(QR_DOT_LEAF_LARGE);
    qr_set_corner_square_style(QR_CORNER_SQUARE_ROUNDED_LARGE);
    qr_set_corner_dot_style(QR_CORNER_DOT_ROUNDED);
    qr_set_dot_gradient(0, 1, 2, 3, 200, 100, 0, 33.3f);
    qr_set_corner_square_color(40, 0, 0);
    qr_set_background_color(10, 20, 30, 128);
    const std::string doc = compact(encode());
    const std::regex wasteful("(^|[^0-9])0\\.|\\.[0-9]*0[^0-9]|  | >| />|> <|[0-9]\\.[0-9]+ \\.");
    std::smatch hit;
    EXPECT_FALSE(std::regex_search(doc, hit, wasteful)) << "at: " << hit.str();
    EXPECT_NE(std::string::npos, doc.find(" fill-opacity=\".5\""));  // 128 / 255 to one decimal
    EXPECT_NE(std::string::npos, doc.find("transform=\"scale(.5)\""));
    EXPECT_NE(std::string::npos, doc.find("<rect width=\"37\" height=\"37\" fill=\"#0a141e\""));
}

// Fixture matrices show the merging: an all-dark symbol is one outline; a
// dark ring is one outline with its hole wound the other way; a
// checkerboard, whose regions are all single cells, is one run per cell.
TEST_F(SvgCompact, SquaresMergeIntoOutlinesOrRuns) {
    symbol s;
    s.n = 21;
    for (int i = 0; i < 21 * 21; i++) s.modules[i] = 1;
    EXPECT_EQ("m2 2h21v21h-21", first_path_data(compact(s, 3, 2)));

    for (int r = 0; r < 21; r++)
        for (int c = 0; c < 21; c++) s.modules[r * 21 + c] = (r == 0 || c == 0 || r == 20 || c == 20);
    EXPECT_EQ("m0 0h21v21h-21m1-20v19h19v-19", first_path_data(compact(s, 1, 0)));

    for (int r = 0; r < 21; r++)
        for (int c = 0; c < 21; c++) s.modules[r * 21 + c] = (r + c) % 2 == 0;
    const std::string d = first_path_data(compact(s, 1, 0));
    EXPECT_EQ(0u, d.find("m0 0h1v1h-1m2-1h1v1h-1")) << d.substr(0, 80);
    EXPECT_EQ(221, count_of(d, "m"));  // every dark cell, one subpath each
}

TEST_F(SvgCompact, Failures) {
    const symbol s = encode();
    std::string out;
    qr_err err;
    EXPECT_EQ(-1, qr_svg_compact(g_style, nullptr, 21, 10, 4, out, err));
    EXPECT_EQ("qr_svg: bad symbol", err.msg);
    err.clear();
    EXPECT_EQ(-1, qr_svg_compact(g_style, s.modules, 5, 10, 4, out, err));
    EXPECT_EQ("qr_svg: bad symbol", err.msg);
    err.clear();
    EXPECT_EQ(-1, qr_svg_compact(g_style, s.modules, s.n, INT32_MAX / 2, 4, out, err));
    EXPECT_EQ("qr_svg: image too large", err.msg);
    err.clear();
    qr_style st = g_style;
    std::snprintf(st.logo_path, sizeof st.logo_path, "%s", "/nonexistent/logo.png");
    st.logo_ratio = 0.2f;
    EXPECT_EQ(-1, qr_svg_compact(st, s.modules, s.n, 10, 4, out, err));
    EXPECT_EQ(QR_READ_FAILED, err.msg);
    // A module size below 1 and a negative margin are those of the raster.
    err.clear();
    ASSERT_EQ(1, qr_svg_compact(g_style, s.modules, s.n, 0, -3, out, err)) << err.msg;
    const std::string across = std::to_string(s.n);
    EXPECT_NE(std::string::npos, out.find("width=\"" + across + "\" height=\"" + across +
                                          "\" viewBox=\"0 0 " + across + " " + across + "\""));
}

// The writer reads only its arguments: threads with different styles at
// once get what each gets alone.
TEST_F(SvgCompact, ThreadsGetTheirOwnDocuments) {
    const symbol s = encode();
    std::vector<qr_style> styles;
    std::vector<std::string> alone;
    for (int i = 0; i < 8; i++) {
        qr_init();
        qr_set_dot_style(i % 6);
        qr_set_corner_square_style((i + 1) % 6);
        qr_set_corner_dot_style(i % 3);
        if (i % 2) apply_fills(i % 4 == 1);
        styles.push_back(g_style);
        std::string out;
        qr_err err;
        ASSERT_EQ(1, qr_svg_compact(g_style, s.modules, s.n, 5, 2, out, err));
        alone.push_back(out);
    }
    std::vector<std::string> got(styles.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < styles.size(); i++)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; k++) {
                qr_err err;
                if (qr_svg_compact(styles[i], s.modules, s.n, 5, 2, got[i], err) != 1) return;
                if (got[i] != alone[i]) return;
            }
        });
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < styles.size(); i++) EXPECT_EQ(alone[i], got[i]) << "style " << i;
}

// ---------------------------------------------------------------- picture

// Largest channel difference per pixel, colours composited over white, alpha
// compared as it is; the share of pixels where it is over tol.
double differing_share(const vqr_test::Image &a, const vqr_test::Image &b, int tol) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 1.0;
    size_t off = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int worst = std::abs(a.rgba[i + 3] - b.rgba[i + 3]);
        for (int c = 0; c < 3; c++) {
            const int va = (a.rgba[i + c] * a.rgba[i + 3] + 255 * (255 - a.rgba[i + 3])) / 255;
            const int vb = (b.rgba[i + c] * b.rgba[i + 3] + 255 * (255 - b.rgba[i + 3])) / 255;
            worst = std::max(worst, std::abs(va - vb));
        }
        if (worst > tol) off++;
    }
    return double(off) / double(a.rgba.size() / 4);
}

vqr_test::Image raster_png(const char *text = TEXT) {
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text, ECC, MODULE, MARGIN, &len);
    vqr_test::Image img;
    if (png) img = vqr_test::load_image(png, size_t(len));
    qr_free_buffer(png);
    return img;
}

// One document of the picture checks: its style as set by setup(), written
// beside the PNG of the same style.
struct rendered {
    std::string label;
    std::string svg_path;
    vqr_test::Image png;
    // ZBar fits its grid to the straight outer edges of the finders; circle
    // rings have none, and on the 37-module symbol that a logo's level H
    // needs it reads some of them and not others (PNG and SVG alike, see
    // test_raster.cpp). Our decoder must read these too.
    bool zbar_at_its_limit = false;
};

// Writes every document, rasterises them all at once in parallel, then
// checks each: same size as the PNG, at most 0.5 % of pixels differing by
// more than 32, our decoder and ZBar read the text; and xmllint accepts all.
void check_pictures(const std::vector<rendered> &docs, const char *text = TEXT) {
    std::string list, files;
    for (const rendered &d : docs) {
        list += d.svg_path + "\n";
        files += " " + d.svg_path;
    }
    const std::string dir = docs.front().svg_path.substr(0, docs.front().svg_path.rfind('/'));
    vqr_test::write_file(dir + "/list", list);
    std::string out;
    ASSERT_EQ(0, vqr_test::run_command("xargs -P 4 -I{} rsvg-convert -o {}.png {} < " + dir +
                                       "/list 2>&1", &out)) << out;
    ASSERT_EQ(0, vqr_test::run_command("xmllint --noout" + files + " 2>&1", &out)) << out;
    EXPECT_EQ("", out);
    double worst = 0;
    std::string worst_label;
    for (const rendered &d : docs) {
        const vqr_test::Image drawn = vqr_test::load_image_file(d.svg_path + ".png");
        ASSERT_EQ(d.png.width, drawn.width) << d.label;
        ASSERT_EQ(d.png.height, drawn.height) << d.label;
        const double share = differing_share(drawn, d.png, 32);
        EXPECT_LE(share, 0.005) << d.label;
        if (share >= worst) worst = share, worst_label = d.label;
        ::testing::Test::RecordProperty(d.label, std::to_string(share * 100.0));
        if (!d.zbar_at_its_limit)
            EXPECT_TRUE(vqr_test::zbar_reads(drawn, text)) << d.label << ": ZBar";
        else if (!vqr_test::zbar_reads(drawn, text))
            std::printf("note: ZBar does not read %s (known limit)\n", d.label.c_str());
        EXPECT_EQ(1, qr_decode_run_rgba(drawn.rgba.data(), drawn.width, drawn.height))
            << d.label << ": our decoder";
        EXPECT_STREQ(text, qr_decode_result()) << d.label;
    }
    std::printf("svg-vs-png: worst %.3f%% of pixels differ (%s)\n", worst * 100.0,
                worst_label.c_str());
}

class SvgCompactPicture : public ::testing::TestWithParam<std::tuple<int, int>> {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_init(); }
};

// For one dot and ring style: the three centres, solid and gradient, with
// and without the logo.
TEST_P(SvgCompactPicture, MatchesThePngAndScans) {
    if (!tools_present()) GTEST_SKIP() << "rsvg-convert or xmllint missing";
    const auto [dot, ring] = GetParam();
    vqr_test::TempDir dir;
    std::vector<rendered> docs;
    for (int centre = 0; centre < 3; centre++)
        for (int gradient = 0; gradient < 2; gradient++)
            for (int logo = 0; logo < 2; logo++) {
                qr_init();
                qr_set_dot_style(dot);
                qr_set_corner_square_style(ring);
                qr_set_corner_dot_style(centre);
                apply_fills(gradient != 0);
                if (logo) qr_set_logo(LOGO.c_str(), 0.25f, 3);
                rendered d;
                d.label = "centre" + std::to_string(centre) + (gradient ? "_gradient" : "_solid") +
                          (logo ? "_logo" : "");
                d.svg_path = dir.file(d.label + ".svg");
                vqr_test::write_file(d.svg_path, compact(encode()));
                d.png = raster_png();
                ASSERT_GT(d.png.width, 0) << qr_last_error();
                d.zbar_at_its_limit = ring == QR_CORNER_SQUARE_CIRCLE && logo;
                docs.push_back(std::move(d));
            }
    check_pictures(docs);
}

std::string case_name(const ::testing::TestParamInfo<SvgCompactPicture::ParamType> &info) {
    return "dot" + std::to_string(std::get<0>(info.param)) + "_ring" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(StyleMatrix, SvgCompactPicture,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 6)),
                         case_name);

// Backgrounds and angles the matrix does not reach: a transparent and a
// half-transparent background (the logo plate shows the background alone,
// as the raster overwrites it), a radial background, angles that are not
// finite, and steep ones.
TEST_F(SvgCompact, BackgroundsAndAnglesMatchThePng) {
    if (!tools_present()) GTEST_SKIP() << "rsvg-convert or xmllint missing";
    struct picture_case {
        const char *label;
        void (*setup)();
    };
    static const picture_case CASES[] = {
        {"transparent_logo",
         [] {
             qr_set_background_color(255, 255, 255, 0);
             qr_set_dot_style(QR_DOT_ROUNDED);
             qr_set_logo(LOGO.c_str(), 0.3f, 0);
         }},
        {"half_transparent_logo",
         [] {
             qr_set_background_color(250, 240, 200, 128);
             qr_set_dot_style(QR_DOT_CIRCLE);
             qr_set_logo(LOGO.c_str(), 0.2f, 6);
         }},
        {"radial_background_logo",
         [] {
             qr_set_background_gradient(1, 255, 255, 255, 180, 200, 255, 0.0f);
             qr_set_dot_gradient(1, 0, 0, 0, 120, 0, 60, 0.0f);
             qr_set_logo(LOGO.c_str(), 0.3f, 2);
         }},
        {"nan_angle",
         [] {
             qr_set_dot_gradient(0, 0, 0, 150, 150, 0, 0, std::numeric_limits<float>::quiet_NaN());
             qr_set_background_gradient(0, 255, 255, 255, 200, 255, 200,
                                        -std::numeric_limits<float>::infinity());
         }},
        {"steep_angles",
         [] {
             qr_set_dot_style(QR_DOT_LEAF);
             qr_set_dot_gradient(0, 0, 0, 150, 150, 0, 0, -1e6f);
             qr_set_corner_square_gradient(0, 0, 90, 0, 0, 0, 90, 725.0f);
             qr_set_corner_dot_gradient(0, 0, 90, 0, 0, 0, 90, -90.0f);
         }},
    };
    vqr_test::TempDir dir;
    std::vector<rendered> docs;
    for (const picture_case &c : CASES) {
        qr_init();
        c.setup();
        rendered d;
        d.label = c.label;
        d.svg_path = dir.file(d.label + ".svg");
        vqr_test::write_file(d.svg_path, compact(encode()));
        d.png = raster_png();
        ASSERT_GT(d.png.width, 0) << qr_last_error();
        docs.push_back(std::move(d));
    }
    check_pictures(docs);
}

}  // namespace

// ---------------------------------------------------------------- through qr_make

namespace {

struct made {
    int rc = 0;
    std::string bytes, err;
};

made make(const char *text, const std::string &options) {
    made r;
    unsigned char *out = nullptr;
    int len = 0;
    char err[512] = "";
    r.rc = qr_make(text, options.c_str(), &out, &len, err, sizeof err);
    if (out != nullptr) r.bytes.assign(reinterpret_cast<char *>(out), size_t(len));
    qr_free_buffer(out);
    r.err = err;
    return r;
}

// "format": "svg" gives the compact document unless "svg": "spec" asks for
// the per-module one; both are the style's, with the level a logo raises.
TEST_F(SvgCompact, QrMakeWritesTheCompactDocumentByDefault) {
    qr_set_dot_style(QR_DOT_ROUNDED);
    qr_set_corner_square_style(QR_CORNER_SQUARE_CIRCLE);
    qr_set_logo(LOGO.c_str(), 0.2f, 4);
    const std::string want = compact(encode(), 6, 3);
    const std::string opts = R"({"format":"svg","dots":"rounded","ring":"circle","module-size":6,"margin":3,"logo":")" +
                             LOGO + R"(","logo-ratio":0.2,"logo-padding":4)";
    const made by_default = make(TEXT, opts + "}");
    ASSERT_EQ(1, by_default.rc) << by_default.err;
    EXPECT_EQ(want, by_default.bytes);
    const made asked = make(TEXT, opts + R"(,"svg":"compact"})");
    EXPECT_EQ(want, asked.bytes);
    const made per_module = make(TEXT, opts + R"(,"svg":"spec"})");
    ASSERT_EQ(1, per_module.rc) << per_module.err;
    EXPECT_EQ(qr_encode_to_svg_string(TEXT, ECC, 6, 3), per_module.bytes);

    const made missing = make(TEXT, R"({"format":"svg","logo":"/no/such/logo.png"})");
    EXPECT_EQ(-1, missing.rc);
    // The file and the system's reason, as for PNG.
    EXPECT_EQ("qr_make: logo: cannot read '/no/such/logo.png': No such file or directory", missing.err);
}

// Presets and gradients through qr_make: the SVG is the PNG of the same
// options (each finder's gradient spans that finder in both).
TEST_F(SvgCompact, QrMakeSvgMatchesQrMakePng) {
    if (!tools_present()) GTEST_SKIP() << "rsvg-convert or xmllint missing";
    static const char *const OPTIONS[] = {
        R"("preset":"neon")",
        R"("preset":"elegant")",
        R"("preset":"dots")",
        R"("dot-gradient":"linear:#1a365d:#7c3aed:45","ring-gradient":"linear:#1a365d:#7c3aed:45","background":"#f7f9fc")",
        R"("dots":"leaf","ring-gradient":"radial:#f00:#00f","centre-gradient":"linear:#000:#0a0:90","background-gradient":"linear:white:lightyellow:90")",
    };
    vqr_test::TempDir dir;
    std::vector<rendered> docs;
    int k = 0;
    for (const char *o : OPTIONS) {
        const std::string common = std::string("{") + o + R"(,"module-size":6,"margin":4)";
        const made svg = make(TEXT, common + R"(,"format":"svg"})");
        const made png = make(TEXT, common + "}");
        ASSERT_EQ(1, svg.rc) << o << ": " << svg.err;
        ASSERT_EQ(1, png.rc) << o << ": " << png.err;
        rendered d;
        d.label = o;
        d.svg_path = dir.file("make" + std::to_string(k++) + ".svg");
        vqr_test::write_file(d.svg_path, svg.bytes);
        d.png = vqr_test::load_image(reinterpret_cast<const unsigned char *>(png.bytes.data()),
                                     png.bytes.size());
        // ZBar reads no light-on-dark code (neon): the SVG must scan where the PNG does.
        d.zbar_at_its_limit = !vqr_test::zbar_reads(d.png, TEXT);
        docs.push_back(std::move(d));
    }
    check_pictures(docs);
}

}  // namespace
