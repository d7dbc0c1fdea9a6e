// check.cpp: `vqr check`, the scannability report of a style (qr_check) or of
// images (what the reader finds in them), and the gate every command that
// writes codes passes before writing: the report's warnings on stderr, fail
// findings refused unless --force, and our decoder reading the result back
// ("verify": "read") unless --no-verify.

#include "vqr.h"

#include "qrcode_fileio.h"

#include <veltrana_qrcode.h>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace vqr {

namespace {

// The common currency of both reports: parse_report fills it from qr_check's JSON and
// image_findings builds it from what a picture holds, so printing, JSON output and the exit status
// work the same way for either source.
struct finding {
    std::string check, level, value, advice;  // value: its JSON text
};

// The findings of a qr_check report; false when it does not parse.
bool parse_report(const char *json, std::vector<finding> &out) {
    // The string views and elements taken below point into this parser's memory, so each finding
    // copies them into its own strings before the parser goes out of scope.
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    simdjson::dom::array arr;
    // The null test has to come first, because strlen on a null pointer is undefined.
    if (json == nullptr || parser.parse(json, std::strlen(json)).get(doc) != simdjson::SUCCESS ||
        doc["findings"].get_array().get(arr) != simdjson::SUCCESS)
        return false;
    for (simdjson::dom::element e : arr) {
        std::string_view check, level, advice;
        simdjson::dom::element value;
        // Each get returns an error code that is zero on success, so a missing field or a wrong
        // type rejects the whole report. Findings already pushed stay in out, so a caller must
        // look at the result before using them.
        if (e["check"].get(check) || e["level"].get(level) || e["advice"].get(advice) || e["value"].get(value))
            return false;
        out.push_back({std::string(check), std::string(level), simdjson::to_string(value), std::string(advice)});
    }
    return true;
}

// The ranks double as indexes into LEVELS in report_json, so the two must keep the same order. An
// unknown level ranks as ok.
int level_rank(const std::string &level) { return level == "fail" ? 2 : level == "warn" ? 1 : 0; }

// Returns bare members without the outer braces, so run_images can put "file" before them and
// "codes" after them in one object. The overall level is the worst one found: ok, warn, ok gives
// "warn", and an empty list gives "ok".
std::string report_json(const std::vector<finding> &findings) {
    int worst = 0;
    for (const finding &f : findings) worst = std::max(worst, level_rank(f.level));
    static const char *const LEVELS[] = {"ok", "warn", "fail"};
    std::string j = std::string("\"level\":\"") + LEVELS[worst] + "\",\"findings\":[";
    for (size_t i = 0; i < findings.size(); i++) {
        const finding &f = findings[i];
        // The value is pasted in unquoted because it is JSON text already; a finding with a string
        // value must bring its own quotes.
        j += (i ? "," : "") + std::string("{\"check\":") + json_quote(f.check) + ",\"level\":" + json_quote(f.level) +
             ",\"value\":" + f.value + ",\"advice\":" + json_quote(f.advice) + "}";
    }
    return j + "]";
}

void print_findings(const std::vector<finding> &findings, const std::string &prefix) {
    for (const finding &f : findings)
        std::printf("%s%-4s %s: %s\n", prefix.c_str(), f.level.c_str(), f.check.c_str(), f.advice.c_str());
}

// Decides the exit status of the command: a warning alone still counts as success.
bool has_fail(const std::vector<finding> &findings) {
    for (const finding &f : findings)
        if (f.level == "fail") return true;
    return false;
}

// ------------------------------------------------------------------ images

struct code_info {
    std::string text;
    // Zero means the reader gave no version; without one the number of modules across is unknown,
    // so measure is not called.
    int version = 0;
    std::string ecc;
    bool micro = false;
    bool inverted = false;
    double module_px = 0;  // 0: unknown
    double margin = -1;    // modules; < 0: unknown
};

// The result serves both as message text and as a JSON number; 3.72 becomes 3.7.
std::string fixed1(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// Module size from the corners (the mean side over the modules across) and
// the margin as the nearest image edge, in modules.
void measure(code_info &c, const double corners[4][2], int width, int height) {
    // Modules along one side: version 1 has 17 + 4 = 21, and Micro QR M1 has 9 + 2 = 11.
    const int side = c.micro ? 9 + 2 * c.version : 17 + 4 * c.version;
    double sum = 0, min_x = 1e18, max_x = -1e18, min_y = 1e18, max_y = -1e18;
    // Walks the outline, with the modulo closing it from the last corner to the first, so the
    // corners must come in order around the code. Side lengths hold for a rotated code too, while
    // the minima and maxima give its upright bounding box for the margin.
    for (int i = 0; i < 4; i++) {
        const double *a = corners[i], *b = corners[(i + 1) % 4];
        sum += std::hypot(b[0] - a[0], b[1] - a[1]);
        min_x = std::min(min_x, a[0]), max_x = std::max(max_x, a[0]);
        min_y = std::min(min_y, a[1]), max_y = std::max(max_y, a[1]);
    }
    // For a version 1 code 210 pixels square the sides sum to 840, and 840 / 4 / 21 gives 10
    // pixels per module.
    c.module_px = sum / 4 / side;
    // Leaves the margin at -1, unknown, when the image size is not known, and keeps the division
    // below from dividing by zero.
    if (c.module_px <= 0 || width <= 0 || height <= 0) return;
    // The smallest of the four gaps counts: a box from 40 to 250 in a 290 pixel square image
    // leaves 40 on each side, which is 4 modules of 10 pixels. A corner outside the image gives a
    // negative gap, raised to 0 so that it is not mistaken for an unknown margin.
    const double edge = std::min({min_x, min_y, width - max_x, height - max_y});
    c.margin = std::max(0.0, edge / c.module_px);
}

// Every code in the image bytes (the reader decode uses), measured against
// the image's size; or an error message.
std::vector<code_info> read_image(const std::string &bytes, std::string &error) {
    std::vector<code_info> out;
    const std::vector<read_code> codes = read_image_codes(bytes, error);
    if (codes.empty()) return out;
    int width = 0, height = 0, channels = 0;
    // Reads just the dimensions, without decoding the pixels again. If that fails the size becomes
    // 0 by 0, and measure still reports the module size but no margin.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc *>(bytes.data()), int(bytes.size()), &width, &height,
                               &channels))
        width = height = 0;
    for (const read_code &r : codes) {
        code_info c;
        c.text = r.text;
        c.version = r.version;
        c.ecc = r.ecc;
        c.micro = r.symbology == "micro-qr";
        c.inverted = r.inverted;
        // Both conditions matter: without corners there is nothing to measure, and without a
        // version the side in modules is unknown. The fields then keep their unknown defaults and
        // image_findings leaves out those checks.
        if (r.have_corners && c.version > 0) measure(c, r.corners, width, height);
        out.push_back(std::move(c));
    }
    return out;
}

