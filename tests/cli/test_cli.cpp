// End-to-end tests of vqr: each runs the built program as a user would, checks
// its exit code and messages, and reads the images it wrote back with ZBar
// (the independent decoder) and with `vqr decode`.

#include <gtest/gtest.h>

#include <simdjson.h>

#include "test_support.h"
#include "qrcode_internal.h"
#include "veltrana_qrcode.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace vqr_test;

namespace {

struct result {
    int rc = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string &arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs vqr with args in dir; stdin_file, when given, is fed on stdin.
template <class Dir> result vqr(const Dir &dir, const std::vector<std::string> &args, const std::string &stdin_file = "") {
    std::string cmd = "cd " + quote(dir.path()) + " && " + quote(VQR_CLI);
    for (const auto &a : args) cmd += " " + quote(a);
    cmd += " 2>" + quote(dir.file(".stderr"));
    cmd += stdin_file.empty() ? " </dev/null" : " <" + quote(stdin_file);
    result r;
    r.rc = run_command(cmd, &r.out);
    r.err = read_file(dir.file(".stderr"));
    return r;
}

// ZBar's reading of an image file; light-on-dark codes (the neon preset) are
// inverted first, since ZBar only reads dark modules on light.
std::string zbar_text(const std::string &png, bool inverted = false) {
    Image img = load_image_file(png);
    if (inverted)
        for (size_t i = 0; i < img.rgba.size(); i++)
            if (i % 4 != 3) img.rgba[i] = static_cast<unsigned char>(255 - img.rgba[i]);
    const auto found = zbar_decode(img);
    return found.size() == 1 ? found[0] : "<" + std::to_string(found.size()) + " codes>";
}

std::string svg_to_png(const TempDir &dir, const std::string &svg) {
    const std::string png = svg + ".render.png";
    EXPECT_EQ(0, run_command("rsvg-convert -o " + quote(png) + " " + quote(svg) + " 2>&1"));
    return png;
}

std::map<std::string, std::string> dir_files(const std::string &path) {
    std::map<std::string, std::string> files;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return files;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        files[name] = read_file(path + "/" + name);
    }
    closedir(d);
    return files;
}

const std::string TEXT = "https://example.com/vqr?q=1";

// A 40 x 40 orange disc on transparency, as a logo file.
void write_logo(const std::string &path) {
    qr_canvas canvas{};
    ASSERT_EQ(0, qr_canvas_init(&canvas, 40, 40));
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++)
            if ((x - 20) * (x - 20) + (y - 20) * (y - 20) < 19 * 19) blend_px(&canvas, x, y, 230, 100, 0, 255);
    unsigned char *png = nullptr;
    int len = 0;
    ASSERT_EQ(0, qr_png_write_mem(&canvas, &png, &len));
    write_file(path, std::string(reinterpret_cast<const char *>(png), static_cast<size_t>(len)));
    std::free(png);
    qr_canvas_free(&canvas);
}

// ------------------------------------------------------------------ encode
struct style_case {
    const char *name;
    std::vector<std::string> args;
    bool inverted = false;
    std::string warning = "";  // the first warning of the scannability report, if any
};
void PrintTo(const style_case &c, std::ostream *os) { *os << c.name; }

class EncodeStyle : public ::testing::TestWithParam<style_case> {};

// Every style written as PNG and SVG scans with ZBar, and vqr decode reads the PNG.
TEST_P(EncodeStyle, PngAndSvgScan) {
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    for (auto &a : args)
        if (a == "@logo") {
            write_logo(dir.file("logo-src.png"));
            a = dir.file("logo-src.png");
        }
    std::vector<std::string> png_args = {"encode", TEXT, "-o", "out.png"};
    png_args.insert(png_args.end(), args.begin(), args.end());
    result r = vqr(dir, png_args);
    ASSERT_EQ(0, r.rc) << r.err;
    if (GetParam().warning.empty()) {
        EXPECT_EQ("", r.err);
    } else {
        EXPECT_EQ(0u, r.err.find("vqr: warning: " + GetParam().warning + "\n")) << r.err;
        for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
            EXPECT_EQ(at, r.err.find("vqr: warning: ", at)) << r.err;
    }
    EXPECT_EQ(TEXT, zbar_text(dir.file("out.png"), GetParam().inverted));
    result d = vqr(dir, {"decode", "out.png"});
    EXPECT_EQ(0, d.rc) << d.err;
    EXPECT_EQ(TEXT + "\n", d.out);

    std::vector<std::string> svg_args = {"encode", TEXT, "-o", "out.svg"};
    svg_args.insert(svg_args.end(), args.begin(), args.end());
    r = vqr(dir, svg_args);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(TEXT, zbar_text(svg_to_png(dir, dir.file("out.svg")), GetParam().inverted));
}

const style_case STYLE_CASES[] = {
    {"default", {}},
    {"modern", {"--preset", "modern"}},
    {"dots", {"--preset", "dots"}},
    {"elegant", {"--preset", "elegant"}},
    {"neon", {"--preset", "neon"}, true},
    {"corporate", {"--preset", "corporate"}},
    {"minimal", {"--preset", "minimal"}},
    {"shapes", {"--dots", "leaf", "--ring", "rounded-soft", "--centre", "circle", "-e", "Q"}},
    // The neon rings stay cyan on white: the report fails that contrast, and
    // ZBar still reads a clean raster of it.
    {"preset_then_options", {"--preset", "neon", "--dots", "square", "--background", "#ffffff", "--dot-color", "000000", "--force"},
     false, "contrast 1.3:1 between #00ffe5 and #ffffff; readers need 3:1 or more: darken the modules or lighten the background"},
    {"gradients", {"--dot-gradient", "radial:#0000aa:#000000", "--ring-gradient", "linear:#550000:#000055:90",
                   "--background-gradient", "linear:#ffffff:#e0f0ff"}},
    {"transparent", {"--background", "transparent", "-s", "6", "-m", "2"}, false,
     "quiet zone of 2 modules; the standard asks for 4: use --margin 4"},
    {"logo", {"--logo", "@logo", "--logo-ratio", "0.2", "--logo-padding", "2"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, EncodeStyle, ::testing::ValuesIn(STYLE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The options change what is drawn: a preset and a shape give other pixels
// than the default, and options given after a preset win over it.
TEST(CliEncode, OptionsChangeTheImage) {
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"encode", TEXT, "-o", "plain.png"}).rc);
    ASSERT_EQ(0, vqr(dir, {"encode", TEXT, "-o", "neon.png", "--preset", "neon"}).rc);
    // Neon's cyan on white fails the contrast check: --force writes it.
    ASSERT_EQ(0, vqr(dir, {"encode", TEXT, "-o", "neon-white.png", "--preset", "neon", "--background", "#ffffff", "--force"}).rc);
    const Image plain = load_image_file(dir.file("plain.png"));
    const Image neon = load_image_file(dir.file("neon.png"));
    const Image white = load_image_file(dir.file("neon-white.png"));
    ASSERT_GT(plain.width, 0);
    ASSERT_EQ(plain.width, neon.width);
    // Top-left pixel is quiet zone: the background colour.
    EXPECT_EQ(255, plain.px(0, 0)[0]);
    EXPECT_EQ(15, neon.px(0, 0)[0]);
    EXPECT_EQ(35, neon.px(0, 0)[2]);
    EXPECT_EQ(255, white.px(0, 0)[0]);
    EXPECT_NE(read_file(dir.file("neon.png")), read_file(dir.file("neon-white.png")));
    // Size: (21 modules + 2 * 4) * 10 px for a version 1 text.
    ASSERT_EQ(0, vqr(dir, {"encode", "HELLO", "-o", "v1.png", "-s", "3", "-m", "1"}).rc);
    EXPECT_EQ(23 * 3, load_image_file(dir.file("v1.png")).width);
}

// Text from stdin ("-" or nothing) and output to stdout ("-o -") give the same
// bytes as the argument and file forms.
TEST(CliEncode, StdinAndStdout) {
    TempDir dir;
    write_file(dir.file("text.txt"), TEXT + "\n");
    for (const char *ext : {"png", "svg"}) {
        SCOPED_TRACE(ext);
        const std::string file = std::string("ref.") + ext;
        ASSERT_EQ(0, vqr(dir, {"encode", TEXT, "-o", file, "--preset", "dots"}).rc);
        const std::string want = read_file(dir.file(file));
        ASSERT_FALSE(want.empty());
        result r = vqr(dir, {"encode", TEXT, "-o", "-", "--format", ext, "--preset", "dots"});
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(want, r.out);
        r = vqr(dir, {"encode", "-", "-o", std::string("dash.") + ext, "--preset", "dots"}, dir.file("text.txt"));
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(want, read_file(dir.file(std::string("dash.") + ext)));
        r = vqr(dir, {"encode", "-o", "-", "--format", ext, "--preset", "dots"}, dir.file("text.txt"));
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(want, r.out);
    }
    // "-o -" without --format is PNG.
    result r = vqr(dir, {"encode", TEXT, "-o", "-"});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(std::string("\x89PNG", 4), r.out.substr(0, 4));
    EXPECT_EQ(TEXT, zbar_decode_png(reinterpret_cast<const unsigned char *>(r.out.data()), r.out.size()).at(0));
}

// ------------------------------------------------------------------ payloads
struct payload_case {
    const char *name;
    std::vector<std::string> args;
    std::string want;  // the exact text ZBar must read; empty: see contains
    std::vector<std::string> contains;
};
void PrintTo(const payload_case &c, std::ostream *os) { *os << c.name; }

class Payload : public ::testing::TestWithParam<payload_case> {};

TEST_P(Payload, WritesThePayloadText) {
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"-o", "p.png", "-s", "4"});
    const result r = vqr(dir, args);
    ASSERT_EQ(0, r.rc) << r.err;
    const std::string got = zbar_text(dir.file("p.png"));
    if (!GetParam().want.empty()) EXPECT_EQ(GetParam().want, got);
    for (const auto &part : GetParam().contains) EXPECT_NE(std::string::npos, got.find(part)) << part << " in " << got;
    // Our own decoder reads the same text.
    const result d = vqr(dir, {"decode", "p.png"});
    EXPECT_EQ(got + "\n", d.out);
}

