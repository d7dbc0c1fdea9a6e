// main.cpp: vqr, the command-line face of libveltrana_qrcode.
// Parses with CLI11, then runs one subcommand as a thin layer over the public
// API. Exit codes: 0 success, 1 the library (or a file) failed, 2 usage error.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VQR_VERSION
#define VQR_VERSION "0.0.0"
#endif

namespace vqr {
namespace {

CLI::Validator ecc_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            try {
                parse_ecc(value);
                return {};
            } catch (const usage_error &e) {
                return e.what();
            }
        },
        "L|M|Q|H");
}

// CLI::Range lets "nan" through, since every comparison with NaN is false.
CLI::Validator finite_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            const char *s = value.c_str();
            char *end = nullptr;
            const double v = std::strtod(s, &end);
            if (end != s && *end == 0 && std::isfinite(v)) return {};
            return "Value " + value + " is not a finite number";
        },
        "NUMBER");
}

// The text argument: given, or read from stdin for "-" or when left out. One
// trailing newline from stdin is dropped, so `echo hi | vqr encode` encodes "hi".
std::string text_argument(const std::optional<std::string> &given) {
    if (given && *given != "-") return *given;
    if (!given && ::isatty(STDIN_FILENO))
        throw usage_error("no text given (pass TEXT, or '-' and the text on stdin)");
    std::string text = read_input("-");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find('\0') != std::string::npos) throw usage_error("the text holds a NUL byte");
    return text;
}

