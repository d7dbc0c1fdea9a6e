// qrcode_options.cpp: the parser of qr_make's options object, shared by the
// batch and vqr through qrcode_option_table.h, so the three never drift.
// Refuses instead of clamping; every message names the key it is about.
// No process-wide state: each call parses into the caller's value.
#include "qrcode_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <simdjson.h>

#include "qrcode_option_table.h"

namespace {

// One named colour, rgb packed as 0xRRGGBB. qr_parse_color lower-cases its input and
// binary-searches the table by strcmp, so a new entry must have a lower-case name and sit in byte
// order; out of place, it can hide itself or its neighbours from the search.
struct css_colour {
    const char *name;
    unsigned rgb;
};

// CSS Color Module Level 4 named colours, sorted by name.
constexpr css_colour CSS_COLOURS[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// Value 0 to 15 of a hex digit in either case, or -1. Callers must test for a negative result
// before combining digits, since -1 would otherwise blend into the sum.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Levenshtein distance in bytes, kept in two rows instead of a full table: prev[j] is the distance
// from the first i-1 bytes of a to the first j bytes of b. Swapped letters cost two edits: "rign"
// to "ring" gives 2.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        // The finished row becomes prev, which is why the result is read from prev and not cur.
        // With an empty a the loop never runs, and prev still holds the initial row, giving
        // b.size().
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Splits at '|' without copying: the views point into choices, whose text must outlive them. Empty
// pieces are kept, so "a|" gives "a" and "", and an empty input gives one empty view.
std::vector<std::string_view> split_choices(std::string_view choices) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= choices.size()) {
        const size_t bar = choices.find('|', start);
        const size_t end = bar == std::string_view::npos ? choices.size() : bar;
        out.push_back(choices.substr(start, end - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// Joined with '|' so that qr_nearest can take the colour names in the same form as a table entry's
// choices.
std::string css_names() {
    std::string all;
    for (const auto &c : CSS_COLOURS) {
        if (!all.empty()) all += '|';
        all += c.name;
    }
    return all;
}

// Printable form of a value inside a message: at most 40 bytes, control bytes escaped.
std::string shown(std::string_view v) {
    std::string out;
    const size_t n = qr_utf8_cut(v.data(), v.size(), 40);
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        // Control bytes from the input would otherwise land raw in a message; a newline shows as
        // \x0a. The escape takes four characters and a NUL, within esc.
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    if (n < v.size()) out += "...";
    return out;
}

// Puts back the escapes that simdjson removed when it handed out a key, so the key can be written
// into JSON text again. Bytes from 0x80 up pass as they are, since JSON text may hold UTF-8
// directly.
std::string json_quoted(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Exact and case-sensitive lookup. The result points into the one static table, so two results can
// be compared by address to tell whether they are the same option.
const qr_opt_def *find_option(std::string_view key) {
    for (const auto &d : QR_OPTION_TABLE)
        if (key == d.name) return &d;
    return nullptr;
}

std::string option_names() {
    std::string all;
    for (const auto &d : QR_OPTION_TABLE) {
        if (!all.empty()) all += '|';
        all += d.name;
    }
    return all;
}

std::string choice_list(const char *choices) {
    std::string out;
    for (auto c : split_choices(choices)) {
        if (!out.empty()) out += ", ";
        out += c;
    }
    return out;
}

// Position of word within choices, or -1. want_enum passes this position on and qr_options_parse
// stores it as the style or level code, so the order of the words in the option table is part of
// the meaning: in "L|M|Q|H", Q is 2.
int index_of(const char *choices, std::string_view word) {
    const auto all = split_choices(choices);
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == word) return int(i);
    return -1;
}

// The element's JSON type as a word for messages.
const char *type_word(simdjson::dom::element_type t) {
    using T = simdjson::dom::element_type;
    switch (t) {
    case T::ARRAY: return "an array";
    case T::OBJECT: return "an object";
    case T::INT64:
    case T::UINT64:
    case T::DOUBLE: return "a number";
    case T::STRING: return "a string";
    case T::BOOL: return "a boolean";
    case T::NULL_VALUE: return "null";
    }
    // Reached only for a type value outside the cases above, so the caller still gets a printable
    // word and never a null pointer.
    return "a value";
}

// Tries 1 to 17 significant digits and returns the first text that strtod reads back as the same
// value: 0.1 comes out as "0.1", where %.17g alone gives 0.10000000000000001. Seventeen digits are
// enough for every finite double; buf remains for NaN, which equals nothing, itself included.
std::string number_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // The shortest form that reads back the same, for messages.
    for (int prec = 1; prec <= 17; prec++) {
        char t[64];
        std::snprintf(t, sizeof t, "%.*g", prec, v);
        if (std::strtod(t, nullptr) == v) return t;
    }
    return buf;
}

// Folds simdjson's three number types into a double, so 4 and 4.0 are treated alike by the
// callers. On false, out is left as it was, which lets callers start from 0.
bool as_number(simdjson::dom::element v, double &out) {
    using T = simdjson::dom::element_type;
    switch (v.type()) {
    case T::INT64: out = double(int64_t(v.get_int64())); return true;
    case T::UINT64: out = double(uint64_t(v.get_uint64())); return true;
    case T::DOUBLE: out = double(v.get_double()); return true;
    default: return false;
    }
}

// An option's table entry with the value given for it. The value is a handle into the parser's
// document, so it must not be used after the parser is gone or has parsed something else.
struct key_value {
    const qr_opt_def *def;
    simdjson::dom::element value;
};

// The want_ functions share one convention: 0 and the output set on success, otherwise a message
// in err and a nonzero result with the value outputs unset. The view returned here points into the
// parser's memory, so callers copy what they keep.
int want_string(const key_value &kv, std::string_view &s, qr_err &err) {
    if (kv.value.type() != simdjson::dom::element_type::STRING)
        return err.setf("options: '%s' must be a string (got %s)", kv.def->name,
                        type_word(kv.value.type()));
    // The type was checked above, so the unchecked access cannot meet a value of another type.
    s = std::string_view(kv.value.get_string().value_unsafe());
    return 0;
}

int want_int(const key_value &kv, int &out, qr_err &err) {
    double v = 0;
    if (!as_number(kv.value, v))
        return err.setf("options: '%s' must be an integer from %g to %g (got %s)", kv.def->name,
                        kv.def->lo, kv.def->hi, type_word(kv.value.type()));
    // Written as negated comparisons so that a NaN would fail too. The range test also keeps the
    // cast below within int, as the integer options' bounds in the table are small.
    if (!(v == std::floor(v)) || !(v >= kv.def->lo) || !(v <= kv.def->hi))
        return err.setf("options: '%s' must be an integer from %g to %g (got %s)", kv.def->name,
                        kv.def->lo, kv.def->hi, number_text(v).c_str());
    out = int(v);
    return 0;
}

int want_number(const key_value &kv, double &out, qr_err &err) {
    double v = 0;
    if (!as_number(kv.value, v))
        return err.setf("options: '%s' must be a number from %g to %g (got %s)", kv.def->name,
                        kv.def->lo, kv.def->hi, type_word(kv.value.type()));
    // A NaN is neither below lo nor above hi, so the two range tests alone would let it through;
    // isfinite stops it. For logo-ratio, with bounds 0.01 and 0.5, both ends are accepted and 0.6
    // is refused.
    if (!std::isfinite(v) || v < kv.def->lo || v > kv.def->hi)
        return err.setf("options: '%s' must be a number from %g to %g (got %s)", kv.def->name,
                        kv.def->lo, kv.def->hi, number_text(v).c_str());
    out = v;
    return 0;
}

// Only the JSON literals count: 1, 0 and "true" are refused rather than converted.
int want_bool(const key_value &kv, bool &out, qr_err &err) {
    if (kv.value.type() != simdjson::dom::element_type::BOOL)
        return err.setf("options: '%s' must be true or false (got %s)", kv.def->name,
                        type_word(kv.value.type()));
    out = bool(kv.value.get_bool());
    return 0;
}

// Yields both forms of the choice: index for options stored as a code, word for those stored as
// text. Only an exact match is accepted; a near miss is refused and used just to word the message.
int want_enum(const key_value &kv, int &index, std::string &word, qr_err &err) {
    std::string_view s;
    if (want_string(kv, s, err) != 0) return -1;
    index = index_of(kv.def->choices, s);
    if (index >= 0) {
        word.assign(s);
        return 0;
    }
    // Case is compared first because edit distance counts each wrong case as an edit: "SVG" is
    // three edits from "svg", too far for qr_nearest. The lower-cased retry below handles case and
    // spelling together: "ROUNED" finds "rounded".
    std::string near;
    for (auto c : split_choices(kv.def->choices))
        if (lower(c) == lower(s)) near.assign(c);
    if (near.empty()) near = qr_nearest(s, kv.def->choices);
    if (near.empty()) near = qr_nearest(lower(s), kv.def->choices);
    if (!near.empty())
        return err.setf("options: unknown %s '%s' (did you mean '%s'?)", kv.def->name,
                        shown(s).c_str(), near.c_str());
    return err.setf("options: unknown %s '%s' (use one of: %s)", kv.def->name, shown(s).c_str(),
                    choice_list(kv.def->choices).c_str());
}

// Changes only kind and color, so a gradient set earlier, by a preset for instance, stops being
// the selected kind while its other fields stay. The alpha in rgba[3] is not stored here; the
// background case saves it separately.
void set_solid(qr_fill &f, const int rgba[4]) {
    f.kind = QR_FILL_SOLID;
    f.color = qr_rgb{rgba[0], rgba[1], rgba[2]};
}

// Builds the refusal for a colour that qr_parse_color rejected. The alpha flag must be the one
// used for that parse, so that the forms listed are the ones the option takes.
int colour_message(const qr_opt_def *def, std::string_view s, bool alpha, qr_err &err) {
    // Joined once, at the first bad colour, and reused afterwards; C++ makes this initialisation
    // of a local static thread-safe.
    static const std::string names = css_names();
    const std::string near = qr_nearest(lower(s), names);
    const char *forms = alpha ? "#rrggbb, #rgb, #rrggbbaa, a CSS name or transparent"
                              : "#rrggbb, #rgb or a CSS name";
    if (!near.empty())
        return err.setf("options: bad colour '%s' for '%s' (did you mean '%s'? use %s)",
                        shown(s).c_str(), def->name, near.c_str(), forms);
    return err.setf("options: bad colour '%s' for '%s' (use %s)", shown(s).c_str(), def->name,
                    forms);
}

}  // namespace

// The style is zeroed before the defaults go in, so a field that the default setter does not write
// is zero instead of indeterminate.
qr_make_opts::qr_make_opts() {
    style = {};
    qr_style_set_default(&style);
}

// Closest choice to word, or an empty string when none is close enough. On a tie the earlier
// choice wins, as a later one must be strictly closer.
std::string qr_nearest(std::string_view word, std::string_view choices) {
    std::string best;
    // Starting at 3 caps a suggestion at two edits. The test below also limits it to a third of
    // the choice's length, though at least one edit, and to fewer edits than the choice has
    // letters: for "L|M|Q|H" an "X" gets no suggestion, since one edit would replace the whole
    // word.
    size_t best_d = 3;
    for (auto c : split_choices(choices)) {
        const size_t d = edit_distance(word, c);
        // A short word is "near" only by one edit: "jpeg" is not a misspelt "png".
        if (d < best_d && d < c.size() && d <= std::max<size_t>(c.size() / 3, 1)) {
            best_d = d;
            best.assign(c);
        }
    }
    return best;
}

// Returns 0 with rgba as four values from 0 to 255, or -1. On failure rgba may be partly written,
// so callers must not use it then.
int qr_parse_color(std::string_view text, bool allow_alpha, int rgba[4]) {
    // Matched exactly, before the colour names: "Transparent" falls through to the table and is
    // refused. The colour under the zero alpha is white.
    if (allow_alpha && text == "transparent") {
        rgba[0] = rgba[1] = rgba[2] = 255;
        rgba[3] = 0;
        return 0;
    }
    // Opaque unless the eight-digit form overwrites it below.
    rgba[3] = 255;
    if (!text.empty() && text[0] == '#') {
        std::string_view hex = text.substr(1);
        if (hex.size() == 3) {
            for (int i = 0; i < 3; i++) {
                const int d = hex_digit(hex[size_t(i)]);
                if (d < 0) return -1;
                // Multiplying by 17 repeats the digit, as CSS short colours require: 8 becomes 136
                // (0x88) and f becomes 255.
                rgba[i] = d * 17;
            }
            return 0;
        }
        // Only even lengths get past this test, so hex[i + 1] in the loop stays in bounds. The
        // four-digit #rgba form is refused even where alpha is allowed.
        if (hex.size() != 6 && !(allow_alpha && hex.size() == 8)) return -1;
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
            if (hi < 0 || lo < 0) return -1;
            // Each pair of digits goes to the next slot; a fourth pair lands in the alpha, so
            // "#11223380" sets rgba[3] to 128.
            rgba[i / 2] = hi * 16 + lo;
        }
        return 0;
    }
    const std::string name = lower(text);
    const auto *end = std::end(CSS_COLOURS);
    const auto *it = std::lower_bound(std::begin(CSS_COLOURS), end, name,
                                      [](const css_colour &c, const std::string &n) {
                                          return std::strcmp(c.name, n.c_str()) < 0;
                                      });
    // lower_bound gives the first name not below the wanted one, which may be a different name,
    // hence the equality test. It compares the full length, so a text with a NUL after a valid
    // name, which strcmp would not see past, is refused too.
    if (it == end || name != it->name) return -1;
    // Unpacks 0xRRGGBB: darkorange, 0xff8c00, becomes 255, 140, 0.
    rgba[0] = int(it->rgb >> 16) & 255;
    rgba[1] = int(it->rgb >> 8) & 255;
    rgba[2] = int(it->rgb) & 255;
    return 0;
}

// Returns 0 or -1 and writes to out only after every part has been checked, so a failed parse
// leaves it untouched. The color field is never set here; qr_options_parse fills it in.
int qr_parse_gradient(std::string_view text, qr_fill &out) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        // Empty pieces are kept, so "linear::red" has three parts and fails on its empty colour
        // instead of shifting the others.
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                                           : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // Guards the indexing of parts[1] and parts[2] below. An angle makes a fourth part, which only
    // the linear form may have.
    if (parts.size() < 3) return -1;
    int kind = 0;
    if (parts[0] == "linear" && parts.size() <= 4)
        kind = QR_FILL_LINEAR;
    else if (parts[0] == "radial" && parts.size() == 3)
        kind = QR_FILL_RADIAL;
    else
        return -1;
    int a[4], b[4];
    // Alpha is off for both ends, so "transparent" and eight-digit colours are refused in a
    // gradient.
    if (qr_parse_color(parts[1], false, a) != 0 || qr_parse_color(parts[2], false, b) != 0)
        return -1;
    float angle = 0.0f;
    if (parts.size() == 4) {
        // strtod needs a terminated string, and a view into the middle of the text has no
        // terminator of its own.
        const std::string s(parts[3]);
        char *end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        // strtod stops at the first character it cannot use, so the end test refuses "45deg". It
        // also reads "inf" and "nan", which isfinite refuses.
        if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || std::fabs(v) > 1e6)
            return -1;
        angle = float(v);
    }
    out.kind = kind;
    out.angle = angle;
    out.start = qr_rgb{a[0], a[1], a[2]};
    out.end = qr_rgb{b[0], b[1], b[2]};
    return 0;
}