const payload_case PAYLOAD_CASES[] = {
    {"wifi", {"wifi", "--ssid", "Home", "--password", "s3cret;x"}, "WIFI:T:WPA;S:Home;P:s3cret\\;x;;", {}},
    {"wifi_open", {"wifi", "--ssid", "Guest", "--security", "nopass", "--preset", "dots"}, "WIFI:T:nopass;S:Guest;;", {}},
    {"vcard",
     {"vcard", "--name", "Ada Lovelace", "--phone", "+44 20 7946 0000"},
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\nTEL;TYPE=CELL:+44 20 7946 0000\r\nEND:VCARD\r\n",
     {}},
    {"email", {"email", "--to", "x@example.com", "--subject", "Hi there", "--body", "a/b"},
     "mailto:x@example.com?subject=Hi%20there&body=a%2Fb", {}},
    {"sms", {"sms", "--phone", "+1 (2) 3-45", "--text", "On my way"}, "smsto:+123-45:On my way", {}},
    {"geo", {"geo", "--lat", "48.8584", "--lon", "2.2945"}, "geo:48.858400,2.294500", {}},
    {"geo_negative", {"geo", "--lat", "-33.8568", "--lon", "-151.2153", "--preset", "minimal"},
     "geo:-33.856800,-151.215300", {}},
    {"mecard", {"mecard", "--name", "Ada Lovelace", "--phone", "+44 20 7946 0000"}, "", {"MECARD:", "TEL:+44 20 7946 0000;"}},
    {"tel", {"tel", "--number", "+1 555 0100"}, "", {"tel:+1"}},
    {"epc", {"epc", "--name", "Red Cross", "--iban", "DE33100205000001194700", "--amount", "10", "--text", "Donation"},
     "", {"BCD\n002\n1\nSCT\n", "\nRed Cross\nDE33100205000001194700\nEUR10.00\n"}},
    {"event",
     {"event", "--title", "Lunch", "--start", "2024-06-01T12:00:00Z", "--end", "20240601T130000Z", "--location", "Cafe"},
     "",
     {"BEGIN:VCALENDAR\r\n", "\r\nDTSTART:20240601T120000Z\r\nDTEND:20240601T130000Z\r\nSUMMARY:Lunch\r\nLOCATION:Cafe\r\n",
      "END:VEVENT\r\nEND:VCALENDAR\r\n"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, Payload, ::testing::ValuesIn(PAYLOAD_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A payload to stdout is the same PNG as the file form.
TEST(CliPayload, Stdout) {
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"geo", "--lat", "1", "--lon", "2", "-o", "g.png"}).rc);
    const result r = vqr(dir, {"geo", "--lat", "1", "--lon", "2", "-o", "-"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(read_file(dir.file("g.png")), r.out);
}

// ------------------------------------------------------------------ errors
struct error_case {
    const char *name;
    std::vector<std::string> args;
    int rc;
    std::string message;  // a line stderr must hold
};
void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

class Errors : public ::testing::TestWithParam<error_case> {};

// Usage errors exit 2 with the message and the usage line; library failures
// exit 1 with "vqr: " and the library's message; nothing is written.
TEST_P(Errors, ExitCodeAndMessage) {
    TempDir dir;
    write_file(dir.file("notes.txt"), "not an image at all");
    write_file(dir.file("pic.webp"), std::string("RIFF\x24\0\0\0WEBPVP8 ", 16));
    const result r = vqr(dir, GetParam().args);
    EXPECT_EQ(GetParam().rc, r.rc) << r.err;
    // The first line is the message.
    EXPECT_EQ(GetParam().message, r.err.substr(0, r.err.find('\n'))) << r.err;
    if (GetParam().rc == 2) {
        EXPECT_NE(std::string::npos, r.err.find("Usage: vqr")) << r.err;
    }
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(file_exists(dir.file("x.png")));
}

const std::string LONG_TEXT(3000, 'a');

// Option values are judged by the library's one parser (the same words as
// qr_make's options), shown with the flag's name; nothing names an internal
// function, and file problems name the path and the system's reason.
const error_case ERROR_CASES[] = {
    // usage
    {"no_subcommand", {}, 2, "vqr: A subcommand is required"},
    {"unknown_subcommand", {"paint"}, 2, "vqr: unknown subcommand 'paint' (use encode, wifi, vcard, mecard, email, sms, tel, geo, event, epc, batch, decode, check, version, gallery, completion or serve)"},
    {"misspelt_subcommand", {"encdoe", "hi"}, 2, "vqr: unknown subcommand 'encdoe' (did you mean 'encode'?) (use encode, wifi, vcard, mecard, email, sms, tel, geo, event, epc, batch, decode, check, version, gallery, completion or serve)"},
    {"misspelt_option", {"encode", "hi", "-o", "x.png", "--dot-colr", "red"}, 2,
     "vqr encode: unknown option '--dot-colr' (did you mean '--dot-color'?)"},
    {"unknown_shape", {"encode", "hi", "-o", "x.png", "--dots", "star"}, 2,
     "vqr encode: unknown --dots value 'star' (use one of: square, rounded, circle, leaf, leaf-large, rounded-large)"},
    {"unknown_ring", {"encode", "hi", "-o", "x.png", "--ring", "leaf"}, 2,
     "vqr encode: unknown --ring value 'leaf' (use one of: square, circle, rounded, rounded-large, rounded-small, rounded-soft)"},
    {"unknown_centre", {"encode", "hi", "-o", "x.png", "--center", "leaf"}, 2,
     "vqr encode: unknown --centre value 'leaf' (use one of: square, circle, rounded)"},
    {"misspelt_preset", {"encode", "hi", "-o", "x.png", "--preset", "modrn"}, 2,
     "vqr encode: unknown --preset value 'modrn' (did you mean 'modern'?)"},
    {"bad_colour", {"encode", "hi", "-o", "x.png", "--dot-color", "#12345g"}, 2,
     "vqr encode: bad colour '#12345g' for --dot-color (use #rrggbb, #rgb or a CSS name)"},
    {"alpha_on_dots", {"encode", "hi", "-o", "x.png", "--dot-color", "#11223344"}, 2,
     "vqr encode: bad colour '#11223344' for --dot-color (use #rrggbb, #rgb or a CSS name)"},
    {"misspelt_background", {"encode", "hi", "-o", "x.png", "--background", "whte"}, 2,
     "vqr encode: bad colour 'whte' for --background (did you mean 'white'? use #rrggbb, #rgb, #rrggbbaa, a CSS name or transparent)"},
    {"bad_gradient", {"encode", "hi", "-o", "x.png", "--dot-gradient", "linear:#000000"}, 2,
     "vqr encode: bad gradient 'linear:#000000' for --dot-gradient (use linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb or CSS names)"},
    {"radial_with_angle", {"encode", "hi", "-o", "x.png", "--ring-gradient", "radial:#000000:#ffffff:45"}, 2,
     "vqr encode: bad gradient 'radial:#000000:#ffffff:45' for --ring-gradient (use linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb or CSS names)"},
    {"colour_and_gradient", {"encode", "hi", "-o", "x.png", "--dot-color", "#000000", "--dot-gradient", "radial:#000000:#ffffff"}, 2,
     "vqr encode: --dot-color and --dot-gradient exclude each other"},
    {"bad_ecc", {"encode", "hi", "-o", "x.png", "-e", "X"}, 2, "vqr encode: unknown --ecc value 'X' (use one of: L, M, Q, H)"},
    {"bad_module_size", {"encode", "hi", "-o", "x.png", "-s", "0"}, 2,
     "vqr encode: --module-size must be an integer from 1 to 1000 (got 0)"},
    {"fractional_module_size", {"encode", "hi", "-o", "x.png", "-s", "10.5"}, 2,
     "vqr encode: --module-size must be an integer from 1 to 1000 (got 10.5)"},
    {"bad_mask", {"encode", "hi", "-o", "x.png", "--mask", "8"}, 2, "vqr encode: --mask must be an integer from 0 to 7 (got 8)"},
    {"bad_version", {"encode", "hi", "-o", "x.png", "--version", "41"}, 2,
     "vqr encode: --version must be an integer from 1 to 40 or M1 to M4 (got 41)"},
    {"exact_without_version", {"encode", "hi", "-o", "x.png", "--version-exact"}, 2,
     "vqr encode: --version-exact needs --version"},
    {"unknown_type", {"encode", "hi", "-o", "x.jpg"}, 2,
     "vqr encode: cannot tell the output type of 'x.jpg': name it .png, .svg, .pdf, .eps or .txt, or pass -t"},
    {"misspelt_type", {"encode", "hi", "-t", "pnf"}, 2,
     "vqr encode: --type: unknown type 'pnf' (did you mean 'png'?) (use png, svg, pdf, eps, utf8, ansi or txt)"},
    {"missing_logo", {"encode", "hi", "-o", "x.png", "--logo", "nope.png"}, 2,
     "vqr encode: --logo: cannot read 'nope.png': No such file or directory"},
    {"webp_logo", {"encode", "hi", "-o", "x.png", "--logo", "pic.webp"}, 2,
     "vqr encode: --logo: 'pic.webp': unsupported image format (WebP)"},
    {"ratio_without_logo", {"encode", "hi", "-o", "x.png", "--logo-ratio", "0.3"}, 2, "vqr encode: --logo-ratio needs --logo"},
    {"wifi_without_ssid", {"wifi", "-o", "x.png"}, 2, "vqr wifi: --ssid is required"},
    {"payload_bad_shape", {"wifi", "--ssid", "a", "-o", "x.png", "--dots", "cirle"}, 2,
     "vqr wifi: unknown --dots value 'cirle' (did you mean 'circle'?)"},
    {"geo_out_of_range", {"geo", "--lat", "90.5", "--lon", "0", "-o", "x.png"}, 2,
     "vqr geo: --lat: must be a number from -90 to 90 (got 90.5)"},
    {"batch_jobs_zero", {"batch", "items.json", "-d", "out", "--jobs", "0"}, 2,
     "vqr batch: --jobs: Value 0 not in range 1 to 1024"},
    {"decode_nothing", {"decode"}, 2, "vqr decode: images is required"},
    {"option_before_subcommand", {"--verbose", "encode", "hi", "-o", "x.png"}, 2,
     "vqr: unknown option '--verbose' (options go after the subcommand: vqr SUBCOMMAND [OPTIONS])"},
    {"geo_nan", {"geo", "--lat", "nan", "--lon", "0", "-o", "x.png"}, 2, "vqr geo: --lat: must be a number from -90 to 90 (got nan)"},
    {"geo_minus_nan", {"geo", "--lat", "0", "--lon", "-nan", "-o", "x.png"}, 2,
     "vqr geo: --lon: must be a number from -180 to 180 (got -nan)"},
    {"completion_shell", {"completion", "tcsh"}, 2, "vqr completion: shell: tcsh not in {bash,zsh,fish}"},
    // run failures
    {"text_too_long", {"encode", LONG_TEXT, "-e", "H", "-o", "x.png"}, 1,
     "vqr: text too long to fit in any QR version (max 40)"},
    {"empty_text", {"encode", "", "-o", "x.png"}, 1, "vqr: empty text"},
    {"no_such_dir", {"encode", "hi", "-o", "missing/x.png"}, 1, "vqr: cannot write 'missing/x.png': No such file or directory"},
    {"svg_no_such_dir", {"encode", "hi", "-o", "missing/x.svg"}, 1, "vqr: cannot write 'missing/x.svg': No such file or directory"},
    {"input_file_missing", {"encode", "--input-file", "absent.txt", "-o", "x.png"}, 1,
     "vqr: cannot read 'absent.txt': No such file or directory"},
    {"event_bad_start", {"event", "--title", "t", "--start", "2024-6-1", "-o", "x.png"}, 1,
     "vqr: event: bad start timestamp (need ISO 8601): '2024-6-1' is not YYYY-MM-DD, or "
     "YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM"},
    {"email_empty_to", {"email", "--to", "", "-o", "x.png"}, 1, "vqr: email: to is empty"},
    {"decode_not_image", {"decode", "notes.txt"}, 1,
     "vqr: notes.txt: not an image vqr can read (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PNM)"},
    {"decode_webp", {"decode", "pic.webp"}, 1, "vqr: pic.webp: unsupported image format (WebP)"},
    {"decode_missing", {"decode", "absent.png"}, 1, "vqr: cannot read 'absent.png': No such file or directory"},
    {"decode_directory", {"decode", "."}, 1, "vqr: cannot read '.': Is a directory"},
    {"version_too_long", {"version", LONG_TEXT, "-e", "H"}, 1, "vqr: text too long to fit in any QR version (max 40)"},
    {"version_empty", {"version", ""}, 1, "vqr: empty text"},
    {"version_exact_too_small", {"version", LONG_TEXT.substr(0, 100), "--version", "1", "--version-exact"}, 1,
     "vqr: text too long for version 1 at level M"},
};

INSTANTIATE_TEST_SUITE_P(Cli, Errors, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Output that cannot reach stdout (here a full disk) is a failure, also when it
// is only a version number, a summary or a help text still in the buffer.
TEST(CliErrors, FullStdoutFails) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"encode", "hello", "-o", "c.png"}).rc);
    write_file(dir.file("items.json"), "[{\"text\":\"a\",\"filename\":\"a\"},{\"text\":\"b\",\"filename\":\"b\"}]");
    const std::vector<std::vector<std::string>> commands = {
        {"version", "hi"},          {"decode", "c.png"},       {"decode", "--json", "c.png"},
        {"encode", "hi", "-o", "-"}, {"wifi", "--ssid", "a", "-o", "-"},
        {"batch", "items.json", "-d", "out1", "--jobs", "1"}, {"batch", "items.json", "-d", "out2", "--jobs", "2"},
        {"encode", "--help"},       {"--version"}};
    for (const auto &args : commands) {
        std::string cmd = "cd " + quote(dir.path()) + " && " + quote(VQR_CLI);
        for (const auto &a : args) cmd += " " + quote(a);
        SCOPED_TRACE(cmd);
        cmd += " </dev/null >/dev/full 2>" + quote(dir.file(".stderr"));
        EXPECT_EQ(1, run_command(cmd));
        // Once: the reason is there when the failing write was ours to see
        // (CLI11 flushes --version itself).
        const std::string err = read_file(dir.file(".stderr"));
        EXPECT_TRUE(err == "vqr: cannot write stdout: No space left on device\n" || err == "vqr: cannot write stdout\n")
            << err;
    }
}