// The findings for one image, after the same rules qr_check applies to a style.
std::vector<finding> image_findings(const std::vector<code_info> &codes, const std::string &error) {
    // An error replaces all other findings with a single failed "read". Otherwise each code gets
    // its own run of findings, numbered from 1 in the advice when the image holds more than one.
    std::vector<finding> out;
    if (!error.empty()) {
        out.push_back({"read", "fail", "false", error});
        return out;
    }
    const bool several = codes.size() > 1;
    for (size_t i = 0; i < codes.size(); i++) {
        const code_info &c = codes[i];
        const std::string which = several ? "code " + std::to_string(i + 1) + ": " : "";
        std::string what = "reads " + json_quote(c.text);
        if (c.version > 0)
            what += ": " + std::string(c.micro ? "Micro QR M" : "version ") + std::to_string(c.version) + ", ECC " + c.ecc;
        else
            what += " (version, ECC and module size need a library with qr_read)";
        out.push_back({"read", "ok", "true", which + what});
        // Unknown sizes produce no finding at all. A version 1 code 32 pixels across has about 1.5
        // pixels per module and gets the warning; exactly 2 passes.
        if (c.module_px > 0) {
            finding ms{"module-size", "ok", fixed1(c.module_px), which + fixed1(c.module_px) + " px per module"};
            if (c.module_px < 2) {
                ms.level = "warn";
                ms.advice = which + fixed1(c.module_px) +
                            " px per module: phone cameras need more; print or show it larger";
            }
            out.push_back(ms);
        }
        if (c.margin >= 0) {
            // The width asked for is 4 modules, or 2 for Micro QR. Under half a module fails;
            // between that and a quarter module short of the full width warns. For an ordinary
            // code 0.4 fails, 3.7 warns and 3.8 passes, so a slightly inexact corner does not
            // raise a warning.
            const int need = c.micro ? 2 : 4;
            finding q{"quiet-zone", "ok", fixed1(c.margin), which + "about " + fixed1(c.margin) + " modules to the image edge"};
            if (c.margin < 0.5) {
                q.level = "fail";
                q.advice = which + "no quiet zone: the code touches the image edge; readers need a light border of " +
                           std::to_string(need) + " modules";
            } else if (c.margin < need - 0.25) {
                q.level = "warn";
                q.advice = which + "about " + fixed1(c.margin) + " modules to the image edge; readers want " +
                           std::to_string(need) + " light modules around the code";
            }
            out.push_back(q);
        }
        if (c.inverted)
            out.push_back({"inverted", "warn", "true",
                           which + "light modules on a dark background: phone cameras and our decoder read it, "
                                   "zxing-cpp 1.4, ZBar and some older readers do not"});
    }
    return out;
}