// Works in two passes: the first collects the keys and checks them against the table and each
// other, the second applies their values. Null or empty text means no options and leaves o alone.
// An error in the first pass also leaves o unchanged; one in the second can leave it partly
// changed, so o is not to be used after a failure.
int qr_options_parse(const char *json, qr_make_opts &o, qr_err &err) {
    if (json == nullptr || json[0] == 0) return 0;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    const size_t len = std::strlen(json);
    // The parser owns the document from here on, and the items' values and string views refer to
    // it. Whatever goes into o is therefore copied into strings or numbers.
    if (auto e = parser.parse(json, len).get(doc); e)
        return err.setf("options: not valid JSON (%s)", simdjson::error_message(e));
    if (doc.type() != simdjson::dom::element_type::OBJECT)
        return err.setf("options: must be a JSON object (got %s)", type_word(doc.type()));

    std::vector<key_value> items;
    for (auto field : simdjson::dom::object(doc)) {
        const std::string_view key = field.key;
        const qr_opt_def *def = find_option(key);
        if (def == nullptr) {
            // Near misses: by spelling, and with '_' for '-' as hosts in
            // languages without dashes in names tend to write them.
            std::string k(key);
            // Only the suggestion is converted: "dot_color" is still refused, with 'dot-color'
            // offered.
            std::replace(k.begin(), k.end(), '_', '-');
            std::string near = find_option(k) ? k : qr_nearest(k, option_names());
            if (near == "center") near = "centre";
            if (!near.empty())
                return err.setf("options: unknown key '%s' (did you mean '%s'?)",
                                shown(key).c_str(), near.c_str());
            return err.setf("options: unknown key '%s'", shown(key).c_str());
        }
        // Iterating a simdjson object yields repeated keys one by one, so without this check the
        // last one would quietly win. Comparing def pointers is enough because find_option returns
        // addresses in one table.
        for (const auto &seen : items)
            if (seen.def == def) return err.setf("options: duplicate key '%s'", def->name);
        items.push_back({def, field.value});
    }
    // Asks whether a key is present, whatever its value: "version-exact": false without a version
    // is refused as well.
    auto given = [&](const char *name) {
        for (const auto &kv : items)
            if (std::strcmp(kv.def->name, name) == 0) return true;
        return false;
    };
    static const char *const EXCLUSIVE[][2] = {{"dot-color", "dot-gradient"},
                                               {"ring-color", "ring-gradient"},
                                               {"centre-color", "centre-gradient"},
                                               {"background", "background-gradient"}};
    // Both keys of a pair write the same fill, so if both were let through the result would depend
    // on their order in the object.
    for (const auto &p : EXCLUSIVE)
        if (given(p[0]) && given(p[1]))
            return err.setf("options: '%s' and '%s' exclude each other", p[0], p[1]);
    // Ratio and padding reach the style only together with a logo path, at the end; alone they
    // would be silently dropped.
    for (const char *k : {"logo-ratio", "logo-padding"})
        if (given(k) && !given("logo")) return err.setf("options: '%s' needs 'logo'", k);
    if (given("version-exact") && !given("version"))
        return err.set("options: 'version-exact' needs 'version'");

    // The preset first, whatever the order of the object: the other keys
    // change the preset's style, as with vqr's flags.
    std::stable_partition(items.begin(), items.end(), [](const key_value &kv) {
        // True for at most one item, since duplicates were refused above. The stable partition
        // keeps the remaining keys in the order given.
        return std::strcmp(kv.def->name, "preset") == 0;
    });
    qr_style &st = o.style;
    // Used when a logo comes without its ratio or padding. They wait in locals because the keys
    // may come in any order, and they replace whatever the preset left in those fields once a logo
    // is set.
    float logo_ratio = 0.2f;
    int logo_padding = 4;
    std::string logo;
    // Remembers that the version was written M1 to M4. It can be checked against 'symbol' only
    // after the loop, as that key may still follow.
    bool micro_version = false;
    for (const auto &kv : items) {
        const std::string_view name = kv.def->name;
        int idx = 0;
        std::string word;
        // Dispatch is by type, then by name. A new enum or integer option needs its own branch, as
        // an unmatched name there is checked and then ignored; in the colour, gradient, number and
        // boolean cases the last target takes any name not matched before it, so a new option
        // there needs a branch ahead of it.
        switch (kv.def->type) {
        case QR_OPT_ENUM:
            if (want_enum(kv, idx, word, err) != 0) return -1;
            if (name == "preset") {
                // The table accepting the word does not mean the style code knows it; a preset
                // listed in only one of the two is reported here.
                if (qr_style_apply_preset(&st, word.c_str()) != 0)
                    return err.setf("options: unknown preset '%s'", word.c_str());
            } else if (name == "dots") {
                // The index goes in as the style's own code ("circle" is 2 here), so the choices
                // in the table must stay in the order of those codes.
                st.dot_style = idx;
            } else if (name == "ring") {
                st.corner_square_style = idx;
            } else if (name == "centre") {
                st.corner_dot_style = idx;
            } else if (name == "ecc") {
                o.ecc = idx;
                // Records that the level was asked for, which the value alone cannot show when it
                // equals the default.
                o.ecc_given = true;
            } else if (name == "format") {
                o.format = word;
            } else if (name == "png") {
                o.png = word;
            } else if (name == "svg") {
                o.svg = word;
            } else if (name == "ansi-colors") {
                o.ansi_colors = word;
            } else if (name == "verify") {
                o.verify = word;
            } else if (name == "symbol") {
                o.symbol = word;
            } else if (name == "eci") {
                o.eci = word;
            }
            break;
        case QR_OPT_STRING: {
            std::string_view s;
            if (want_string(kv, s, err) != 0) return -1;
            // An empty path must not get through, because an empty logo means "no logo" at the end
            // of this function.
            if (s.empty()) return err.setf("options: '%s' must not be empty", kv.def->name);
            // Refusing a length equal to the limit leaves room for the terminating NUL.
            if (s.size() >= size_t(QR_LOGO_PATH_MAX))
                return err.setf("options: '%s' is longer than %d bytes", kv.def->name,
                                QR_LOGO_PATH_MAX - 1);
            if (s.find('\0') != std::string_view::npos)
                return err.setf("options: '%s' holds a NUL byte", kv.def->name);
            logo.assign(s);
            break;
        }
        case QR_OPT_COLOR:
        case QR_OPT_COLOR_A: {
            std::string_view s;
            if (want_string(kv, s, err) != 0) return -1;
            int c[4];
            const bool alpha = kv.def->type == QR_OPT_COLOR_A;
            if (qr_parse_color(s, alpha, c) != 0) return colour_message(kv.def, s, alpha, err);
            if (name == "dot-color") set_solid(st.dot_fill, c);
            else if (name == "ring-color") set_solid(st.corner_square_fill, c);
            else if (name == "centre-color") set_solid(st.corner_dot_fill, c);
            else {
                set_solid(st.background_fill, c);
                // The fill has no place for alpha, so the background's is kept beside it:
                // "#00000080" stores 128, "transparent" stores 0.
                st.background_alpha = c[3];
            }
            break;
        }
        case QR_OPT_GRADIENT: {
            std::string_view s;
            if (want_string(kv, s, err) != 0) return -1;
            qr_fill f = {};
            if (qr_parse_gradient(s, f) != 0)
                return err.setf("options: bad gradient '%s' for '%s' (use "
                                "linear:C1:C2[:angle] or radial:C1:C2, colours as #rrggbb, #rgb "
                                "or CSS names)",
                                shown(s).c_str(), kv.def->name);
            qr_fill *dst = name == "dot-gradient"    ? &st.dot_fill
                           : name == "ring-gradient" ? &st.corner_square_fill
                           : name == "centre-gradient" ? &st.corner_dot_fill
                                                       : &st.background_fill;
            // Carries the solid colour already in the fill across the whole-struct copy, which
            // would otherwise reset it to zero.
            f.color = dst->color;
            *dst = f;
            // Gradient colours have no alpha, so the background turns opaque, even if a preset had
            // made it transparent.
            if (dst == &st.background_fill) st.background_alpha = 255;
            break;
        }
        case QR_OPT_INT: {
            int v = 0;
            if (want_int(kv, v, err) != 0) return -1;
            if (name == "logo-padding") logo_padding = v;
            else if (name == "module-size") o.module_size = v;
            else if (name == "margin") {
                o.margin = v;
                o.margin_given = true;
            } else if (name == "mask") o.mask = v;
            else if (name == "sequence-part") o.sequence_part = v;
            break;
        }
        case QR_OPT_NUMBER: {
            double v = 0;
            if (want_number(kv, v, err) != 0) return -1;
            // No name test, as logo-ratio is the only number option in the table.
            logo_ratio = float(v);
            break;
        }
        case QR_OPT_BOOL: {
            bool v = false;
            if (want_bool(kv, v, err) != 0) return -1;
            if (name == "version-exact") o.version_exact = v;
            else o.boost_ecc = v;
            break;
        }
        case QR_OPT_VERSION: {
            if (kv.value.type() == simdjson::dom::element_type::STRING) {
                const std::string_view s = kv.value.get_string().value_unsafe();
                // M1 to M4, in either case, store 1 to 4 and mark the version as Micro. Any other
                // string is refused, "7" included: ordinary versions must be JSON numbers.
                if (s.size() == 2 && (s[0] == 'M' || s[0] == 'm') && s[1] >= '1' && s[1] <= '4') {
                    o.version = s[1] - '0';
                    micro_version = true;
                    break;
                }
                return err.setf("options: 'version' must be an integer from 1 to 40 or M1 to M4 "
                                "(got '%s')",
                                shown(s).c_str());
            }
            double v = 0;
            // A value that is not a number ends the test at once. 7.0 passes as 7; 7.5, 0 and 41
            // are refused.
            if (!as_number(kv.value, v) || v != std::floor(v) || v < 1 || v > 40)
                return err.setf("options: 'version' must be an integer from 1 to 40 or M1 to M4 "
                                "(got %s)",
                                as_number(kv.value, v) ? number_text(v).c_str()
                                                       : type_word(kv.value.type()));
            o.version = int(v);
            break;
        }
        case QR_OPT_SEQUENCE: {
            if (kv.value.type() == simdjson::dom::element_type::STRING &&
                std::string_view(kv.value.get_string().value_unsafe()) == "auto") {
                // -1 stands for "auto", outside the 2 to 16 a number can give.
                o.sequence = -1;
                break;
            }
            double v = 0;
            if (!as_number(kv.value, v) || v != std::floor(v) || v < 2 || v > 16)
                return err.set("options: 'sequence' must be an integer from 2 to 16 or \"auto\"");
            o.sequence = int(v);
            break;
        }
        case QR_OPT_OBJECT: {
            if (kv.value.type() != simdjson::dom::element_type::OBJECT)
                return err.setf("options: 'payload' must be an object (got %s)",
                                type_word(kv.value.type()));
            simdjson::dom::element k;
            // get returns an error code, nonzero when the key is missing, and the short circuit
            // then keeps k from being read unset. The kind's value itself is not checked here.
            if (kv.value.at_key("kind").get(k) || k.type() != simdjson::dom::element_type::STRING)
                return err.set("options: 'payload' needs a string 'kind'");
            o.has_payload = true;
            o.payload_kind.assign(std::string_view(k.get_string().value_unsafe()));
            // The fields without "kind", as the payload builder takes them.
            o.payload_fields = "{";
            for (auto f : simdjson::dom::object(kv.value)) {
                if (f.key == "kind") continue;
                // Longer than the opening brace means a field has already been written, so the
                // comma depends on the output and not on where "kind" stood:
                // {"kind":"x","a":1,"b":2} becomes {"a":1,"b":2}.
                if (o.payload_fields.size() > 1) o.payload_fields += ',';
                o.payload_fields += json_quoted(f.key);
                o.payload_fields += ':';
                // Writes the value back as compact JSON, nested objects and arrays included, so
                // strings keep their quotes and escapes.
                o.payload_fields += simdjson::minify(f.value);
            }
            o.payload_fields += '}';
            break;
        }
        }
    }
    // A stored version of 3 could mean version 3 or M3, and only the symbol tells them apart. An M
    // version therefore selects "micro" by itself, contradicts an explicit "qr", and a plain
    // number together with "micro" is refused.
    if (micro_version) {
        if (given("symbol") && o.symbol != "micro")
            return err.set("options: 'version' M1 to M4 needs 'symbol' \"micro\"");
        o.symbol = "micro";
    } else if (o.version > 0 && o.symbol == "micro") {
        return err.set("options: a Micro QR 'version' is written M1 to M4");
    }
    // Without a logo key the style's logo fields stay as the defaults or the preset left them.
    if (!logo.empty()) {
        std::snprintf(st.logo_path, sizeof st.logo_path, "%s", logo.c_str());
        st.logo_ratio = logo_ratio;
        st.logo_padding = logo_padding;
    }
    return 0;
}