// ------------------------------------------------------------------ batch
// A batch with same-name items (given twice, "a" next to "a.png", "x/y" next to
// "x_y.png", no name at all) gives byte-identical files for --jobs 1, --jobs 4
// and one qr_encode_batch call made here, with the same style.
TEST(CliBatch, JobsGiveTheSameFilesAsOneSequentialCall) {
    TempDir dir;
    const char *names[] = {"a", "a.png", "b", "x/y", "x_y.png", "c:d", nullptr, "e"};
    std::string json = "[";
    for (int i = 0; i < 64; i++) {
        const char *n = names[i % 8];
        // Unique names between the duplicates, so the slices interleave.
        const std::string fname = i % 3 == 0 ? "u" + std::to_string(i) : (n ? n : "");
        json += std::string(i ? "," : "") + "{\"text\":\"item " + std::to_string(i) + "\"" +
                (i % 3 == 0 || n ? ",\"filename\":\"" + fname + "\"" : "") + "}";
    }
    json += ",{\"text\":\"numeric name\",\"filename\":42},{\"filename\":\"first\",\"text\":\"dup key\",\"text\":\"ignored\"}]";
    write_file(dir.file("items.json"), json);

    qr_init();
    ASSERT_EQ(1, qr_apply_preset("dots"));
    const std::string lib_dir = dir.file("lib");
    ASSERT_EQ(0, mkdir(lib_dir.c_str(), 0777));
    ASSERT_EQ(66, qr_encode_batch(json.c_str(), lib_dir.c_str(), 2, 6, 2));
    const auto want = dir_files(lib_dir);
    ASSERT_GT(want.size(), 20u);
    ASSERT_TRUE(want.count("qr.png"));
    EXPECT_EQ("numeric name", zbar_text(lib_dir + "/qr.png"));
    EXPECT_EQ("dup key", zbar_text(lib_dir + "/first.png"));

    for (const char *jobs : {"1", "4", "16"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out") + jobs;
        const result r = vqr(dir, {"batch", "items.json", "-d", out, "-e", "Q", "-s", "6", "-m", "2", "--preset", "dots",
                                   "--jobs", jobs});
        ASSERT_EQ(0, r.rc) << r.err;
        // No progress bar when stderr is not a terminal; the report's warnings
        // once, for the first item with these options, whatever the --jobs.
        EXPECT_EQ(0u, r.err.find("vqr: warning: item 0: quiet zone of 2 modules; the standard asks for 4: use --margin 4\n"))
            << r.err;
        for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
            EXPECT_EQ(at, r.err.find("vqr: warning: item 0: ", at)) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("66 items, " + std::to_string(want.size()) + " files written to " + out))
            << r.out;
        const auto got = dir_files(dir.file(out));
        ASSERT_EQ(want.size(), got.size());
        // vqr writes the smallest exact PNG, the library's batch 8-bit RGBA:
        // the same pixels.
        for (const auto &[name, bytes] : want) {
            ASSERT_TRUE(got.count(name)) << name;
            const auto a = vqr_test::load_image(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
            const auto b = vqr_test::load_image(reinterpret_cast<const unsigned char *>(got.at(name).data()),
                                                got.at(name).size());
            EXPECT_TRUE(a.width > 0 && a.width == b.width && a.height == b.height && a.rgba == b.rgba) << name;
        }
    }
}

// The first failing item is reported with its index and the library's message,
// and the files are those one sequential call leaves: every item before it.
TEST(CliBatch, FirstFailingItem) {
    TempDir dir;
    std::string json = "[";
    for (int i = 0; i < 30; i++)
        json += std::string(i ? "," : "") + "{\"text\":\"" + (i == 11 || i == 20 ? "" : "t" + std::to_string(i)) +
                "\",\"filename\":\"f" + std::to_string(i) + "\"}";
    write_file(dir.file("items.json"), json + "]");
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out") + jobs;
        const result r = vqr(dir, {"batch", "items.json", "-d", out, "--jobs", jobs, "-s", "2"});
        EXPECT_EQ(1, r.rc);
        EXPECT_EQ("vqr: item 11: empty text\n", r.err);
        const auto got = dir_files(dir.file(out));
        EXPECT_EQ(11u, got.size());
        for (int i = 0; i < 30; i++) EXPECT_EQ(i < 11, got.count("f" + std::to_string(i) + ".png") == 1) << i;
        EXPECT_EQ("t10", zbar_text(dir.file(out + "/f10.png")));
    }
}