std::string lower_extension(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A file that is removed when it goes out of scope: the payload calls write
// only to paths, so "-o -" goes through one of these.
struct temp_file {
    std::string path;
    temp_file() {
        const char *dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vqr-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        const int fd = ::mkstemp(buf.data());
        if (fd < 0) throw run_error("cannot create a temporary file: " + std::string(std::strerror(errno)));
        ::close(fd);
        path = buf.data();
    }
    ~temp_file() { ::unlink(path.c_str()); }
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
};

// ------------------------------------------------------------------ encode
struct encode_opts {
    std::optional<std::string> text;
    std::string out;
    std::string format;
    std::string ecc = "M";
    int module_size = 10;
    int margin = 4;
    style_opts style;
};

int run_encode(const encode_opts &o) {
    std::string format = o.format;
    if (format.empty()) {
        const std::string ext = lower_extension(o.out);
        if (o.out == "-" || ext == "png")
            format = "png";
        else if (ext == "svg")
            format = "svg";
        else
            throw usage_error("cannot tell the format of '" + o.out + "': name it .png or .svg, or pass --format");
    }
    const std::string text = text_argument(o.text);
    const int ecc = parse_ecc(o.ecc);
    apply_style(o.style);
    if (format == "png") {
        if (o.out != "-") {
            if (qr_encode_to_file(text.c_str(), o.out.c_str(), ecc, o.module_size, o.margin) != 1) library_failed();
            return 0;
        }
        int len = 0;
        std::unique_ptr<unsigned char, void (*)(void *)> png(
            qr_encode_to_memory(text.c_str(), ecc, o.module_size, o.margin, &len), qr_free_buffer);
        if (!png) library_failed();
        write_output("-", png.get(), static_cast<size_t>(len));
        return 0;
    }
    if (o.out != "-") {
        if (qr_encode_to_svg_file(text.c_str(), o.out.c_str(), ecc, o.module_size, o.margin) != 1) library_failed();
        return 0;
    }
    const char *svg = qr_encode_to_svg_string(text.c_str(), ecc, o.module_size, o.margin);
    if (svg == nullptr) library_failed();
    write_output("-", svg, std::strlen(svg));
    return 0;
}

// ------------------------------------------------------------------ payloads
struct payload_opts {
    std::string out;
    int module_size = 10;
    style_opts style;
    // Fields; unset ones are passed as NULL.
    std::optional<std::string> a, b, c, d;
    double lat = 0, lon = 0;
};

const char *opt_c(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

int run_payload(const payload_opts &o, const std::function<int(const char *path)> &encode) {
    if (lower_extension(o.out) == "svg")
        throw usage_error("payload codes are written as PNG: name the output .png (or '-' for stdout)");
    apply_style(o.style);
    if (o.out != "-") {
        if (encode(o.out.c_str()) != 1) library_failed();
        return 0;
    }
    temp_file tmp;
    if (encode(tmp.path.c_str()) != 1) library_failed();
    const std::string png = read_input(tmp.path);
    write_output("-", png.data(), png.size());
    return 0;
}

CLI::App *add_payload(CLI::App &app, const char *name, const char *desc, payload_opts &o, const char *examples) {
    CLI::App *sub = app.add_subcommand(name, desc);
    sub->add_option("-o,--output", o.out, "Output PNG file, '-' for stdout")->required();
    sub->add_option("-s,--module-size", o.module_size, "Pixels per module")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    add_style_options(*sub, o.style);
    sub->footer(std::string("Encoded at ECC Q (H with a logo) with a quiet zone of 2 modules.\n\nExamples:\n") +
                examples);
    return sub;
}

// ------------------------------------------------------------------ decode
struct decode_opts {
    std::vector<std::string> images;
    bool json = false;
};

int run_decode(const decode_opts &o) {
    int failed = 0;
    for (const std::string &image : o.images) {
        qr_init();  // empties the last error, so a message belongs to this image
        std::string text;
        std::string error;
        if (image == "-") {
            const std::string bytes = read_input("-");
            if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
                error = "stdin: image too large";
            } else {
                text = qr_decode_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                                             static_cast<int>(bytes.size()));
            }
        } else if (::access(image.c_str(), R_OK) != 0) {
            error = std::strerror(errno);  // clearer than the image loader's "not a valid PNG?"
        } else if (struct stat st {}; ::stat(image.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            error = std::strerror(EISDIR);
        } else {
            text = qr_decode_from_file(image.c_str());
        }
        if (text.empty() && error.empty()) {
            error = qr_last_error();
            if (error.empty()) error = "no text decoded";
        }
        if (!error.empty()) failed++;
        if (o.json) {
            std::printf("{\"file\":%s,%s:%s}\n", json_quote(image).c_str(), error.empty() ? "\"text\"" : "\"error\"",
                        json_quote(error.empty() ? text : error).c_str());
        } else if (error.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
        } else {
            std::fprintf(stderr, "vqr: %s: %s\n", image == "-" ? "stdin" : image.c_str(), error.c_str());
        }
    }
    return failed ? 1 : 0;  // main reports a stdout that could not be written
}

// ------------------------------------------------------------------ version
int run_version(const std::optional<std::string> &text_arg, const std::string &ecc_name) {
    const std::string text = text_argument(text_arg);
    const int ecc = parse_ecc(ecc_name);
    const int version = qr_get_version(text.c_str(), ecc);
    if (version <= 0) {
        const std::string msg = qr_last_error();
        throw run_error(msg.empty() ? "the text does not fit in any QR version (1-40) at level " + ecc_name : msg);
    }
    std::printf("%d\n", version);
    return 0;
}

// The "Usage:" line of a subcommand's help, for usage errors.
std::string usage_line(const CLI::App *app) {
    const std::string help = app->get_parent() ? app->help("vqr") : app->help();
    const size_t at = help.find("Usage:");
    if (at == std::string::npos) return {};
    const size_t end = help.find('\n', at);
    return help.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int usage_failure(const CLI::App &app, const std::string &message) {
    const CLI::App *sub = &app;
    for (const CLI::App *s : app.get_subcommands()) sub = s;
    const std::string name = sub == &app ? std::string("vqr") : "vqr " + sub->get_name();
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s --help' for all options and examples.\n", name.c_str(),
                 message.c_str(), usage_line(sub).c_str(), name.c_str());
    return 2;
}

int run(int argc, char **argv) {
    CLI::App app{"vqr: styled QR codes (PNG and SVG) and a QR reader, over libveltrana_qrcode.", "vqr"};
    app.set_version_flag("--version", "vqr " VQR_VERSION);
    app.require_subcommand(1);
    app.footer("Examples:\n"
               "  vqr encode 'https://example.com' --preset modern -o code.png\n"
               "  vqr decode code.png\n"
               "  vqr encode --help\n"
               "\nExit codes: 0 success, 1 the library reported a failure, 2 usage error.");
    std::function<int()> action;

    // encode
    encode_opts enc;
    CLI::App *encode = app.add_subcommand("encode", "Encode a text as a styled PNG or SVG");
    encode->add_option("text", enc.text, "Text to encode; '-' or nothing reads it from stdin");
    encode->add_option("-o,--output", enc.out, "Output file, .png or .svg; '-' writes to stdout")->required();
    encode->add_option("--format", enc.format, "Output format, when the name does not tell")
        ->check(CLI::IsMember({"png", "svg"}));
    encode->add_option("-e,--ecc", enc.ecc, "Error correction L, M, Q or H")->check(ecc_check())->capture_default_str();
    encode->add_option("-s,--module-size", enc.module_size, "Pixels per module")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    encode->add_option("-m,--margin", enc.margin, "Quiet zone in modules")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    add_style_options(*encode, enc.style);
    encode->footer("A preset is applied first; the other style options change it further.\n"
                   "Colours are #rrggbb (quote them, or drop the '#': the shell reads '#...' as a comment).\n"
                   "\nExamples:\n"
                   "  vqr encode 'https://example.com' -o code.png\n"
                   "  vqr encode 'https://example.com' --preset neon -o code.svg\n"
                   "  vqr encode 'Hello' --dots circle --ring rounded --centre circle --dot-color '#1a365d' -o hello.png\n"
                   "  vqr encode 'Hello' --dot-gradient 'linear:#4a0e4e:#8b5cf6:135' --background transparent -o g.png\n"
                   "  vqr encode 'Hello' -e H --logo logo.png --logo-ratio 0.25 -o with-logo.png\n"
                   "  echo 'from stdin' | vqr encode -o - > code.png\n"
                   "  vqr encode -o negative.png -- -42          (a text starting with '-' goes after --)");
    encode->callback([&] { action = [&] { return run_encode(enc); }; });

    // payloads
    payload_opts pw, pv, pe, ps, pg, pev;
    CLI::App *wifi = add_payload(app, "wifi", "Wi-Fi network (WIFI: payload) as a PNG", pw,
                                 "  vqr wifi --ssid Home --password 's3cret;x' -o wifi.png\n"
                                 "  vqr wifi --ssid Guest --security nopass --preset dots -o guest.png");
    wifi->add_option("--ssid", pw.a, "Network name")->required();
    wifi->add_option("--password", pw.b, "Password (left out: no password field)");
    wifi->add_option("--security", pw.c, "Security type, e.g. WPA, WEP, nopass (default WPA)");
    wifi->callback([&] {
        action = [&] {
            return run_payload(pw, [&](const char *p) {
                return qr_encode_wifi(opt_c(pw.a), opt_c(pw.b), opt_c(pw.c), p, pw.module_size);
            });
        };
    });

    CLI::App *vcard = add_payload(app, "vcard", "Contact card (vCard 3.0) as a PNG", pv,
                                  "  vqr vcard --name 'Ada Lovelace' --phone '+44 20 7946 0000' "
                                  "--email ada@example.com -o ada.png");
    vcard->add_option("--name", pv.a, "Full name, given name first")->required();
    vcard->add_option("--phone", pv.b, "Phone number");
    vcard->add_option("--email", pv.c, "E-mail address");
    vcard->callback([&] {
        action = [&] {
            return run_payload(pv, [&](const char *p) {
                return qr_encode_vcard(opt_c(pv.a), opt_c(pv.b), opt_c(pv.c), p, pv.module_size);
            });
        };
    });

    CLI::App *email = add_payload(app, "email", "E-mail (mailto: link) as a PNG", pe,
                                  "  vqr email --to team@example.com --subject 'Hi there' --body 'See you' -o mail.png");
    email->add_option("--to", pe.a, "Recipient address")->required();
    email->add_option("--subject", pe.b, "Subject");
    email->add_option("--body", pe.c, "Body");
    email->callback([&] {
        action = [&] {
            return run_payload(pe, [&](const char *p) {
                return qr_encode_email(opt_c(pe.a), opt_c(pe.b), opt_c(pe.c), p, pe.module_size);
            });
        };
    });

    CLI::App *sms = add_payload(app, "sms", "SMS (smsto: link) as a PNG", ps,
                                "  vqr sms --phone '+1 555 0100' --text 'On my way' -o sms.png");
    sms->add_option("--phone", ps.a, "Phone number (only digits, + and - are kept)")->required();
    sms->add_option("--text,--message", ps.b, "Message text");
    sms->callback([&] {
        action = [&] {
            return run_payload(ps, [&](const char *p) {
                return qr_encode_sms(opt_c(ps.a), opt_c(ps.b), p, ps.module_size);
            });
        };
    });

    CLI::App *geo = add_payload(app, "geo", "Geographic location (geo: URI) as a PNG", pg,
                                "  vqr geo --lat 48.8584 --lon 2.2945 -o eiffel.png\n"
                                "  vqr geo --lat -33.8568 --lon 151.2153 -o sydney.png");
    geo->add_option("--lat", pg.lat, "Latitude in degrees, -90..90")
        ->required()
        ->check(CLI::Range(-90.0, 90.0))
        ->check(finite_check());
    geo->add_option("--lon", pg.lon, "Longitude in degrees, -180..180")
        ->required()
        ->check(CLI::Range(-180.0, 180.0))
        ->check(finite_check());
    geo->callback([&] {
        action = [&] {
            return run_payload(pg, [&](const char *p) { return qr_encode_geo(pg.lat, pg.lon, p, pg.module_size); });
        };
    });

    CLI::App *event = add_payload(app, "event", "Calendar event (iCalendar VEVENT) as a PNG", pev,
                                  "  vqr event --title 'Team lunch' --start 2024-06-01T12:00:00Z "
                                  "--end 2024-06-01T13:00:00Z --location 'Cafe Nord' -o lunch.png");
    event->add_option("--title", pev.a, "Summary of the event")->required();
    event->add_option("--start", pev.b, "Start: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z]")->required();
    event->add_option("--end", pev.c, "End, same forms as --start");
    event->add_option("--location", pev.d, "Location");
    event->callback([&] {
        action = [&] {
            return run_payload(pev, [&](const char *p) {
                return qr_encode_event(opt_c(pev.a), opt_c(pev.b), opt_c(pev.c), opt_c(pev.d), p, pev.module_size);
            });
        };
    });

    // batch
    batch_opts bo;
    CLI::App *batch = app.add_subcommand("batch", "Encode a JSON array of {\"text\", \"filename\"} items to PNG files");
    batch->add_option("input", bo.input, "JSON file, '-' for stdin")->required();
    batch->add_option("-d,--dir", bo.out_dir, "Output directory (created when missing)")->required();
    batch->add_option("-e,--ecc", bo.ecc, "Error correction L, M, Q or H")->check(ecc_check())->capture_default_str();
    batch->add_option("-s,--module-size", bo.module_size, "Pixels per module")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    batch->add_option("-m,--margin", bo.margin, "Quiet zone in modules")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    batch->add_option("-j,--jobs", bo.jobs, "Worker processes (default: one per core)")->check(CLI::Range(1, 1024));
    batch->add_flag("-q,--quiet", bo.quiet, "Print no summary");
    add_style_options(*batch, bo.style);
    batch->footer("Items go to DIR/<filename> (default qr.png; '/', ':', '\\' and line feeds become '_';\n"
                  ".png is added to a name without a dot). Items that map to the same file are written\n"
                  "in array order, so the files are the same for every --jobs. On a failure the index of\n"
                  "the first failing item and the library's message are printed. A progress bar is shown\n"
                  "on stderr when it is a terminal.\n"
                  "\nExamples:\n"
                  "  echo '[{\"text\":\"hello\",\"filename\":\"greeting\"},{\"text\":\"https://example.com\"}]' > items.json\n"
                  "  vqr batch items.json -d out --preset modern\n"
                  "  vqr batch big.json -d out --jobs 4 -s 6");
    batch->callback([&] { action = [&] { return run_batch(bo); }; });

    // decode
    decode_opts dec;
    CLI::App *decode = app.add_subcommand("decode", "Read the QR code in each image and print its text");
    decode->add_option("images", dec.images, "Image files (PNG, JPEG, ...); '-' reads one from stdin")->required();
    decode->add_flag("--json", dec.json, "Print one JSON object per image: {\"file\",\"text\"} or {\"file\",\"error\"}");
    decode->footer("Exits with 1 when any image could not be read.\n"
                   "\nExamples:\n"
                   "  vqr decode code.png\n"
                   "  vqr decode --json a.png b.jpg\n"
                   "  vqr encode hello -o - | vqr decode -");
    decode->callback([&] { action = [&] { return run_decode(dec); }; });

    // version
    std::optional<std::string> vtext;
    std::string vecc = "M";
    CLI::App *version = app.add_subcommand("version", "Print the smallest QR version (1-40) that holds a text");
    version->add_option("text", vtext, "Text; '-' or nothing reads it from stdin");
    version->add_option("-e,--ecc", vecc, "Error correction L, M, Q or H")->check(ecc_check())->capture_default_str();
    version->footer("\nExamples:\n  vqr version 'HELLO WORLD' -e Q\n  vqr version \"$(cat notes.txt)\" -e L");
    version->callback([&] { action = [&] { return run_version(vtext, vecc); }; });

    // gallery
    gallery_opts go;
    CLI::App *gallery = app.add_subcommand(
        "gallery", "Write PNG and SVG samples of every preset and shape, decode them, and an index.html");
    gallery->add_option("dir", go.out_dir, "Output directory (created when missing)")->required();
    gallery->add_option("--text", go.text, "Text of the samples")->capture_default_str();
    gallery->add_option("-s,--module-size", go.module_size, "Pixels per module")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    gallery->add_option("--logo", go.logo, "Logo for the logo sample (default: a drawn badge)")
        ->check(CLI::ExistingFile);
    gallery->footer("\nExamples:\n  vqr gallery docs/gallery && xdg-open docs/gallery/index.html");
    gallery->callback([&] { action = [&] { return run_gallery(go); }; });

    // Only --help and --version come before the subcommand; anything else there
    // would otherwise be reported as a missing subcommand.
    if (argc >= 2 && argv[1][0] == '-' && std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "--help") != 0 &&
        std::strcmp(argv[1], "--version") != 0)
        return usage_failure(app, "unknown option '" + std::string(argv[1]) +
                                      "' (options go after the subcommand: vqr SUBCOMMAND [OPTIONS])");
    bool known = argc < 2 || argv[1][0] == '-';
    for (const CLI::App *s : app.get_subcommands({}))
        known = known || s->get_name() == argv[1];
    if (!known)
        return usage_failure(app, "unknown subcommand '" + std::string(argv[1]) +
                                      "' (use encode, wifi, vcard, email, sms, geo, event, batch, decode, "
                                      "version or gallery)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return usage_failure(app, e.what());
    }
    try {
        qr_init();
        const int rc = action();
        qr_cleanup();
        return rc;
    } catch (const usage_error &e) {
        return usage_failure(app, e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vqr: %s\n", e.what());
        return 1;
    }
}

}  // namespace
}  // namespace vqr

int main(int argc, char **argv) {
    int rc;
    try {
        rc = vqr::run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vqr: %s\n", e.what());
        rc = 1;
    }
    // Output still buffered (a version number, a summary, --help) can fail to
    // reach a full disk or a closed pipe; that is a failure, not a success.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int err = errno;
        std::fprintf(stderr, "vqr: cannot write stdout%s%s\n", err ? ": " : "", err ? std::strerror(err) : "");
        if (rc == 0) rc = 1;
    }
    return rc;
}
