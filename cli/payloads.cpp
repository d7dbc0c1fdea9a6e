// payloads.cpp: the payload commands (wifi, vcard, mecard, email, sms, tel,
// geo, event, epc): the fields become a qr_payload call, whose text is then
// encoded like any text (every style, symbol option and output type), or
// printed with --print-text. One table row per field.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace vqr {
namespace {

// Turns the fields typed for a payload command into a QR code or plain text, with one subcommand
// built from each row of a static table. setup_payloads declares the options of a row, and their
// callbacks store what was typed in a payload_opts shared by the whole subcommand. Parsing only
// puts an action in the slot. When that action is called, run_payload has the stored values
// written as a JSON object, qr_payload turn it into text, and render encode that text. The action
// still reads the table row, so the table must outlive parsing.
enum field_type { TEXT, NUMBER, FLAG };

// Drives both ends of a field: setup_payloads declares the option from it, and fields_json looks
// the stored value up by key and writes it according to type.
struct field_def {
    const char *flags;  // CLI11 names
    // Sent to qr_payload as the member name, so it must be spelled as the library expects. Two
    // fields of one kind need different keys, or one value would overwrite the other.
    const char *key;    // the qr_payload field
    field_type type;
    bool required;
    const char *help;
};

struct kind_def {
    // Both the subcommand and the kind handed to qr_payload, so renaming a command here also
    // changes what the library is asked for.
    const char *name;
    const char *desc;
    std::vector<field_def> fields;
    const char *examples;
};

// Built on the first call and kept until the program ends. payload_opts::kind points into the
// vector, so it must stay static and unchanged. A field whose range is to be checked needs a line
// in setup_payloads besides its row here.
const std::vector<kind_def> &kinds() {
    static const std::vector<kind_def> K = {
        {"wifi", "Wi-Fi network (WIFI: payload)",
         {{"--ssid", "ssid", TEXT, true, "Network name"},
          {"--password", "password", TEXT, false, "Password (left out: no password field)"},
          {"--security", "security", TEXT, false, "WPA (default; WPA2/WPA3 are written as WPA), WEP or nopass"},
          {"--hidden", "hidden", FLAG, false, "The network does not broadcast its name"}},
         "  vqr wifi --ssid Home --password 's3cret;x' -o wifi.png\n"
         "  vqr wifi --ssid Guest --security nopass --preset dots -o guest.svg\n"
         "  vqr wifi --ssid Home --password pw --print-text"},
        {"vcard", "Contact card (vCard 3.0)",
         {{"--name", "name", TEXT, true, "Full name, given name first"},
          {"--phone", "phone", TEXT, false, "Phone number"},
          {"--email", "email", TEXT, false, "E-mail address"},
          {"--org", "org", TEXT, false, "Organisation"},
          {"--title", "title", TEXT, false, "Job title"},
          {"--url", "url", TEXT, false, "Web address"},
          {"--address", "address", TEXT, false, "Postal address"},
          {"--note", "note", TEXT, false, "Note"}},
         "  vqr vcard --name 'Ada Lovelace' --phone '+44 20 7946 0000' --email ada@example.com -o ada.png"},
        {"mecard", "Contact card (MECARD, read by most phone cameras)",
         {{"--name", "name", TEXT, true, "Name"},
          {"--phone", "phone", TEXT, false, "Phone number"},
          {"--email", "email", TEXT, false, "E-mail address"},
          {"--url", "url", TEXT, false, "Web address"},
          {"--address", "address", TEXT, false, "Postal address"},
          {"--note", "note", TEXT, false, "Note"}},
         "  vqr mecard --name 'Ada Lovelace' --phone '+44 20 7946 0000' -t utf8"},
        {"email", "E-mail (mailto: link)",
         {{"--to", "to", TEXT, true, "Recipient address"},
          {"--subject", "subject", TEXT, false, "Subject"},
          {"--body", "body", TEXT, false, "Body"}},
         "  vqr email --to team@example.com --subject 'Hi there' --body 'See you' -o mail.png"},
        {"sms", "SMS (smsto: link)",
         {{"--phone", "phone", TEXT, true, "Phone number (only digits, + and - are kept)"},
          {"--text,--message", "text", TEXT, false, "Message text"}},
         "  vqr sms --phone '+1 555 0100' --text 'On my way' -o sms.png"},
        {"tel", "Phone number (tel: link)",
         {{"--number", "number", TEXT, true, "Phone number"}},
         "  vqr tel --number '+1 555 0100' -o call.png"},
        {"geo", "Geographic location (geo: URI)",
         {{"--lat", "lat", NUMBER, true, "Latitude in degrees, -90..90"},
          {"--lon", "lon", NUMBER, true, "Longitude in degrees, -180..180"},
          {"--altitude", "altitude", NUMBER, false, "Altitude in metres"}},
         "  vqr geo --lat 48.8584 --lon 2.2945 -o eiffel.png\n"
         "  vqr geo --lat -33.8568 --lon 151.2153 -t utf8"},
        {"event", "Calendar event (iCalendar VEVENT)",
         {{"--title", "title", TEXT, true, "Summary of the event"},
          {"--start", "start", TEXT, true, "Start: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z or +HH:MM]"},
          {"--end", "end", TEXT, false, "End, same forms as --start"},
          {"--location", "location", TEXT, false, "Location"},
          {"--description", "description", TEXT, false, "Description"},
          {"--all-day", "all-day", FLAG, false, "A whole-day event"}},
         "  vqr event --title 'Team lunch' --start 2024-06-01T12:00:00Z --end 2024-06-01T13:00:00Z "
         "--location 'Cafe Nord' -o lunch.pdf"},
        {"epc", "SEPA credit transfer (EPC QR, 'GiroCode')",
         {{"--name", "name", TEXT, true, "Beneficiary name"},
          {"--iban", "iban", TEXT, true, "Beneficiary IBAN"},
          {"--bic", "bic", TEXT, false, "BIC"},
          {"--amount", "amount", TEXT, false, "Amount in EUR, e.g. 12.50"},
          {"--purpose", "purpose", TEXT, false, "Purpose code (4 letters)"},
          {"--reference", "reference", TEXT, false, "Structured creditor reference"},
          {"--text", "text", TEXT, false, "Remittance text"}},
         "  vqr epc --name 'Red Cross' --iban DE33100205000001194700 --amount 10 --text Donation -o give.png"},
    };
    return K;
}

struct payload_opts {
    // Set by setup_payloads before parsing; fields_json and payload_text follow it without a null
    // check.
    const kind_def *kind = nullptr;
    std::string out;
    std::string type;
    bool print_text = false;
    make_flags flags;
    std::map<std::string, std::string> values;  // field key -> typed value
};

// A finite number in [lo, hi], said the way the library's options say it.
CLI::Validator degrees(double lo, double hi) {
    // CLI11 takes an empty result as accepted and any other string as the error message.
    return CLI::Validator(
        [lo, hi](std::string &value) -> std::string {
            const char *s = value.c_str();
            char *end = nullptr;
            const double v = std::strtod(s, &end);
            // end must have moved and must have reached the terminating zero: an empty value reads
            // nothing, and 48.8N leaves the N over, so both are refused. isfinite turns away inf
            // and nan. The limits themselves are allowed: 90 passes as a latitude, 90.1 does not.
            if (end != s && *end == 0 && std::isfinite(v) && v >= lo && v <= hi) return {};
            char msg[96];
            std::snprintf(msg, sizeof msg, "must be a number from %g to %g (got ", lo, hi);
            // The typed value is joined on as a string, so its length does not count against the
            // 96 bytes of msg.
            return msg + value + ")";
        },
        "DEGREES");
}

// Walks the table row, not the map, so members come out in table order however they were typed:
// --hidden --ssid Home gives {"ssid":"Home","hidden":true}.
std::string fields_json(const payload_opts &o) {
    std::string js = "{";
    for (const field_def &f : o.kind->fields) {
        const auto v = o.values.find(f.key);
        // A field that was not given is left out altogether; one given as an empty string is still
        // sent.
        if (v == o.values.end()) continue;
        std::string value = f.type == FLAG ? std::string("true") : json_quote(v->second);
        if (f.type == NUMBER) {
            char *end = nullptr;
            const double d = std::strtod(v->second.c_str(), &end);
            // A number goes in unquoted and as typed, so no digits are lost by printing a double.
            // Altitude has no check at parsing, so a value such as "high" gets this far, fails the
            // test and stays a quoted string.
            if (end != v->second.c_str() && *end == 0 && std::isfinite(d)) value = v->second;
        }
        // Before the first member js holds only the opening brace, so a size above 1 means a comma
        // is due.
        js += (js.size() > 1 ? "," : "") + json_quote(f.key) + ":" + value;
    }
    return js + "}";
}

std::string payload_text(const payload_opts &o) {
    std::vector<char> out(8192);
    char err[1024] = "";
    const std::string fields = fields_json(o);
    const int n = qr_payload(o.kind->name, fields.c_str(), out.data(), static_cast<int>(out.size()), err, sizeof err);
    // The next line uses n as a length, so library_failed must not return.
    if (n < 0) library_failed(err);
    return std::string(out.data(), static_cast<size_t>(n));
}

int run_payload(const payload_opts &o) {
    // Settled first, so that an unknown suffix, or PNG bytes bound for a terminal, is reported
    // before the payload is built. --print-text needs no type and so accepts any file name.
    const std::string type = o.print_text ? std::string() : resolve_type(o.type, o.out);
    const std::string text = payload_text(o);
    if (o.print_text) {
        std::string shown = text;
        // Added only if missing, so the printed text can be one byte longer than the text that
        // would be encoded.
        if (shown.empty() || shown.back() != '\n') shown += '\n';
        write_output(o.out.empty() ? "-" : o.out, shown.data(), shown.size());
        return 0;
    }
    // Payload codes are read by phones in the wild: level Q unless told otherwise.
    std::map<std::string, std::string> extra;
    // The value is ready-made JSON, hence the inner quotes. It is left out when the user gave an
    // ecc, so the default does not compete with that choice.
    if (!o.flags.values.count("ecc")) extra["ecc"] = "\"Q\"";
    const std::string bytes = render(text, o.flags, type, extra);
    write_output(o.out.empty() ? "-" : o.out, bytes.data(), bytes.size());
    return 0;
}

}  // namespace