// An input refused before any item is written (a device, a directory, a file
// that is not JSON, an empty array, a first item that fails) leaves no output
// directory behind; the first file written creates it, parents included.
TEST(CliBatch, RefusedInputCreatesNothing) {
    TempDir dir;
    write_file(dir.file("bad.json"), "{not json");
    write_file(dir.file("empty.json"), "[]");
    write_file(dir.file("first.jsonl"), "{\"text\":\"\"}\n{\"text\":\"b\"}\n");
    const struct {
        std::vector<std::string> input;
        std::string err;
    } cases[] = {
        {{"/dev/zero"}, "vqr: cannot read '/dev/zero': not a regular file"},
        {{"/dev/zero", "--jsonl"}, "vqr: cannot read '/dev/zero': not a regular file"},
        {{"."}, ""},
        {{"bad.json"}, ""},
        {{"empty.json"}, "vqr: empty.json: no items\n"},
        {{"first.jsonl"}, "vqr: item 0: empty text\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input[0]);
        std::vector<std::string> args = {"batch"};
        args.insert(args.end(), c.input.begin(), c.input.end());
        args.insert(args.end(), {"-d", "out/sub"});
        const result r = vqr(dir, args);
        EXPECT_EQ(1, r.rc) << r.err;
        if (!c.err.empty()) EXPECT_EQ(0u, r.err.rfind(c.err, 0)) << r.err;
        EXPECT_FALSE(file_exists(dir.file("out"))) << r.err;
    }
    write_file(dir.file("one.json"), "[{\"text\":\"made\",\"filename\":\"m\"}]");
    ASSERT_EQ(0, vqr(dir, {"batch", "one.json", "-d", "out/sub", "-q"}).rc);
    EXPECT_EQ("made", zbar_text(dir.file("out/sub/m.png")));
}

// An item whose file cannot be written (a directory is in the way) is only found
// out while encoding; the lowest such index is reported, for any --jobs.
TEST(CliBatch, WriteFailureIndex) {
    TempDir dir;
    std::string json = "[";
    for (int i = 0; i < 40; i++)
        json += std::string(i ? "," : "") + "{\"text\":\"t" + std::to_string(i) + "\",\"filename\":\"g" + std::to_string(i) + "\"}";
    write_file(dir.file("items.json"), json + "]");
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.file(std::string("out") + jobs);
        ASSERT_EQ(0, run_command("mkdir -p " + quote(out + "/g9.png") + " " + quote(out + "/g25.png")));
        const result r = vqr(dir, {"batch", "items.json", "-d", out, "--jobs", jobs, "-s", "2"});
        EXPECT_EQ(1, r.rc);
        EXPECT_EQ("vqr: item 9: cannot write '" + out + "/g9.png': Is a directory\n", r.err);
        for (int i = 0; i < 9; i++) EXPECT_TRUE(file_exists(out + "/g" + std::to_string(i) + ".png")) << i;
    }
}