// ------------------------------------------------------------------ the command

struct check_opts {
    std::vector<std::string> args;
    bool json = false;
    bool as_text = false;
    make_flags flags;
};

// Follows symbolic links and accepts anything that exists and is not a directory, so a pipe or
// device counts as a file as well.
bool is_file(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string style_report(const std::string &text, const std::string &options, std::vector<finding> &findings) {
    char *json = nullptr;
    char err[1024] = "";
    const int level = qr_check(text.c_str(), options.c_str(), &json, err, sizeof err);
    // Takes charge of the buffer before anything can throw, so it is released through
    // qr_free_buffer on every way out. The returned string is copied from it before that happens.
    std::unique_ptr<char, void (*)(void *)> owned(json, qr_free_buffer);
    if (level < 0) library_failed(err);
    findings.clear();
    if (!parse_report(json, findings)) throw run_error("the scannability report does not parse");
    return json;
}

// Prints the library's own JSON unchanged with --json; the parsed findings are still needed there
// for the exit status.
int run_text(const check_opts &o, const std::string &text) {
    if (auto logo = o.flags.values.find("logo"); logo != o.flags.values.end()) check_logo(logo->second);
    std::vector<finding> findings;
    const std::string json = style_report(text, options_json(o.flags), findings);
    if (o.json)
        std::printf("%s\n", json.c_str());
    else
        print_findings(findings, "");
    return has_fail(findings) ? 1 : 0;
}

int run_images(const check_opts &o) {
    // Style options would have no effect on a finished picture, so they are refused rather than
    // silently ignored.
    if (!o.flags.values.empty())
        throw usage_error("style, symbol and size options describe a TEXT to check, not images");
    bool failed = false;
    for (const std::string &image : o.args) {
        std::string error;
        std::vector<code_info> codes;
        // An input that cannot be read becomes a failed finding for that image, and the loop goes
        // on to the next one. The exit status remembers any failure.
        try {
            codes = read_image(read_input(image, QR_IMAGE_FILE_LIMIT), error);
        } catch (const run_error &e) {
            error = e.what();
        }
        const std::vector<finding> findings = image_findings(codes, error);
        failed = failed || has_fail(findings);
        if (!o.json) {
            print_findings(findings, o.args.size() > 1 ? image + ": " : "");
            continue;
        }
        std::string js = "{\"file\":" + json_quote(image) + "," + report_json(findings) + ",\"codes\":[";
        for (size_t i = 0; i < codes.size(); i++) {
            const code_info &c = codes[i];
            js += (i ? "," : "") + std::string("{\"text\":") + json_quote(c.text);
            if (c.version > 0) js += ",\"version\":" + std::to_string(c.version) + ",\"ecc\":" + json_quote(c.ecc);
            if (c.module_px > 0) js += ",\"module-px\":" + fixed1(c.module_px);
            if (c.margin >= 0) js += ",\"margin\":" + fixed1(c.margin);
            js += "}";
        }
        std::printf("%s]}\n", js.c_str());
    }
    return failed ? 1 : 0;
}

int run_check(const check_opts &o) {
    if (o.args.empty()) throw usage_error("give a TEXT to check, or image files");
    // Images are assumed when every argument names an existing file and --text is absent. One
    // argument that names no file is therefore checked as a TEXT, which includes a mistyped file
    // name.
    bool files = !o.as_text;
    for (const std::string &a : o.args) files = files && is_file(a);
    if (files) return run_images(o);
    if (o.args.size() > 1) {
        for (const std::string &a : o.args)
            if (!is_file(a))
                throw usage_error("'" + a + "' is not a file: give one TEXT (quoted), or image files");
        // Reached only with --text, since several arguments that are all files would otherwise
        // have gone to run_images.
        throw usage_error("--text takes one TEXT");
    }
    return run_text(o, o.args[0]);
}

}  // namespace

