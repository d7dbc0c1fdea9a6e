// payloads.cpp: `vqr wifi|vcard|email|sms|geo|event`: a payload text built by
// the library, then encoded like any text (every style, symbol option and
// output type), or printed with --print-text.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vqr {
namespace {

struct payload_opts {
    std::string out;
    std::string type;
    bool print_text = false;
    make_flags flags;
    std::optional<std::string> a, b, c, d;
    double lat = 0, lon = 0;
};

const char *opt_c(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

// A file removed when it goes out of scope.
struct temp_file {
    std::string path;
    temp_file() {
        const char *dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vqr-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        const int fd = ::mkstemp(buf.data());
        if (fd < 0) throw run_error("cannot create a temporary file in " + tmpl + ": " + std::strerror(errno));
        ::close(fd);
        path = buf.data();
    }
    ~temp_file() { ::unlink(path.c_str()); }
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
};

// The payload text as the library builds it. The library's payload builders
// write only PNG files, so the text is read back from a small one.
std::string payload_text(const std::function<int(const char *)> &encode) {
    qr_init();
    temp_file tmp;
    if (encode(tmp.path.c_str()) != 1) library_failed(qr_last_error());
    const std::string text = qr_decode_from_file(tmp.path.c_str());
    if (text.empty()) library_failed(qr_last_error());
    return text;
}

int run_payload(const payload_opts &o, const std::function<int(const char *)> &encode) {
    const std::string type = o.print_text ? std::string() : resolve_type(o.type, o.out);
    const std::string text = payload_text(encode);
    if (o.print_text) {
        std::string shown = text;
        if (shown.empty() || shown.back() != '\n') shown += '\n';
        write_output(o.out.empty() ? "-" : o.out, shown.data(), shown.size());
        return 0;
    }
    // Payload codes are read by phones in the wild: level Q unless told otherwise.
    std::map<std::string, std::string> extra;
    if (!o.flags.values.count("ecc")) extra["ecc"] = "\"Q\"";
    const std::string bytes = render(text, o.flags, type, extra);
    write_output(o.out.empty() ? "-" : o.out, bytes.data(), bytes.size());
    return 0;
}

CLI::App *add_payload(CLI::App &app, const char *name, const char *desc, payload_opts &o, const char *examples) {
    CLI::App *sub = app.add_subcommand(name, desc);
    sub->add_option("-o,--output", o.out, "Output file (its suffix gives the type); '-' or nothing: stdout");
    sub->add_option("-t,--type,--format", o.type, "Output type: png, svg, pdf, eps, utf8, ansi, txt")->check(type_check());
    sub->add_flag("--print-text", o.print_text, "Print the payload text instead of encoding it");
    add_make_options(*sub, o.flags, OPT_STYLE | OPT_SYMBOL | OPT_SIZE);
    sub->footer(std::string("Encoded at ECC Q unless -e says otherwise (H with a logo).\n\nExamples:\n") + examples);
    return sub;
}

// A finite number in [lo, hi], said the way the library's options say it.
CLI::Validator degrees(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string &value) -> std::string {
            const char *s = value.c_str();
            char *end = nullptr;
            const double v = std::strtod(s, &end);
            if (end != s && *end == 0 && std::isfinite(v) && v >= lo && v <= hi) return {};
            char msg[96];
            std::snprintf(msg, sizeof msg, "must be a number from %g to %g (got ", lo, hi);
            return msg + value + ")";
        },
        "DEGREES");
}

}  // namespace