// On a terminal the progress bar shows items done, items per second and time
// left; `script` gives vqr a terminal for its output.
TEST(CliBatch, ProgressBarOnlyOnATerminal) {
    if (run_command("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) not installed";
    TempDir dir;
    std::string json = "[";
    for (int i = 0; i < 40; i++) json += std::string(i ? "," : "") + "{\"text\":\"p" + std::to_string(i) + "\",\"filename\":\"p" + std::to_string(i) + "\"}";
    write_file(dir.file("items.json"), json + "]");
    std::string out;
    const std::string cmd = "cd " + quote(dir.path()) + " && script -qec " +
                            quote(quote(VQR_CLI) + " batch items.json -d tty -s 2 --jobs 2") + " /dev/null";
    ASSERT_EQ(0, run_command(cmd, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("] 40/40  ")) << out;
    EXPECT_NE(std::string::npos, out.find(" items/s  ")) << out;
    EXPECT_NE(std::string::npos, out.find(" left")) << out;
    EXPECT_NE(std::string::npos, out.find("[##############################]")) << out;
    // Not a terminal: no bar (CliBatch.JobsGiveTheSameFilesAsOneSequentialCall checks stderr is empty).
}

struct batch_verdict {
    const char *name;
    std::string json;
    std::string message;
};
void PrintTo(const batch_verdict &c, std::ostream *os) { *os << c.name; }

class BatchVerdict : public ::testing::TestWithParam<batch_verdict> {};

// Input the tool does not split is judged by the library, with its message.
TEST_P(BatchVerdict, LibraryMessage) {
    TempDir dir;
    write_file(dir.file("items.json"), GetParam().json);
    const result r = vqr(dir, {"batch", "-", "-d", "out", "--jobs", "3"}, dir.file("items.json"));
    EXPECT_EQ(1, r.rc);
    // The last line is the verdict (a warning about an unknown key may come first).
    std::string last = r.err.substr(0, r.err.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ("vqr: " + GetParam().message, last) << r.err;
    EXPECT_TRUE(dir_files(dir.file("out")).empty());
}

const batch_verdict BATCH_VERDICTS[] = {
    {"empty_array", "[]", "stdin: no items"},
    {"object", "{}", "stdin: not a JSON array of {\"text\", \"filename\"} objects (JSON Lines need --jsonl)"},
    {"trailing_comma", "[{\"text\":\"a\"},]",
     "stdin: not valid JSON (The JSON document has an improper structure: missing or superfluous commas, braces, "
     "missing keys, etc.)"},
    {"not_an_object", "[3,{\"text\":\"a\"}]", "item 0: not a JSON object"},
    {"missing_text", "[{\"txt\":\"a\"}]", "item 0: no string \"text\""},
    {"too_long", "[{\"text\":\"" + std::string(3000, 'a') + "\"}]", "item 0: text too long to fit in any QR version (max 40)"},
    {"control_in_name", "[{\"text\":\"a\",\"filename\":\"a\\tb\"}]", "item 0: file name holds a control character"},
    {"bad_item_option", "[{\"text\":\"a\",\"dots\":\"cirle\"}]", "item 0: unknown --dots value 'cirle' (did you mean 'circle'?)"},
};

INSTANTIATE_TEST_SUITE_P(Cli, BatchVerdict, ::testing::ValuesIn(BATCH_VERDICTS),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ decode, version
// --json prints one valid JSON object per image, in order, with the text
// (quotes, line breaks and non-ASCII intact) or the error; stdin works as "-".
TEST(CliDecode, JsonAndStdin) {
    TempDir dir;
    const std::string tricky = "say \"hi\"\nback\\slash \xc3\xa9t\xc3\xa9 \xe2\x9c\x93";
    ASSERT_EQ(0, vqr(dir, {"encode", tricky, "-o", "tricky.png"}).rc);
    ASSERT_EQ(0, vqr(dir, {"encode", "plain", "-o", "plain.png", "--preset", "elegant"}).rc);
    write_file(dir.file("bad.png"), "not a picture");
    const result r = vqr(dir, {"decode", "--json", "tricky.png", "bad.png", "plain.png"});
    EXPECT_EQ(1, r.rc);  // one image failed
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(3u, lines.size()) << r.out;
    simdjson::dom::parser parser;
    struct want {
        const char *file;
        const char *key;
        std::string value;
    } wants[] = {{"tricky.png", "text", tricky},
                 {"bad.png", "error", "not an image vqr can read (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PNM)"},
                 {"plain.png", "text", "plain"}};
    for (size_t i = 0; i < 3; i++) {
        simdjson::dom::element doc;
        ASSERT_EQ(simdjson::SUCCESS, parser.parse(lines[i]).get(doc)) << lines[i];
        std::string_view file, value;
        EXPECT_EQ(simdjson::SUCCESS, doc["file"].get(file));
        EXPECT_EQ(wants[i].file, std::string(file));
        EXPECT_EQ(simdjson::SUCCESS, doc[wants[i].key].get(value)) << lines[i];
        EXPECT_EQ(wants[i].value, std::string(value));
    }

    const result s = vqr(dir, {"decode", "-"}, dir.file("plain.png"));
    EXPECT_EQ(0, s.rc) << s.err;
    EXPECT_EQ("plain\n", s.out);
    // Several files: each line names its file, as grep does; -h leaves the names out.
    const result m = vqr(dir, {"decode", "plain.png", "tricky.png"});
    EXPECT_EQ(0, m.rc);
    EXPECT_EQ("plain.png: plain\ntricky.png: " + tricky + "\n", m.out);
    EXPECT_EQ("plain\n" + tricky + "\n", vqr(dir, {"decode", "-h", "plain.png", "tricky.png"}).out);
    EXPECT_EQ("plain.png: plain\n", vqr(dir, {"decode", "-H", "plain.png"}).out);
}

TEST(CliVersion, SmallestVersion) {
    struct vcase {
        std::string text;
        const char *ecc;
        std::string want;
    } cases[] = {{"HELLO WORLD", "Q", "1\n"}, {"https://example.com", "L", "2\n"}, {"https://example.com", "h", "3\n"},
                 {std::string(2953, 'a'), "L", "40\n"}, {std::string(100, '7'), "M", "3\n"}};
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        const result r = vqr(dir, {"version", c.text, "-e", c.ecc});
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(c.want, r.out);
    }
    write_file(dir.file("t.txt"), "HELLO WORLD\n");
    EXPECT_EQ("1\n", vqr(dir, {"version", "-", "-e", "Q"}, dir.file("t.txt")).out);
}

// ------------------------------------------------------------------ gallery, help
// The page references only files that exist, shows every preset and shape as
// PNG and SVG, and every PNG scans with ZBar.
TEST(CliGallery, PageAndPictures) {
    TempDir dir;
    const result r = vqr(dir, {"gallery", "g", "-s", "4"});
    ASSERT_EQ(0, r.rc) << r.err;
    const std::string html = read_file(dir.file("g/index.html"));
    ASSERT_FALSE(html.empty());
    std::set<std::string> srcs;
    const std::regex src_re("src=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), src_re); it != std::sregex_iterator(); ++it)
        srcs.insert((*it)[1]);
    size_t pngs = 0;
    for (const auto &s : srcs) {
        EXPECT_TRUE(file_exists(dir.file("g/" + s))) << s;
        const bool neon = s.rfind("preset-neon.", 0) == 0;
        if (s.size() > 4 && s.substr(s.size() - 4) == ".png") {
            pngs++;
            EXPECT_EQ("https://example.com/veltrana-qrcode", zbar_text(dir.file("g/" + s), neon)) << s;
        } else {
            EXPECT_EQ("https://example.com/veltrana-qrcode", zbar_text(svg_to_png(dir, dir.file("g/" + s)), neon)) << s;
        }
    }
    const std::vector<std::string> expected = {
        "preset-modern", "preset-dots", "preset-elegant", "preset-neon", "preset-corporate", "preset-minimal",
        "dots-square", "dots-rounded", "dots-circle", "dots-leaf", "dots-leaf-large", "dots-rounded-large",
        "ring-square", "ring-circle", "ring-rounded", "ring-rounded-large", "ring-rounded-small", "ring-rounded-soft",
        "centre-square", "centre-circle", "centre-rounded", "gradient-linear", "gradient-radial", "logo"};
    for (const auto &name : expected) {
        EXPECT_TRUE(srcs.count(name + ".png")) << name;
        EXPECT_TRUE(srcs.count(name + ".svg")) << name;
    }
    EXPECT_EQ(expected.size(), pngs);
    // Every sample decoded back, and the page says so.
    size_t ok = 0;
    for (size_t at = 0; (at = html.find("class=\"ok\">decoded<", at)) != std::string::npos; at++) ok++;
    EXPECT_EQ(expected.size(), ok);
    EXPECT_EQ(std::string::npos, html.find("not decoded"));
    // The logo sample's image is a badge, not a code (one code only in the logo sample).
    EXPECT_EQ("<0 codes>", zbar_text(dir.file("g/badge.png")));
    const Image grid = load_image_file(dir.file("g/grid.png"));
    EXPECT_GT(grid.width, 0);
}

TEST(CliHelp, EverySubcommandHasHelpWithExamples) {
    TempDir dir;
    for (const char *sub : {"encode", "wifi", "vcard", "mecard", "email", "sms", "tel", "geo", "event", "epc", "batch",
                            "decode", "version", "gallery", "completion"}) {
        SCOPED_TRACE(sub);
        const result r = vqr(dir, {sub, "--help"});
        EXPECT_EQ(0, r.rc);
        EXPECT_NE(std::string::npos, r.out.find(std::string("Usage: vqr ") + sub));
        EXPECT_NE(std::string::npos, r.out.find("Examples:\n"));
        EXPECT_NE(std::string::npos, r.out.find(std::string("\n  vqr ") + sub + " "));
    }
    const result v = vqr(dir, {"--version"});
    EXPECT_EQ(0, v.rc);
    EXPECT_EQ(std::string("vqr ") + VQR_CLI_VERSION + "\n", v.out);
}

// ------------------------------------------------------------------ terminal and text output
// Terminal text drawn back into an image: each character cell is one module
// wide and two high; a half block lights its half (light modules on the
// usual dark terminal), ANSI cells take their foreground above the
// background below. ZBar reads the result.
Image draw_terminal(const std::string &text) {
    std::vector<std::vector<std::array<int, 2>>> rows;  // per cell: grey of upper and lower half
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        std::vector<std::array<int, 2>> row;
        int fg = 255, bg = 0;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b') {
                const size_t m = line.find('m', i);
                int code = 0, r = 0, g = 0, b = 0, idx = 0;
                if (std::sscanf(line.c_str() + i + 2, "%d;2;%d;%d;%d", &code, &r, &g, &b) == 4) {
                    (code == 38 ? fg : bg) = (r + g + b) / 3;
                } else if (std::sscanf(line.c_str() + i + 2, "%d;5;%d", &code, &idx) == 2 && idx >= 16) {
                    // xterm's palette: the 6 x 6 x 6 cube, then the grey ramp.
                    static const int LEVELS[6] = {0, 95, 135, 175, 215, 255};
                    const int grey = idx >= 232 ? 8 + 10 * (idx - 232)
                                                : (LEVELS[(idx - 16) / 36] + LEVELS[(idx - 16) / 6 % 6] +
                                                   LEVELS[(idx - 16) % 6]) / 3;
                    (code == 38 ? fg : bg) = grey;
                }
                i = m + 1;
            } else if (line[i] == ' ') {
                row.push_back({bg, bg});
                i++;
            } else {
                const std::string ch = line.substr(i, 3);
                row.push_back(ch == "\u2580" ? std::array<int, 2>{fg, bg}
                              : ch == "\u2584" ? std::array<int, 2>{bg, fg}
                                               : std::array<int, 2>{fg, fg});
                i += 3;
            }
        }
        rows.push_back(row);
    }
    Image img;
    const int s = 4;
    img.width = rows.empty() ? 0 : int(rows[0].size()) * s;
    img.height = int(rows.size()) * 2 * s;
    img.rgba.assign(size_t(img.width) * img.height * 4, 255);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const auto &row = rows[y / (2 * s)];
            const int v = size_t(x / s) < row.size() ? row[x / s][(y / s) % 2] : 0;
            unsigned char *p = &img.rgba[(size_t(y) * img.width + x) * 4];
            p[0] = p[1] = p[2] = static_cast<unsigned char>(v);
        }
    return img;
}

// Every text type, to stdout and to a file, scans once drawn back; txt rows
// are 0/1 with the quiet zone; payloads draw the same way.
TEST(CliTerminal, TextTypesScan) {
    TempDir dir;
    for (const char *type : {"utf8", "ansi"}) {
        SCOPED_TRACE(type);
        const result r = vqr(dir, {"encode", TEXT, "-t", type, "--preset", "modern"});
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_TRUE(zbar_reads(draw_terminal(r.out), TEXT));
    }
    result r = vqr(dir, {"encode", "HELLO", "-o", "code.txt", "-m", "2"});
    ASSERT_EQ(0, r.rc) << r.err;
    const std::string rows = read_file(dir.file("code.txt"));
    EXPECT_EQ(std::string(25, '0') + "\n" + std::string(25, '0') + "\n00" + "1111111", rows.substr(0, 61));
    EXPECT_EQ(25u * 26u, rows.size());
    r = vqr(dir, {"wifi", "--ssid", "Home", "--password", "pw", "-t", "utf8"});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(zbar_reads(draw_terminal(r.out), "WIFI:T:WPA;S:Home;P:pw;;"));
}

// -t ansi in 24-bit colour only where COLORTERM says the terminal takes it,
// else the nearest 256-colour escapes; --ansi-colors overrides. Both forms
// scan when drawn as a terminal shows them.
TEST(CliTerminal, AnsiColoursFollowColorterm) {
    TempDir dir;
    const char *saved = std::getenv("COLORTERM");
    const std::string keep = saved ? saved : "";
    const struct {
        const char *colorterm;  // nullptr: unset
        std::vector<std::string> extra;
        bool truecolor;
    } cases[] = {{"truecolor", {}, true},  {"24bit", {}, true}, {nullptr, {}, false},
                 {"yes", {}, false},       {"truecolor", {"--ansi-colors", "256"}, false},
                 {nullptr, {"--ansi-colors", "24bit"}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.colorterm ? c.colorterm : "(unset)") + (c.extra.empty() ? "" : " " + c.extra[1]));
        if (c.colorterm) setenv("COLORTERM", c.colorterm, 1);
        else unsetenv("COLORTERM");
        std::vector<std::string> args = {"encode", "HELLO", "-t", "ansi", "--ring-color", "rebeccapurple"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const result r = vqr(dir, args);
        ASSERT_EQ(0, r.rc) << r.err;
        // The quiet zone first: white over white.
        EXPECT_EQ(0u, r.out.rfind(c.truecolor ? "\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\u2580"
                                              : "\x1b[38;5;231m\x1b[48;5;231m\u2580",
                                  0))
            << r.out.substr(0, 40);
        EXPECT_EQ(c.truecolor, r.out.find("[38;2;102;51;153m") != std::string::npos);
        EXPECT_EQ(!c.truecolor, r.out.find("[38;2;") == std::string::npos);
        // rebeccapurple (102, 51, 153) is 60 (95, 95, 135) of the cube.
        if (!c.truecolor) EXPECT_NE(std::string::npos, r.out.find("[38;5;60m")) << r.out;
    }
    if (saved) setenv("COLORTERM", keep.c_str(), 1);
    else unsetenv("COLORTERM");
}

// On a terminal (script(1) gives one) no -o draws the code; a binary type
// is refused there with a hint, exit 2, and nothing written.
TEST(CliTerminal, TerminalDefaultsAndRefusals) {
    if (run_command("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) not installed";
    TempDir dir;
    auto on_tty = [&](const std::string &args, std::string *out) {
        out->clear();
        const std::string cmd = "cd " + quote(dir.path()) + " && NO_COLOR=1 script -qec " +
                                quote(quote(VQR_CLI) + " " + args + "; echo \"rc=$?\"") + " /dev/null";
        return run_command(cmd, out);
    };
    std::string out;
    ASSERT_EQ(0, on_tty("encode " + TEXT, &out));
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    // script turns line feeds into CR LF.
    std::string text;
    for (char c : out.substr(0, out.find("rc=")))
        if (c != '\r') text += c;
    EXPECT_TRUE(zbar_reads(draw_terminal(text), TEXT));
    for (const char *args : {"encode hi -t png", "encode hi -o -", "geo --lat 1 --lon 2 -t pdf"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(0, on_tty(args, &out));
        EXPECT_NE(std::string::npos, out.find("rc=2")) << out;
        EXPECT_NE(std::string::npos, out.find("bytes to a terminal: redirect stdout, pass -o FILE, or -t utf8 to draw the code here"))
            << out;
    }
}

// ------------------------------------------------------------------ vector output
// PDF rasterised by pdftoppm reads back with ZBar and with vqr decode; EPS is
// a one-page Encapsulated PostScript of the same size, drawn as vector paths.
TEST(CliVector, PdfAndEps) {
    if (run_command("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm not installed";
    TempDir dir;
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"encode", TEXT, "-o", "a.pdf", "--preset", "dots"},
             {"encode", TEXT, "-o", "-", "-t", "pdf", "--dots", "circle", "--dot-color", "navy"},
             {"vcard", "--name", "Ada Lovelace", "-o", "a.pdf"}}) {
        SCOPED_TRACE(args[1]);
        result r = vqr(dir, args);
        ASSERT_EQ(0, r.rc) << r.err;
        if (args[3] == "-") write_file(dir.file("a.pdf"), r.out);
        EXPECT_EQ("%PDF", read_file(dir.file("a.pdf")).substr(0, 4));
        ASSERT_EQ(0, run_command("cd " + quote(dir.path()) + " && pdftoppm -r 72 -png -singlefile a.pdf page"));
        const std::string want = args[0] == "vcard" ? "" : TEXT;
        const auto found = zbar_decode_file(dir.file("page.png"));
        ASSERT_EQ(1u, found.size());
        if (!want.empty()) EXPECT_EQ(want, found[0]);
        const result d = vqr(dir, {"decode", "page.png"});
        EXPECT_EQ(found[0] + "\n", d.out);
    }
    ASSERT_EQ(0, vqr(dir, {"encode", "HELLO", "-o", "a.eps", "-s", "8", "-m", "4"}).rc);
    const std::string eps = read_file(dir.file("a.eps"));
    EXPECT_EQ(0u, eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0)) << eps.substr(0, 40);
    // (21 + 8) modules of 8 px, at 72 points per 96 px.
    EXPECT_NE(std::string::npos, eps.find("%%BoundingBox: 0 0 174 174")) << eps.substr(0, 300);
    EXPECT_EQ(std::string::npos, eps.find(" image\n")) << "the code is drawn as paths, not a bitmap";
}

// EPS rasterised by ghostscript (its bounding box as the page) reads back
// with ZBar and with vqr decode, for a plain and a styled code.
TEST(CliVector, EpsRasterised) {
    if (run_command("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    TempDir dir;
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"encode", TEXT, "-o", "a.eps"},
             {"encode", TEXT, "-t", "eps", "-o", "a.eps", "--preset", "modern", "--dots", "circle"},
             {"encode", "-", "-o", "a.ps", "--dot-gradient", "linear:navy:#202020:45"}}) {
        SCOPED_TRACE(args[args.size() - 1]);
        write_file(dir.file("in.txt"), TEXT + "\n");
        result r = vqr(dir, args, args[1] == "-" ? dir.file("in.txt") : "");
        ASSERT_EQ(0, r.rc) << r.err;
        const std::string eps = file_exists(dir.file("a.eps")) ? "a.eps" : "a.ps";
        ASSERT_EQ(0, run_command("cd " + quote(dir.path()) + " && gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop "
                                 "-sDEVICE=png16m -r144 -o page.png " + eps + " 2>&1"));
        EXPECT_EQ(TEXT, zbar_text(dir.file("page.png")));
        EXPECT_EQ(TEXT + "\n", vqr(dir, {"decode", "page.png"}).out);
        std::remove(dir.file(eps).c_str());
    }
}

// ------------------------------------------------------------------ symbol control
TEST(CliSymbol, VersionMaskBoostAndBinary) {
    TempDir dir;
    auto side = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"encode", "HELLO", "-t", "txt", "-m", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        const result r = vqr(dir, args);
        EXPECT_EQ(0, r.rc) << r.err;
        return r.out.find('\n');
    };
    EXPECT_EQ(21u, side({}));
    EXPECT_EQ(37u, side({"--version", "5", "--version-exact"}));
    EXPECT_EQ(37u, side({"--version", "5"}));  // smallest allowed: HELLO fits in 1, so 5
    const std::string m3 = vqr(dir, {"encode", "HELLO", "-t", "txt", "--mask", "3"}).out;
    const std::string m5 = vqr(dir, {"encode", "HELLO", "-t", "txt", "--mask", "5"}).out;
    EXPECT_NE(m3, m5);
    EXPECT_EQ("5\n", vqr(dir, {"version", "HELLO", "--version", "5"}).out);
    // Boosting keeps the version: 'HELLO WORLD' is version 1 at L, and still 1 boosted.
    EXPECT_EQ("1\n", vqr(dir, {"version", "HELLO WORLD", "-e", "L", "--boost-ecc"}).out);

    // -8: bytes exactly (NUL, 0xFF and the trailing line break kept), from a
    // file and from stdin, in every type; ZBar reads them raw and vqr decode -8
    // writes them back byte for byte.
    const std::string bytes("\xff\xfe raw \x00\x01\x02 bytes\x00\n", 18);
    write_file(dir.file("data.bin"), bytes);
    result r = vqr(dir, {"encode", "-8", "--input-file", "data.bin", "-o", "bin.png"});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(bytes, zbar_text(dir.file("bin.png")));
    r = vqr(dir, {"decode", "-8", "bin.png"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(bytes, r.out);
    r = vqr(dir, {"decode", "--json", "bin.png"});
    EXPECT_NE(std::string::npos, r.out.find("\"bytes\":\"//4gcmF3IAABAiBieXRlcwAK\",\"utf8\":false")) << r.out;
    for (const char *file : {"stdin.png", "stdin.svg", "stdin.pdf"}) {
        SCOPED_TRACE(file);
        r = vqr(dir, {"encode", "-8", "-o", file, "--dots", "rounded"}, dir.file("data.bin"));
        ASSERT_EQ(0, r.rc) << r.err;
    }
    EXPECT_EQ(bytes, zbar_text(dir.file("stdin.png")));
    EXPECT_EQ(bytes, zbar_text(svg_to_png(dir, dir.file("stdin.svg"))));
    // The terminal form of the same bytes is drawn as well.
    r = vqr(dir, {"encode", "-8", "-t", "utf8", "--input-file", "data.bin"});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(zbar_reads(draw_terminal(r.out), bytes));
    // Without -8 a NUL is refused, never cut off silently, and the text
    // loses its one trailing line break.
    r = vqr(dir, {"encode", "--input-file", "data.bin", "-o", "nul.png"});
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ("vqr: the input holds a NUL byte (at offset 7): pass -8 to encode it as bytes\n", r.err);
    EXPECT_FALSE(file_exists(dir.file("nul.png")));
    write_file(dir.file("line.txt"), "\xff line\n");
    r = vqr(dir, {"encode", "--input-file", "line.txt", "-o", "text.png"});
    EXPECT_EQ("\xff line", zbar_text(dir.file("text.png")));
    // A sequence of bytes: decode -8 writes the joined bytes once.
    std::string long_bytes;
    for (int i = 0; i < 600; i++) long_bytes += char(i * 7 % 256);
    write_file(dir.file("long.bin"), long_bytes);
    r = vqr(dir, {"encode", "-8", "--input-file", "long.bin", "--sequence", "3", "-o", "seq.png"});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(long_bytes, vqr(dir, {"decode", "-8", "seq.png"}).out);
}

// --micro is --symbol micro; --sequence-output files writes each symbol to
// NAME-K.EXT (the default stays one image, the symbols side by side, and
// each file is exactly its slice of that image). Our reader reads every
// file as its part of the sequence; ZBar, which reports only whole
// sequences, reads the files put next to each other.
TEST(CliSymbol, MicroAndSequenceFiles) {
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"encode", "--micro", "12345", "-o", "m.png"}).rc);
    ASSERT_EQ(0, vqr(dir, {"encode", "--symbol", "micro", "12345", "-o", "s.png"}).rc);
    EXPECT_EQ(read_file(dir.file("s.png")), read_file(dir.file("m.png")));
    EXPECT_NE(std::string::npos, vqr(dir, {"decode", "--json", "m.png"}).out.find("\"symbology\":\"micro-qr\""));

    std::string text;
    for (int i = 0; text.size() < 900; i++) text += "part " + std::to_string(i) + "; ";
    for (const char *ext : {"png", "svg"}) {
        SCOPED_TRACE(ext);
        const std::string name = std::string("seq.") + ext;
        const result r = vqr(dir, {"encode", text, "--sequence", "3", "--sequence-output", "files", "-o", name,
                                   "-s", "4", "-e", "M"});
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_FALSE(file_exists(dir.file(name)));
        EXPECT_FALSE(file_exists(dir.file(std::string("seq-4.") + ext)));
        std::string joined;
        std::vector<Image> parts;
        for (int k = 1; k <= 3; k++) {
            const std::string file = "seq-" + std::to_string(k) + "." + ext;
            const std::string png = std::string(ext) == "svg" ? svg_to_png(dir, dir.file(file)) : dir.file(file);
            const result d = vqr(dir, {"decode", "--json", png});
            EXPECT_NE(std::string::npos, d.out.find("\"sequence\":{\"index\":" + std::to_string(k - 1) + ",\"size\":3"))
                << d.out;
            const result t = vqr(dir, {"decode", png});
            joined += t.out.substr(0, t.out.size() - 1);
            parts.push_back(load_image_file(png));
        }
        EXPECT_EQ(text, joined);
        // The parts side by side: ZBar joins the sequence.
        Image all;
        for (const Image &p : parts) all.width += p.width, all.height = std::max(all.height, p.height);
        all.rgba.assign(size_t(all.width) * all.height * 4, 255);
        int x0 = 0;
        for (const Image &p : parts) {
            for (int y = 0; y < p.height; y++)
                std::copy(p.rgba.begin() + size_t(y) * p.width * 4, p.rgba.begin() + size_t(y + 1) * p.width * 4,
                          all.rgba.begin() + (size_t(y) * all.width + x0) * 4);
            x0 += p.width;
        }
        const auto found = zbar_decode(all);
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ(text, found[0]);
        if (std::string(ext) == "png") {
            // The default: one image, the same pixels as the files next to each other.
            ASSERT_EQ(0, vqr(dir, {"encode", text, "--sequence", "3", "-o", "one.png", "-s", "4", "-e", "M"}).rc);
            const Image one = load_image_file(dir.file("one.png"));
            EXPECT_EQ(all.width, one.width);
            EXPECT_EQ(all.rgba, one.rgba);
            // A whole sequence in one image is printed once, joined; a part
            // alone is printed as the part it is.
            EXPECT_EQ(text + "\n", vqr(dir, {"decode", "one.png"}).out);
            const result d = vqr(dir, {"decode", "--json", "one.png"});
            EXPECT_NE(std::string::npos, d.out.find("\"merged\":3")) << d.out;
            EXPECT_NE(std::string::npos, d.out.find("\"index\":2")) << d.out;
        }
    }
    // A sequence that "auto" keeps in one symbol is one file, NAME-1.
    ASSERT_EQ(0, vqr(dir, {"encode", "short", "--sequence", "auto", "--sequence-output", "files", "-o", "a.png"}).rc);
    EXPECT_EQ("short", zbar_text(dir.file("a-1.png")));
    EXPECT_FALSE(file_exists(dir.file("a-2.png")));
    // Refusals: no sequence, no file name; nothing written.
    result r = vqr(dir, {"encode", "x", "--sequence-output", "files", "-o", "n.png"});
    EXPECT_EQ(2, r.rc);
    EXPECT_EQ(0u, r.err.find("vqr encode: --sequence-output files needs --sequence N or --sequence auto\n")) << r.err;
    r = vqr(dir, {"encode", "x", "--sequence", "2", "--sequence-output", "files", "-o", "-"});
    EXPECT_EQ(2, r.rc);
    EXPECT_EQ(0u, r.err.find("vqr encode: --sequence-output files needs -o NAME.EXT")) << r.err;
    r = vqr(dir, {"encode", "x", "--sequence-output", "file", "-o", "n.png"});
    EXPECT_EQ(2, r.rc);
    EXPECT_FALSE(file_exists(dir.file("n-1.png")));
}

