// options.cpp: vqr's library options, generated from the option table that
// qr_make's parser uses, so flags, help, completions and the man page never
// drift from what the library accepts. Values are passed through as typed:
// the library judges them, and its messages are shown with flag names.

#include "vqr.h"

#include "qrcode_option_table.h"

#include <cstring>

namespace vqr {
namespace {

// Sorts an option into the group bit that add_make_options filters by. A result of 0 matches no
// group, so the option gets no flag. Names not listed here count as style, which is where a new
// library option appears until it is added to a list.
unsigned group_of(const std::string &name) {
    static const char *const SIZE[] = {"module-size", "margin"};
    static const char *const SYMBOL[] = {"ecc", "version", "version-exact", "mask", "boost-ecc", "png",
                                         "svg", "ansi-colors", "verify", "symbol", "sequence", "eci"};
    for (const char *s : SIZE)
        if (name == s) return OPT_SIZE;
    for (const char *s : SYMBOL)
        if (name == s) return OPT_SYMBOL;
    // -t, the payload commands' own fields, and one symbol of a sequence
    // (encode's --sequence-output files asks for each in turn).
    if (name == "format" || name == "payload" || name == "sequence-part") return 0;
    return OPT_STYLE;
}

// "-e,--ecc" and friends: the short forms users know from qrencode.
std::string flag_names(const std::string &name) {
    // CLI11 reads a comma-separated list as spellings of one option, so each spelling fills the
    // same entry: centre-color gives --centre-color,--center-color.
    if (name == "ecc") return "-e,--ecc";
    if (name == "module-size") return "-s,--module-size";
    if (name == "margin") return "-m,--margin";
    // The American spelling is accepted too.
    if (name.rfind("centre", 0) == 0) return "--" + name + ",--center" + name.substr(6);
    return "--" + name;
}

// Builds the help text from the table entry, adding the choices of an enum or the range of a
// number.
std::string help_of(const qr_opt_def &d) {
    std::string h = d.help;
    if (d.type == QR_OPT_ENUM) {
        std::string words = d.choices;
        for (char &c : words)
            if (c == '|') c = ',';
        std::string list;
        // Lists the choices with ", " between them, so a|b|c reads a, b, c. The last word ends at
        // words.size(), which puts at one past it and stops the loop.
        for (size_t at = 0; at <= words.size();) {
            size_t comma = words.find(',', at);
            if (comma == std::string::npos) comma = words.size();
            list += (list.empty() ? "" : ", ") + words.substr(at, comma - at);
            at = comma + 1;
        }
        h += ": " + list;
    } else if (d.type == QR_OPT_INT || d.type == QR_OPT_NUMBER) {
        char range[64];
        // %g drops trailing zeros and keeps six significant digits, so a very large limit would
        // show rounded.
        std::snprintf(range, sizeof range, " (%g to %g)", d.lo, d.hi);
        h += range;
    }
    return h;
}

const char *group_title(unsigned g) {
    return g == OPT_STYLE ? "Style" : g == OPT_SYMBOL ? "Symbol" : "Size";
}

// A JSON number as the library's parser reads one.
bool json_number(const std::string &s) {
    // options_json puts a value that passes here into the JSON without quotes, so the whole string
    // must be a valid number.
    size_t i = 0;
    if (i < s.size() && s[i] == '-') i++;
    const size_t int_start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
    // Refuses a missing integer part, as in .5 or a lone minus, and a leading zero, as in 07; 0
    // and -0 pass.
    if (i == int_start || (s[int_start] == '0' && i - int_start > 1)) return false;
    if (i < s.size() && s[i] == '.') {
        // f marks the first digit after the point; if i has not moved past it, as in 5., the
        // number is incomplete.
        const size_t f = ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
        if (i == f) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
        const size_t e = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
        if (i == e) return false;
    }
    // Anything left over, as in 8px, means it is not a number.
    return i == s.size();
}

// Goes by spelling, not by value: 100 passes, while 1e2 and 7.0 do not.
bool json_integer(const std::string &s) {
    return json_number(s) && s.find_first_of(".eE") == std::string::npos;
}

// Returns a pointer into the option table, which the caller does not own, or null for a name the
// table lacks.
const qr_opt_def *find_def(const std::string &name) {
    for (const qr_opt_def &d : QR_OPTION_TABLE)
        if (name == d.name) return &d;
    return nullptr;
}

// Continues after the inserted text, so a replacement that contains the searched text is not
// replaced again. from must not be empty, or the loop would never end.
void replace_all(std::string &s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

bool all_hex(std::string_view s) {
    if (s.size() != 3 && s.size() != 6 && s.size() != 8) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// What a shell user means: a colour without its '#' (an unquoted '#' starts
// a comment), and the level in either case.
std::string normalised(int type, const std::string &name, const std::string &value) {
    if (name == "ecc" && value.size() == 1) return std::string(1, char(std::toupper(static_cast<unsigned char>(value[0]))));
    // A leading # is not a hex digit, so #fff passes unchanged while fff gains its #. Values of
    // other lengths or with other letters, such as red, go on as typed.
    if (type == QR_OPT_COLOR || type == QR_OPT_COLOR_A) return all_hex(value) ? "#" + value : value;
    if (type != QR_OPT_GRADIENT) return value;
    std::string out;
    size_t at = 0;
    // Walks the colon-separated parts and adds # to the second and third only:
    // linear:0369a1:7c3aed:45 becomes linear:#0369a1:#7c3aed:45. The limit matters because an
    // angle such as 135 would also pass for a three-digit colour.
    for (int part = 0; at <= value.size(); part++) {
        size_t colon = value.find(':', at);
        if (colon == std::string::npos) colon = value.size();
        const std::string_view p(value.data() + at, colon - at);
        if (part == 1 || part == 2) out += all_hex(p) ? "#" : "";
        out += p;
        // Written back only where the value had one, so the number of parts the library sees is
        // the number typed.
        if (colon < value.size()) out += ':';
        at = colon + 1;
    }
    return out;
}

}  // namespace

const char *option_choices(const std::string &name) {
    const qr_opt_def *d = find_def(name);
    return d && d->type == QR_OPT_ENUM ? d->choices : nullptr;
}

// Splits at the bars and keeps the table's order. An unknown or non-enum name gives an empty list.
std::vector<std::string> choices_of(const std::string &name) {
    std::vector<std::string> out;
    const char *c = option_choices(name);
    if (c == nullptr) return out;
    const std::string s = c;
    for (size_t at = 0; at <= s.size();) {
        size_t bar = s.find('|', at);
        if (bar == std::string::npos) bar = s.size();
        out.push_back(s.substr(at, bar - at));
        at = bar + 1;
    }
    return out;
}

// Adds one flag per table option in the wanted groups. The callbacks keep a reference to flags,
// which must therefore outlive the parsing, but copy name, which ends with each round of the loop.
void add_make_options(CLI::App &app, make_flags &flags, unsigned groups) {
    for (const qr_opt_def &d : QR_OPTION_TABLE) {
        const std::string name = d.name;
        const unsigned g = group_of(name);
        if ((g & groups) == 0) continue;
        // Records each option on offer, in table order; values gets an entry only for those
        // actually used.
        flags.order.push_back(name);
        if (name == "symbol")
            app.add_flag_callback("--micro", [&flags] { flags.values["symbol"] = "micro"; },
                                  "Micro QR (M1 to M4): the same as --symbol micro")
                ->group(group_title(g));
        // A switch can only store true. Left out, it has no entry, and the library's default
        // stands.
        if (d.type == QR_OPT_BOOL) {
            app.add_flag_callback(flag_names(name), [&flags, name] { flags.values[name] = "true"; }, help_of(d))
                ->group(group_title(g));
            continue;
        }
        // Taken as a string, so CLI11 does no number check of its own and the library sees what
        // was typed.
        CLI::Option *opt = app.add_option_function<std::string>(
            flag_names(name), [&flags, name](const std::string &v) { flags.values[name] = v; }, help_of(d));
        opt->group(group_title(g));
        opt->type_name(d.type == QR_OPT_ENUM         ? "NAME"
                       : d.type == QR_OPT_COLOR      ? "COLOR"
                       : d.type == QR_OPT_COLOR_A    ? "COLOR"
                       : d.type == QR_OPT_GRADIENT   ? "GRADIENT"
                       : d.type == QR_OPT_STRING     ? "FILE"
                       : d.type == QR_OPT_NUMBER     ? "NUMBER"
                       : d.type == QR_OPT_INT        ? "INT"
                                                     : "VALUE");
    }
}

// Writes the flags first and extra after them; with neither, the result is {}. Values in extra go
// in unquoted, so they must already be valid JSON, and a key that is also in flags would appear
// twice.
std::string options_json(const make_flags &flags, const std::map<std::string, std::string> &extra) {
    std::string js = "{";
    auto add = [&js](const std::string &key, const std::string &value) {
        js += (js.size() > 1 ? "," : "") + json_quote(key) + ":" + value;
    };
    for (const auto &[name, value] : flags.values) {
        const qr_opt_def *d = find_def(name);
        // A name outside the table is treated as a string and so always quoted.
        const int type = d ? d->type : QR_OPT_STRING;
        bool raw = false;
        // Chooses between a bare and a quoted value. For a number option, 4 is written bare and
        // 4px as a string, which keeps the JSON well formed and leaves the verdict to the library.
        switch (type) {
        case QR_OPT_INT:
        case QR_OPT_NUMBER: raw = json_number(value); break;
        case QR_OPT_VERSION:
        case QR_OPT_SEQUENCE: raw = json_integer(value); break;
        case QR_OPT_BOOL: raw = value == "true" || value == "false"; break;
        default: break;
        }
        add(name, raw ? value : json_quote(normalised(type, name, value)));
    }
    for (const auto &[key, value] : extra) add(key, value);
    return js + "}";
}

std::string user_message(const std::string &message) {
    std::string m = message.empty() ? std::string("the library reported a failure without a message") : message;
    // The stage names the library's insides; the user knows the command.
    if (m.rfind("options: ", 0) == 0) {
        m.erase(0, 9);
    } else if (m.rfind("qr_", 0) == 0) {
        // Removes a function name only when the colon directly ends the first word: qr_make: bad
        // size becomes bad size, while qr_make failed: bad size stays whole.
        const size_t colon = m.find(": ");
        const size_t space = m.find(' ');
        if (colon != std::string::npos && colon < space) m.erase(0, colon + 2);
    }
    for (const qr_opt_def &d : QR_OPTION_TABLE) {
        const std::string name = d.name;
        // The quotes are part of the search, so 'ring' is not found inside 'ring-color'. The
        // second pattern turns unknown dots 'x' into unknown --dots value 'x'.
        replace_all(m, "'" + name + "'", "--" + name);
        replace_all(m, "unknown " + name + " '", "unknown --" + name + " value '");
    }
    return m;
}

// Never returns. The kind of exception decides the exit code in main, and it is chosen from the
// original message, because user_message has already cut the options: prefix from m.
void library_failed(const std::string &message, const std::string &context) {
    std::string m = user_message(message);
    if (!context.empty()) m = context + ": " + m;
    if (message.rfind("options: ", 0) == 0) throw usage_error(m);
    throw run_error(m);
}

// Returns the closest word at most two edits away, ignoring case, or an empty string. Two swapped
// letters cost two edits, so modren still finds modern.
std::string nearest_word(const std::string &word, const std::vector<std::string> &words) {
    std::string best;
    size_t best_d = 3;
    for (const std::string &w : words) {
        // Levenshtein distance, small strings only.
        std::vector<size_t> prev(w.size() + 1), cur(w.size() + 1);
        // The first row is the cost of building each prefix of w from nothing. Two rows are
        // enough, as each cell needs only its left, upper and upper-left neighbours; after the
        // swap prev holds the finished row.
        for (size_t j = 0; j <= w.size(); j++) prev[j] = j;
        for (size_t i = 1; i <= word.size(); i++) {
            cur[0] = i;
            for (size_t j = 1; j <= w.size(); j++)
                cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1,
                                   prev[j - 1] + (std::tolower(word[i - 1]) == std::tolower(w[j - 1]) ? 0 : 1)});
            std::swap(prev, cur);
        }
        // A strict comparison, so the earlier of two equally close words wins, and the starting
        // value of 3 is itself out of reach.
        if (prev[w.size()] < best_d) {
            best_d = prev[w.size()];
            best = w;
        }
    }
    return best;
}

}  // namespace vqr