// Call this after the options that may define --verify are added: the lookup happens here, and if
// it finds nothing the two switches are not made exclusive. The callback keeps a reference to
// flags, which must outlive parsing.
void add_verify_options(CLI::App &app, make_flags &flags) {
    flags.gated = true;
    CLI::Option *verify = app.get_option_no_throw("--verify");
    CLI::Option *off = app.add_flag_callback(
        "--no-verify", [&flags] { flags.values["verify"] = "off"; },
        "Do not read the code back before writing it (vqr reads it back by default)");
    off->group("Symbol");
    if (verify != nullptr) off->excludes(verify);
    app.add_flag("--force", flags.force, "Write the code even when the scannability check fails it")->group("Symbol");
}

// Adds the default read-back unless the flags or the extra options already settle "verify", so
// --no-verify wins. The value in extra is JSON text and carries its own quotes. Text output is
// left alone.
void gate_options(const make_flags &flags, const std::string &type, std::map<std::string, std::string> &extra) {
    if (flags.gated && type != "txt" && !flags.values.count("verify") && !extra.count("verify"))
        extra["verify"] = "\"read\"";
}

// Warnings collect the advice of each finding that is not ok, and refused collects the names of
// failed checks. An empty refused means nothing stops the write.
gate_result style_gate(const std::string &text, const std::string &options, const make_flags &flags,
                       const std::string &type, bool with_read) {
    gate_result r;
    if (!flags.gated || type == "txt") return r;
    char *json = nullptr;
    char err[1024] = "";
    const int level = qr_check(text.c_str(), options.c_str(), &json, err, sizeof err);
    std::unique_ptr<char, void (*)(void *)> owned(json, qr_free_buffer);
    // A report that cannot be made (a structured-append sequence, an option
    // the library refuses) is left to qr_make, which names the problem.
    std::vector<finding> findings;
    if (level < 0 || !parse_report(json, findings)) return r;
    bool unread = false;
    for (const finding &f : findings) unread = unread || (f.check == "read" && f.level == "fail");
    for (const finding &f : findings) {
        // The prefix test drops the "robust:" findings as repeats of the failed read.
        if (f.level == "ok") continue;
        // A code our decoder cannot read at all fails every degradation too.
        if (unread && f.check.rfind("robust:", 0) == 0) continue;
        // With with_read false a "read" finding neither warns nor refuses.
        if (!with_read && f.check == "read") continue;
        r.warnings.push_back(f.advice);
        // Failed checks "read" and "quiet-zone" give "read, quiet-zone", the list that refusal
        // puts in its message.
        if (f.level == "fail") r.refused += (r.refused.empty() ? "" : ", ") + f.check;
    }
    // Runs after the loop, so --force lifts the refusal but keeps the warnings.
    if (flags.force) r.refused.clear();
    return r;
}

std::string refusal(const std::string &checks) {
    return "not written: the scannability check fails it (" + checks + "); --force writes it anyway";
}

void setup_check(CLI::App &app, action_slot &slot) {
    auto o = std::make_shared<check_opts>();
    CLI::App *sub = app.add_subcommand("check", "Report how well a style scans (TEXT and options), or what images hold");
    sub->add_option("args", o->args, "A TEXT with the style options to check, or image files")->required();
    sub->add_flag("--json", o->json,
                  "Print the report as JSON: {\"level\", \"findings\": [{\"check\", \"level\", \"value\", \"advice\"}]}; "
                  "images: one object per line, with \"file\" and \"codes\"");
    sub->add_flag("--text", o->as_text, "Take the argument as the TEXT even when a file of that name exists");
    add_make_options(*sub, o->flags, OPT_STYLE | OPT_SYMBOL | OPT_SIZE);
    sub->footer("A TEXT is checked as vqr encode would draw it with the same options: contrast, inverted\n"
                "colours, the logo's share of codewords against what the level recovers, quiet zone, module\n"
                "size, finder shapes readers refuse, and our decoder's reading as drawn and after a phone\n"
                "camera's degradations. Arguments that are all existing files are images instead: each code's\n"
                "text, version, ECC, module size in pixels and margin to the image edge.\n"
                "One line per finding: 'LEVEL check: advice' (ok, warn or fail).\n"
                "Exits with 0 when no finding fails, 1 when one does, 2 on a usage error.\n"
                "\nExamples:\n"
                "  vqr check 'https://example.com' --preset neon\n"
                "  vqr check 'Hello' --logo logo.png --logo-ratio 0.4 --json\n"
                "  vqr check code.png photo.jpg");
    // The lambdas share ownership of the options, which keeps them alive after this function
    // returns. Parsing merely stores the action in slot; the check runs when that is called.
    sub->callback([o, &slot] { slot = [o] { return run_check(*o); }; });
}

}  // namespace vqr