// CSS names and #rgb reach the pixels; a colour without '#' still works, as
// the shell would eat an unquoted '#'.
TEST(CliStyle, CssNamesAndShorthand) {
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"encode", "HELLO", "-o", "c.png", "-s", "4", "--ring-color", "rebeccapurple",
                           "--background", "#ffe", "--centre-color", "f00"}).rc);
    const Image img = load_image_file(dir.file("c.png"));
    const unsigned char *bg = img.px(0, 0), *ring = img.px(16 + 1, 16 + 1), *centre = img.px(16 + 13, 16 + 13);
    EXPECT_EQ((std::vector<int>{255, 255, 238}), (std::vector<int>{bg[0], bg[1], bg[2]}));
    EXPECT_EQ((std::vector<int>{102, 51, 153}), (std::vector<int>{ring[0], ring[1], ring[2]}));
    EXPECT_EQ((std::vector<int>{255, 0, 0}), (std::vector<int>{centre[0], centre[1], centre[2]}));
    EXPECT_EQ("HELLO", zbar_text(dir.file("c.png")));
}

// ------------------------------------------------------------------ payloads
// Payload commands take the symbol and output options: -e, -m, SVG, and
// --print-text prints the payload itself.
TEST(CliPayload, OptionsAndPrintText) {
    TempDir dir;
    result r = vqr(dir, {"wifi", "--ssid", "Home", "--password", "s3cret;x", "--print-text"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("WIFI:T:WPA;S:Home;P:s3cret\\;x;;\n", r.out);
    r = vqr(dir, {"vcard", "--name", "Ada Lovelace", "--print-text"});
    EXPECT_EQ("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n", r.out);
    ASSERT_EQ(0, vqr(dir, {"geo", "--lat", "1", "--lon", "2", "-o", "g.svg", "--dots", "circle"}).rc);
    EXPECT_EQ("geo:1.000000,2.000000", zbar_text(svg_to_png(dir, dir.file("g.svg"))));
    // Default quiet zone 4 and level Q; -m and -e change them.
    ASSERT_EQ(0, vqr(dir, {"geo", "--lat", "1", "--lon", "2", "-t", "txt", "-o", "q.txt"}).rc);
    ASSERT_EQ(0, vqr(dir, {"geo", "--lat", "1", "--lon", "2", "-t", "txt", "-o", "l.txt", "-e", "L", "-m", "1"}).rc);
    const std::string q = read_file(dir.file("q.txt")), l = read_file(dir.file("l.txt"));
    EXPECT_EQ(std::string(8, '0'), q.substr(q.find('\n') * 4 + 4, 8).substr(0, 4) + "0000");
    EXPECT_LT(l.size(), q.size());
}

// ------------------------------------------------------------------ batch
// Items carry their own options and get their type from the suffix; unknown
// keys are warned about once each, naming the key meant.
TEST(CliBatch, PerItemOptionsTypesAndWarnings) {
    TempDir dir;
    write_file(dir.file("items.json"),
               "[{\"text\":\"one\",\"filename\":\"one.svg\",\"dots\":\"circle\"},"
               "{\"text\":\"two\",\"filename\":\"two.pdf\",\"dot-colour\":\"red\"},"
               "{\"text\":\"three\",\"filename\":\"three.txt\",\"margin\":1,\"dot-colour\":\"blue\"},"
               "{\"text\":\"four\",\"filename\":\"four\",\"module-size\":3,\"dot-color\":\"darkgreen\"}]");
    const result r = vqr(dir, {"batch", "items.json", "-d", "out", "-s", "4"});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("vqr: warning: item 1: unknown key 'dot-colour' ignored (did you mean 'dot-color'?)\n", r.err);
    EXPECT_NE(std::string::npos, r.out.find("4 items, 4 files written to out")) << r.out;
    const std::string svg = read_file(dir.file("out/one.svg"));
    EXPECT_NE(std::string::npos, svg.find("<svg"));
    EXPECT_EQ("one", zbar_text(svg_to_png(dir, dir.file("out/one.svg"))));
    EXPECT_EQ("%PDF", read_file(dir.file("out/two.pdf")).substr(0, 4));
    EXPECT_EQ('0', read_file(dir.file("out/three.txt"))[0]);
    const Image four = load_image_file(dir.file("out/four.png"));
    EXPECT_EQ((21 + 8) * 3, four.width);
    EXPECT_EQ("four", zbar_text(dir.file("out/four.png")));
}

// Bytes in a batch: "bytes" in base64 (as qr_read and vqr decode --json
// report them) and a JSON text holding \u0000 are encoded exactly, in byte
// mode, never cut at the NUL; a bad or doubled field is the item's error.
TEST(CliBatch, BytesItems) {
    TempDir dir;
    write_file(dir.file("items.jsonl"),
               "{\"bytes\":\"//4gcmF3IAABAiBieXRlcwAK\",\"filename\":\"b64\"}\n"
               "{\"text\":\"a\\u0000b\",\"filename\":\"nul.svg\"}\n");
    const result r = vqr(dir, {"batch", "items.jsonl", "-d", "out", "-q"});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(std::string("\xff\xfe raw \x00\x01\x02 bytes\x00\n", 18), zbar_text(dir.file("out/b64.png")));
    EXPECT_EQ(std::string("\xff\xfe raw \x00\x01\x02 bytes\x00\n", 18), vqr(dir, {"decode", "-8", "out/b64.png"}).out);
    EXPECT_EQ(std::string("a\0b", 3), zbar_text(svg_to_png(dir, dir.file("out/nul.svg"))));
    for (const auto &[line, err] : std::vector<std::pair<std::string, std::string>>{
             {"{\"bytes\":\"not base64!\"}", "vqr: item 0: \"bytes\" must be a base64 string\n"},
             {"{\"bytes\":7}", "vqr: item 0: \"bytes\" must be a base64 string\n"},
             {"{\"text\":\"a\",\"bytes\":\"YQ==\"}", "vqr: item 0: give \"text\" or \"bytes\", not both\n"}}) {
        SCOPED_TRACE(line);
        write_file(dir.file("bad.jsonl"), line + "\n");
        const result b = vqr(dir, {"batch", "bad.jsonl", "-d", "bad", "-q"});
        EXPECT_EQ(1, b.rc);
        EXPECT_EQ(err, b.err);
    }
}

// JSON Lines are streamed: 25,000 items run in the memory of 2,500 (max RSS
// within a few MB), every line is written, and a bad line names its number.
// The files go to tmpfs when there is one: ext4 flushes a file replaced by
// truncation, which would make this a test of the disk.
TEST(CliBatch, JsonLinesStreamInFlatMemory) {
    struct shm_dir {
        std::string path;
        shm_dir() {
            char tmpl[] = "/dev/shm/vqr-test-XXXXXX";
            if (file_exists("/dev/shm") && ::mkdtemp(tmpl) != nullptr) path = tmpl;
        }
        ~shm_dir() {
            if (!path.empty()) run_command("rm -rf " + quote(path));
        }
    } shm;
    TempDir tmp;
    const std::string root = shm.path.empty() ? tmp.path() : shm.path;
    struct at_root {
        std::string p;
        std::string path() const { return p; }
        std::string file(const std::string &n) const { return p + "/" + n; }
    } dir{root};
    auto lines = [&](const std::string &name, int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += "{\"text\":\"item " + std::to_string(i) + "\",\"filename\":\"f" + std::to_string(i % 50) + ".txt\"}\n";
        write_file(dir.file(name), s);
    };
    lines("small.jsonl", 2500);
    lines("big.jsonl", 25000);
    auto max_rss_kb = [&](const std::string &input, const std::string &out) {
        std::string report;
        const std::string cmd = "cd " + quote(dir.path()) + " && /usr/bin/time -f 'rss=%M' " + quote(VQR_CLI) +
                                " batch " + input + " -d " + out + " -m 0 2>&1 >/dev/null";
        EXPECT_EQ(0, run_command(cmd, &report)) << report;
        const size_t at = report.rfind("rss=");
        return at == std::string::npos ? -1L : std::stol(report.substr(at + 4));
    };
    if (!file_exists("/usr/bin/time")) GTEST_SKIP() << "no /usr/bin/time";
    const long small = max_rss_kb("small.jsonl", "s"), big = max_rss_kb("big.jsonl", "b");
    ASSERT_GT(small, 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine (up to 256 MB), so
    // resident memory grows with the work done whatever the program holds.
    (void)big;
#else
    EXPECT_LT(big, small + 4096) << "max RSS " << small << " kB for 2500 items, " << big << " kB for 25000";
#endif
    const auto files = dir_files(dir.file("b"));
    EXPECT_EQ(50u, files.size());
    // f49 last held item 24999; its rows are that text's symbol.
    EXPECT_EQ(vqr(dir, {"encode", "item 24999", "-t", "txt", "-m", "0"}).out, files.at("f49.txt"));

    write_file(dir.file("bad.jsonl"), "{\"text\":\"a\",\"filename\":\"a\"}\n\n{\"text\":\n");
    const result r = vqr(dir, {"batch", "bad.jsonl", "-d", "x"});
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ(0u, r.err.rfind("vqr: bad.jsonl:3: not valid JSON (", 0)) << r.err;
    EXPECT_TRUE(file_exists(dir.file("x/a.png")));
}

// ------------------------------------------------------------------ completion, man page, gallery page
TEST(CliCompletion, ScriptsFromTheOptionTable) {
    TempDir dir;
    for (const char *shell : {"bash", "zsh", "fish"}) {
        SCOPED_TRACE(shell);
        const result r = vqr(dir, {"completion", shell});
        ASSERT_EQ(0, r.rc) << r.err;
        for (const char *word : {"encode", "decode", "batch", "dot-gradient", "rounded-soft", "leaf-large",
                                 "rebeccapurple" /* absent: colours are free text */})
            EXPECT_EQ(std::string(word) != "rebeccapurple", r.out.find(word) != std::string::npos) << word;
        EXPECT_NE(std::string::npos, r.out.find("png svg pdf eps utf8 ansi txt"));
    }
    const result b = vqr(dir, {"completion", "bash"});
    write_file(dir.file("vqr.bash"), b.out);
    // The bash script parses, and completes a shape after --dots.
    std::string out;
    ASSERT_EQ(0, run_command("bash -c " + quote("source " + quote(dir.file("vqr.bash")) +
                                                 " && COMP_WORDS=(vqr encode --dots rou) COMP_CWORD=3 && _vqr && "
                                                 "echo \"${COMPREPLY[*]}\""),
                             &out));
    EXPECT_EQ("rounded rounded-large\n", out);
    const std::string man = read_file(std::string(VQR_BINARY_DIR) + "/cli/share/vqr.1");
    if (man.empty()) GTEST_SKIP() << "no man page (help2man missing at build time)";
    EXPECT_NE(std::string::npos, man.find(".TH VQR \"1\""));
    for (const char *section : {"COMMAND ENCODE", "COMMAND DECODE", "COMMAND BATCH", "COMMAND COMPLETION"})
        EXPECT_NE(std::string::npos, man.find(section)) << section;
}

TEST(CliGallery, PageLayout) {
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"gallery", "g", "-s", "2"}).rc);
    const std::string html = read_file(dir.file("g/index.html"));
    EXPECT_NE(std::string::npos, html.find("grid-template-columns:repeat(auto-fill,minmax(360px,1fr))"));
    EXPECT_EQ(std::string::npos, html.find("break-all"));
    EXPECT_EQ(std::string::npos, html.find("max-width:340px"));
    // Each option stays with its value on one line.
    EXPECT_NE(std::string::npos, html.find("<span class=\"w\">--dot-gradient 'linear:#0369a1:#7c3aed:45'</span>"));
}