void setup_payloads(CLI::App &app, action_slot &slot) {
    for (const kind_def &k : kinds()) {
        // add_option below keeps only references to the members, so the object must stay alive and
        // in place through parsing; the callbacks see to that by each holding a share of it.
        auto o = std::make_shared<payload_opts>();
        o->kind = &k;
        CLI::App *sub = app.add_subcommand(k.name, k.desc);
        for (const field_def &f : k.fields) {
            const std::string key = f.key;
            CLI::Option *opt;
            if (f.type == FLAG) {
                // Only a flag that was given gets an entry, which is why fields_json can write
                // true without looking at the value.
                opt = sub->add_flag_callback(f.flags, [o, key] { o->values[key] = "true"; }, f.help);
            } else {
                opt = sub->add_option_function<std::string>(
                    f.flags, [o, key](const std::string &v) { o->values[key] = v; }, f.help);
                // Ranges go by key, not by type: altitude is a NUMBER too but has no limits.
                if (key == "lat") opt->check(degrees(-90, 90));
                if (key == "lon") opt->check(degrees(-180, 180));
            }
            opt->group("Payload");
            if (f.required) opt->required();
        }
        sub->add_option("-o,--output", o->out, "Output file (its suffix gives the type); '-' or nothing: stdout");
        sub->add_option("-t,--type,--format", o->type, "Output type: png, svg, pdf, eps, utf8, ansi, txt")
            ->check(type_check());
        sub->add_flag("--print-text", o->print_text, "Print the payload text instead of encoding it");
        add_make_options(*sub, o->flags, OPT_STYLE | OPT_SYMBOL | OPT_SIZE);
        add_verify_options(*sub, o->flags);
        sub->footer(std::string("Encoded at ECC Q unless -e says otherwise (H with a logo), quiet zone 4.\n\n"
                                "Examples:\n") +
                    k.examples);
        // Nothing is encoded during parsing: run_payload waits until the slot is called. slot is
        // captured by reference and must outlive parsing, while the stored action holds its own
        // share of o.
        sub->callback([o, &slot] { slot = [o] { return run_payload(*o); }; });
    }
}

}  // namespace vqr