void setup_payloads(CLI::App &app, action_slot &slot) {
    // One record per command; they live as long as the program.
    static payload_opts pw, pv, pe, ps, pg, pev;
    CLI::App *wifi = add_payload(app, "wifi", "Wi-Fi network (WIFI: payload)", pw,
                                 "  vqr wifi --ssid Home --password 's3cret;x' -o wifi.png\n"
                                 "  vqr wifi --ssid Guest --security nopass --preset dots -o guest.svg\n"
                                 "  vqr wifi --ssid Home --password pw --print-text");
    wifi->add_option("--ssid", pw.a, "Network name")->required();
    wifi->add_option("--password", pw.b, "Password (left out: no password field)");
    wifi->add_option("--security", pw.c, "Security type, e.g. WPA, WEP, nopass (default WPA)");
    wifi->callback([&slot] {
        slot = [] {
            return run_payload(pw, [](const char *p) { return qr_encode_wifi(opt_c(pw.a), opt_c(pw.b), opt_c(pw.c), p, 2); });
        };
    });

    CLI::App *vcard = add_payload(app, "vcard", "Contact card (vCard 3.0)", pv,
                                  "  vqr vcard --name 'Ada Lovelace' --phone '+44 20 7946 0000' "
                                  "--email ada@example.com -o ada.png");
    vcard->add_option("--name", pv.a, "Full name, given name first")->required();
    vcard->add_option("--phone", pv.b, "Phone number");
    vcard->add_option("--email", pv.c, "E-mail address");
    vcard->callback([&slot] {
        slot = [] {
            return run_payload(pv, [](const char *p) { return qr_encode_vcard(opt_c(pv.a), opt_c(pv.b), opt_c(pv.c), p, 2); });
        };
    });

    CLI::App *email = add_payload(app, "email", "E-mail (mailto: link)", pe,
                                  "  vqr email --to team@example.com --subject 'Hi there' --body 'See you' -o mail.png");
    email->add_option("--to", pe.a, "Recipient address")->required();
    email->add_option("--subject", pe.b, "Subject");
    email->add_option("--body", pe.c, "Body");
    email->callback([&slot] {
        slot = [] {
            return run_payload(pe, [](const char *p) { return qr_encode_email(opt_c(pe.a), opt_c(pe.b), opt_c(pe.c), p, 2); });
        };
    });

    CLI::App *sms = add_payload(app, "sms", "SMS (smsto: link)", ps,
                                "  vqr sms --phone '+1 555 0100' --text 'On my way' -o sms.png");
    sms->add_option("--phone", ps.a, "Phone number (only digits, + and - are kept)")->required();
    sms->add_option("--text,--message", ps.b, "Message text");
    sms->callback([&slot] {
        slot = [] { return run_payload(ps, [](const char *p) { return qr_encode_sms(opt_c(ps.a), opt_c(ps.b), p, 2); }); };
    });

    CLI::App *geo = add_payload(app, "geo", "Geographic location (geo: URI)", pg,
                                "  vqr geo --lat 48.8584 --lon 2.2945 -o eiffel.png\n"
                                "  vqr geo --lat -33.8568 --lon 151.2153 -t utf8");
    geo->add_option("--lat", pg.lat, "Latitude in degrees, -90..90")->required()->check(degrees(-90, 90));
    geo->add_option("--lon", pg.lon, "Longitude in degrees, -180..180")->required()->check(degrees(-180, 180));
    geo->callback([&slot] {
        slot = [] { return run_payload(pg, [](const char *p) { return qr_encode_geo(pg.lat, pg.lon, p, 2); }); };
    });

    CLI::App *event = add_payload(app, "event", "Calendar event (iCalendar VEVENT)", pev,
                                  "  vqr event --title 'Team lunch' --start 2024-06-01T12:00:00Z "
                                  "--end 2024-06-01T13:00:00Z --location 'Cafe Nord' -o lunch.pdf");
    event->add_option("--title", pev.a, "Summary of the event")->required();
    event->add_option("--start", pev.b, "Start: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z]")->required();
    event->add_option("--end", pev.c, "End, same forms as --start");
    event->add_option("--location", pev.d, "Location");
    event->callback([&slot] {
        slot = [] {
            return run_payload(pev, [](const char *p) {
                return qr_encode_event(opt_c(pev.a), opt_c(pev.b), opt_c(pev.c), opt_c(pev.d), p, 2);
            });
        };
    });
}

}  // namespace vqr