// ------------------------------------------------------------------ decode: several codes
// An image holding two codes prints both, one line each, in reading order;
// --json gives each code's object with its file; a second file adds names.
TEST(CliDecode, EveryCodeInAnImage) {
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"encode", "left code", "-o", "a.png", "-s", "4"}).rc);
    ASSERT_EQ(0, vqr(dir, {"encode", "right code", "-o", "b.png", "-s", "4", "--preset", "modern"}).rc);
    const Image a = load_image_file(dir.file("a.png")), b = load_image_file(dir.file("b.png"));
    ASSERT_EQ(a.height, b.height);
    qr_canvas canvas{};
    ASSERT_EQ(0, qr_canvas_init(&canvas, a.width + b.width, a.height));
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width + b.width; x++) {
            const unsigned char *p = x < a.width ? a.px(x, y) : b.px(x - a.width, y);
            blend_px(&canvas, x, y, p[0], p[1], p[2], 255);
        }
    unsigned char *png = nullptr;
    int len = 0;
    ASSERT_EQ(0, qr_png_write_mem(&canvas, &png, &len));
    write_file(dir.file("two.png"), std::string(reinterpret_cast<const char *>(png), static_cast<size_t>(len)));
    std::free(png);
    qr_canvas_free(&canvas);
    ASSERT_EQ(2u, zbar_decode_file(dir.file("two.png")).size());

    result r = vqr(dir, {"decode", "two.png"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("left code\nright code\n", r.out);
    r = vqr(dir, {"decode", "two.png", "a.png"});
    EXPECT_EQ("two.png: left code\ntwo.png: right code\na.png: left code\n", r.out);
    r = vqr(dir, {"decode", "--json", "two.png"});
    EXPECT_EQ(0, r.rc);
    simdjson::dom::parser parser;
    size_t n = 0;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1, n++) {
        simdjson::dom::element doc;
        ASSERT_EQ(simdjson::SUCCESS, parser.parse(r.out.substr(at, nl - at)).get(doc));
        std::string_view file, text;
        EXPECT_EQ(simdjson::SUCCESS, doc["file"].get(file));
        EXPECT_EQ("two.png", std::string(file));
        EXPECT_EQ(simdjson::SUCCESS, doc["text"].get(text));
        EXPECT_EQ(n == 0 ? "left code" : "right code", std::string(text));
        EXPECT_EQ(simdjson::SUCCESS, doc["corners"].error());
    }
    EXPECT_EQ(2u, n);
}

}  // namespace
