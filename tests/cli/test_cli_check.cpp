// vqr's scannability gate and `vqr check`: every command that writes a code
// refuses one the report fails (unless --force) and one our decoder cannot
// read back (unless --no-verify), prints the report's warnings, and a batch
// skips such items by index and writes the others. What is refused is
// confirmed unreadable by ZBar, what is written readable by it.
#include <gtest/gtest.h>

#include <veltrana_qrcode.h>

#include <simdjson.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

using vqr_test::file_exists;
using vqr_test::read_file;
using vqr_test::TempDir;
using vqr_test::write_file;

namespace {

const std::string LOGO = VQR_SOURCE_DIR "/docs/gallery/badge.png";
const std::string REFUSED_LOGO =
    "vqr: not written: the scannability check fails it (logo, read); --force writes it anyway\n";
const std::string LOGO_WARNING =
    "vqr: warning: logo covers 46 % of codewords; level H recovers 30 %: use --logo-ratio 0.24 or less\n";

std::string quote(const std::string &arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct result {
    int rc;
    std::string out, err;
};

result vqr(const TempDir &dir, const std::vector<std::string> &args) {
    std::string cmd = "cd " + quote(dir.path()) + " && " + quote(VQR_CLI);
    for (const auto &a : args) cmd += " " + quote(a);
    cmd += " </dev/null 2>" + quote(dir.file(".stderr"));
    result r;
    r.rc = vqr_test::run_command(cmd, &r.out);
    r.err = read_file(dir.file(".stderr"));
    return r;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

bool has_line(const std::string &text, const std::string &line) {
    for (const auto &l : lines(text))
        if (l == line) return true;
    return false;
}

std::string zbar(const std::string &path) {
    const auto got = vqr_test::zbar_decode_file(path);
    return got.size() == 1 ? got[0] : std::string();
}

std::string library_report(const std::string &text, const std::string &options) {
    char *json = nullptr;
    char err[256] = "";
    EXPECT_GE(qr_check(text.c_str(), options.c_str(), &json, err, sizeof err), 0) << err;
    std::unique_ptr<char, void (*)(void *)> owned(json, qr_free_buffer);
    return json ? json : "";
}

}  // namespace

// The logo ratio no reader reads: refused by the report, then (with --force)
// by the read-back, and written only with both turned off; ZBar agrees that it
// does not scan. PNG, SVG and a payload command take the same gate.
TEST(CliGate, LogoThatNoReaderReads) {
    TempDir dir;
    const std::vector<std::string> logo = {"--logo", LOGO, "--logo-ratio", "0.5"};
    auto encode = [&](const std::string &out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"encode", "Hello", "-o", out};
        args.insert(args.end(), logo.begin(), logo.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return vqr(dir, args);
    };
    for (const char *out : {"a.png", "a.svg"}) {
        SCOPED_TRACE(out);
        result r = encode(out, {});
        EXPECT_EQ(1, r.rc);
        EXPECT_EQ(0u, r.err.find(LOGO_WARNING)) << r.err;
        EXPECT_TRUE(has_line(r.err, "vqr: warning: our decoder does not read it as drawn: change the style")) << r.err;
        // Every degradation fails once the plain reading does: not repeated.
        EXPECT_EQ(std::string::npos, r.err.find("tilted")) << r.err;
        EXPECT_EQ(REFUSED_LOGO, r.err.substr(r.err.size() - REFUSED_LOGO.size())) << r.err;
        EXPECT_FALSE(file_exists(dir.file(out)));

        r = encode(out, {"--force"});
        EXPECT_EQ(1, r.rc);
        EXPECT_EQ(0u, r.err.find(LOGO_WARNING)) << r.err;
        EXPECT_TRUE(has_line(r.err, "vqr: verify: the code does not read back (--no-verify writes it anyway)")) << r.err;
        EXPECT_FALSE(file_exists(dir.file(out)));
    }
    result r = encode("a.png", {"--force", "--no-verify"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0u, r.err.find(LOGO_WARNING)) << r.err;
    ASSERT_TRUE(file_exists(dir.file("a.png")));
    EXPECT_EQ("", zbar(dir.file("a.png")));

    r = vqr(dir, {"wifi", "--ssid", "Home", "--password", "pw", "-o", "w.png", "--logo", LOGO, "--logo-ratio", "0.5"});
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("vqr: not written: the scannability check fails it (logo")) << r.err;
    EXPECT_FALSE(file_exists(dir.file("w.png")));

    // --verify and --no-verify say opposite things.
    r = vqr(dir, {"encode", "Hello", "-o", "v.png", "--verify", "robust", "--no-verify"});
    EXPECT_EQ(2, r.rc);
    EXPECT_EQ(0u, r.err.find("vqr encode: --verify excludes --no-verify")) << r.err;
}

// The report's warnings (never its oks) go to stderr and the code is written;
// a fail finding refuses it. txt, the module matrix, is not a picture: never
// checked.
TEST(CliGate, WarningsAndRefusals) {
    struct gate_case {
        const char *name;
        std::vector<std::string> args;
        int rc;
        std::string line;  // a line stderr must hold
    };
    const gate_case cases[] = {
        {"margin_2", {"-m", "2"}, 0, "vqr: warning: quiet zone of 2 modules; the standard asks for 4: use --margin 4"},
        {"module_1",
         {"-s", "1"},
         0,
         "vqr: warning: 1 px per module only works when the image is shown at several times its size; use "
         "--module-size 4 or more for screens and print"},
        {"margin_0", {"-m", "0"}, 1, "vqr: not written: the scannability check fails it (quiet-zone); --force writes it anyway"},
        {"margin_0_forced", {"-m", "0", "--force"}, 0, "vqr: warning: no quiet zone: readers need a light border of 4 modules; use --margin 4"},
        {"low_contrast",
         {"--dot-color", "#bbbbbb"},
         1,
         "vqr: warning: contrast 1.9:1 between #bbbbbb and #ffffff; readers need 3:1 or more: darken the modules or "
         "lighten the background"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {"encode", "Hello", "-o", "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const result r = vqr(dir, args);
        EXPECT_EQ(c.rc, r.rc) << r.err;
        EXPECT_TRUE(has_line(r.err, c.line)) << r.err;
        for (const auto &l : lines(r.err)) {
            EXPECT_EQ(std::string::npos, l.find("is enough")) << "an ok finding was printed: " << l;
            EXPECT_EQ(0u, l.find("vqr: ")) << l;
        }
        EXPECT_EQ(c.rc == 0, file_exists(dir.file("out.png")));
        if (c.rc == 0) EXPECT_EQ("Hello", zbar(dir.file("out.png")));
    }
    TempDir dir;
    const result r = vqr(dir, {"encode", "Hello", "-m", "0", "-t", "txt"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("", r.err);
}

// vqr check TEXT: one line per finding, ok ones included; --json is the
// library's report itself; exit 1 exactly when a finding fails.
TEST(CliCheck, TextReport) {
    TempDir dir;
    result r = vqr(dir, {"check", "Hello", "-m", "2"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(has_line(r.out, "warn quiet-zone: quiet zone of 2 modules; the standard asks for 4: use --margin 4")) << r.out;
    EXPECT_TRUE(has_line(r.out, "ok   read: our decoder reads it as drawn")) << r.out;
    EXPECT_EQ("", r.err);

    r = vqr(dir, {"check", "Hello", "-m", "2", "--json"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(library_report("Hello", "{\"margin\":2}") + "\n", r.out);
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    ASSERT_EQ(simdjson::SUCCESS, parser.parse(r.out).get(doc)) << r.out;
    EXPECT_EQ("warn", std::string(doc["level"].get_string().value()));
    bool quiet = false;
    for (simdjson::dom::element f : doc["findings"].get_array()) {
        std::string_view check, level, advice;
        ASSERT_EQ(simdjson::SUCCESS, f["check"].get(check));
        ASSERT_EQ(simdjson::SUCCESS, f["level"].get(level));
        ASSERT_EQ(simdjson::SUCCESS, f["advice"].get(advice));
        if (check == "quiet-zone") quiet = level == "warn" && int64_t(f["value"]) == 2;
    }
    EXPECT_TRUE(quiet) << r.out;

    r = vqr(dir, {"check", "Hello", "--logo", LOGO, "--logo-ratio", "0.5"});
    EXPECT_EQ(1, r.rc);
    EXPECT_TRUE(has_line(r.out, "fail logo: " + LOGO_WARNING.substr(14, LOGO_WARNING.size() - 15))) << r.out;
    EXPECT_TRUE(has_line(r.out, "fail read: our decoder does not read it as drawn: change the style")) << r.out;

    // A name that is no file is a text; two words of which one is no file are neither.
    write_file(dir.file("a.png"), "x");
    r = vqr(dir, {"check", "a.png", "Hello"});
    EXPECT_EQ(2, r.rc);
    EXPECT_EQ(0u, r.err.find("vqr check: 'Hello' is not a file: give one TEXT (quoted), or image files")) << r.err;
    r = vqr(dir, {"check", "--text", "a.png"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(has_line(r.out, "ok   read: our decoder reads it as drawn")) << r.out;
}

// vqr check IMAGE...: each code's version, ECC, module size (from its
// corners) and margin to the image edge, with warnings for a thin margin;
// a file with no code fails.
TEST(CliCheck, Images) {
    TempDir dir;
    ASSERT_EQ(0, vqr(dir, {"encode", "Hello", "-s", "6", "-m", "2", "-o", "a.png"}).rc);
    ASSERT_EQ(0, vqr(dir, {"encode", std::string(60, '7'), "-e", "H", "-s", "4", "-o", "b.png"}).rc);
    write_file(dir.file("c.png"), "not an image");
    result r = vqr(dir, {"check", "a.png"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("ok   read: reads \"Hello\": version 1, ECC M\n"
              "ok   module-size: 6.0 px per module\n"
              "warn quiet-zone: about 2.0 modules to the image edge; readers want 4 light modules around the code\n",
              r.out);

    r = vqr(dir, {"check", "--json", "a.png", "b.png", "c.png"});
    EXPECT_EQ(1, r.rc) << r.err;
    const auto objects = lines(r.out);
    ASSERT_EQ(3u, objects.size()) << r.out;
    struct want {
        const char *file;
        int64_t version;
        const char *ecc;
        double module_px, margin;
        const char *level;
    };
    const want wants[] = {{"a.png", 1, "M", 6.0, 2.0, "warn"}, {"b.png", 4, "H", 4.0, 4.0, "ok"}};
    simdjson::dom::parser parser;
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(wants[i].file);
        simdjson::dom::element doc;
        ASSERT_EQ(simdjson::SUCCESS, parser.parse(objects[i]).get(doc)) << objects[i];
        EXPECT_EQ(wants[i].file, std::string(doc["file"].get_string().value()));
        EXPECT_EQ(wants[i].level, std::string(doc["level"].get_string().value()));
        simdjson::dom::element code = doc["codes"].at(0);
        EXPECT_EQ(wants[i].version, int64_t(code["version"]));
        EXPECT_EQ(wants[i].ecc, std::string(code["ecc"].get_string().value()));
        EXPECT_DOUBLE_EQ(wants[i].module_px, double(code["module-px"]));
        EXPECT_DOUBLE_EQ(wants[i].margin, double(code["margin"]));
    }
    simdjson::dom::element bad;
    ASSERT_EQ(simdjson::SUCCESS, parser.parse(objects[2]).get(bad)) << objects[2];
    EXPECT_EQ("fail", std::string(bad["level"].get_string().value()));
    EXPECT_EQ(0u, bad["codes"].get_array().size());

    // Style options describe a text, not an image.
    r = vqr(dir, {"check", "a.png", "-m", "2"});
    EXPECT_EQ(2, r.rc);
}

// A batch with one item that fails verification reports it by index and
// writes the others, whatever the --jobs; the warnings of a style come once.
TEST(CliGate, BatchSkipsTheItemsThatFail) {
    TempDir dir;
    write_file(dir.file("items.json"),
               "[{\"text\":\"first\",\"filename\":\"a\"},"
               "{\"text\":\"covered\",\"filename\":\"b\",\"logo\":\"" + LOGO + "\",\"logo-ratio\":0.5},"
               "{\"text\":\"third\",\"filename\":\"c.svg\"},{\"text\":\"fourth\",\"filename\":\"d\",\"margin\":2}]");
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out") + jobs;
        result r = vqr(dir, {"batch", "items.json", "-d", out, "--jobs", jobs});
        EXPECT_EQ(1, r.rc) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("4 items (1 not written, failing verification), 3 files written to " + out))
            << r.out;
        EXPECT_TRUE(has_line(r.err, "vqr: item 1: not written: the scannability check fails it (logo); --force writes it anyway"))
            << r.err;
        EXPECT_TRUE(has_line(r.err, "vqr: warning: item 3: quiet zone of 2 modules; the standard asks for 4: use --margin 4"))
            << r.err;
        EXPECT_TRUE(has_line(r.err, "vqr: 1 item not written: it fails verification (the others are written)")) << r.err;
        EXPECT_FALSE(file_exists(dir.file(out + "/b.png")));
        EXPECT_EQ("first", zbar(dir.file(out + "/a.png")));
        EXPECT_EQ("fourth", zbar(dir.file(out + "/d.png")));
        EXPECT_TRUE(file_exists(dir.file(out + "/c.svg")));
    }
    // --force leaves the read-back, which refuses it as well.
    result r = vqr(dir, {"batch", "items.json", "-d", "forced", "--force"});
    EXPECT_EQ(1, r.rc);
    EXPECT_TRUE(has_line(r.err, "vqr: item 1: verify: the code does not read back (--no-verify writes it anyway)")) << r.err;
    EXPECT_FALSE(file_exists(dir.file("forced/b.png")));
    r = vqr(dir, {"batch", "items.json", "-d", "all", "--force", "--no-verify"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(file_exists(dir.file("all/b.png")));
}
