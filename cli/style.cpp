// style.cpp: the style options of vqr, their validation and their application.
// Values are checked when parsed, so a typo is a usage error with the accepted
// forms in the message; the library itself would silently clamp them.
// Order of application: preset, shapes, colours, gradients, background, logo.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <cmath>
#include <cstdlib>

namespace vqr {

// Turns style options from the command line into calls on the QR library. add_style_options()
// binds each option to a field of a style_opts and attaches a validator; apply_style() later reads
// those fields and calls the library's setters. Both sides go through the same parsers: the
// validator discards the parsed value and keeps the text, and the apply step parses that text
// again without looking at the result. The setters take no handle, so the style lives inside the
// library and lasts from one call to the next. The position of a name in this list is the code
// handed to qr_set_dot_style, so "leaf" is 3 and reordering changes the shapes drawn.
const std::vector<std::string> DOT_SHAPES = {"square", "rounded", "circle",
                                             "leaf", "leaf-large", "rounded-large"};
// Indexed by ring code, in an order of its own: "rounded" is 2 here but 1 among the dot shapes, so
// a name must be looked up in the list that belongs to its setter.
const std::vector<std::string> RING_SHAPES = {"square", "circle", "rounded",
                                              "rounded-large", "rounded-small", "rounded-soft"};
const std::vector<std::string> CENTRE_SHAPES = {"square", "circle", "rounded"};
// Presets reach the library by name, so unlike the shape lists the order here affects only the
// help and error texts.
const std::vector<std::string> PRESETS = {"modern", "dots", "elegant", "neon", "corporate", "minimal"};

namespace {

// Channels run from 0 to 255. Alpha starts opaque, which is what a colour without an alpha part
// means.
struct rgba {
    int r = 0, g = 0, b = 0, a = 255;
};

// Filled by parse_gradient(). The angle stays 0 for a radial gradient, whose text form has no
// place for one.
struct gradient {
    int type = 0;  // 0 linear, 1 radial (the library's codes)
    rgba from, to;
    float angle = 0.0f;
};

std::string join(const std::vector<std::string> &names) {
    std::string out;
    // The separator goes in front of every name but the first, so "a" and "b" give "a, b" with
    // nothing trailing.
    for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Exact, case-sensitive search that returns the index as the library code, or -1 for an unknown
// name. The validators test for -1; apply_style() passes the result straight on, so it needs names
// that were already checked.
int shape_code(const std::vector<std::string> &names, const std::string &name) {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// Gives 0 to 15 for a digit of either case, for example 'c' is 2 + 10 = 12, and -1 for any other
// character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#rrggbb", "#rrggbbaa" (when alpha is allowed) or "transparent"; the '#' may
// be left out, since an unquoted '#' starts a comment in the shell.
bool parse_color(const std::string &text, bool allow_alpha, rgba &out) {
    // Transparent is stored as white with alpha 0. Where alpha is not allowed the word falls
    // through and fails the length test below.
    if (allow_alpha && text == "transparent") {
        out = {255, 255, 255, 0};
        return true;
    }
    // Strips one leading '#' only; a second one stays in the text and is refused as a non-digit.
    // Empty text stays empty and fails on length.
    std::string hex = text.size() > 0 && text[0] == '#' ? text.substr(1) : text;
    // Only lengths 6 and 8 get past here, both even, so hex[i + 1] in the loop stays inside the
    // string.
    if (hex.size() != 6 && !(allow_alpha && hex.size() == 8)) return false;
    // The fourth slot is preset to 255 and is overwritten only when there are eight digits.
    int v[4] = {0, 0, 0, 255};
    // Each pair of digits fills one channel: "1a365d" gives 1*16+10 = 26, 3*16+6 = 54 and 5*16+13
    // = 93.
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        v[i / 2] = hi * 16 + lo;
    }
    // Written only after every digit has passed, so a refused text leaves the caller's value as it
    // was.
    out = {v[0], v[1], v[2], v[3]};
    return true;
}

// "linear:C1:C2[:ANGLE]" or "radial:C1:C2" with C1, C2 as parse_color without alpha.
bool parse_gradient(const std::string &text, gradient &out) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at each colon and keeps empty parts, so "radial:C1:C2:" has four parts and is refused
    // below instead of losing its last colon unnoticed.
    for (;;) {
        size_t colon = text.find(':', start);
        // For the last part colon is npos, and the huge count that results is cut by substr to the
        // end of the text.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3) return false;
    if (parts[0] == "linear") {
        // The type is stored before the rest is checked, so on a false return the output may be
        // partly filled and must not be used.
        out.type = 0;
        if (parts.size() > 4) return false;
    } else if (parts[0] == "radial") {
        out.type = 1;
        if (parts.size() != 3) return false;
    } else {
        return false;
    }
    // Alpha is refused in both stops, which fits the gradient setters: they take three channels
    // per colour.
    if (!parse_color(parts[1], false, out.from) || !parse_color(parts[2], false, out.to)) return false;
    out.angle = 0.0f;
    if (parts.size() == 4) {
        const char *s = parts[3].c_str();
        char *end = nullptr;
        double a = std::strtod(s, &end);
        // The whole part must be a finite number: an empty part leaves end at s, "45deg" leaves
        // text behind, and "inf", "nan" or an overflowing "1e999" fail isfinite.
        if (end == s || *end != 0 || !std::isfinite(a)) return false;
        out.angle = static_cast<float>(a);
    }
    return true;
}

// CLI11 takes an empty return as accepted and other text as the error message. The label is copied
// because the validator outlives this call, while names is held by reference, so it must be a list
// that lives as long as the validator, as the namespace-level ones do.
CLI::Validator shape_validator(const char *what, const std::vector<std::string> &names) {
    std::string kind = what;
    return CLI::Validator(
        [kind, &names](std::string &value) -> std::string {
            if (shape_code(names, value) >= 0) return {};
            return "unknown " + kind + " shape '" + value + "' (use one of: " + join(names) + ")";
        },
        "SHAPE");
}

// The flag decides both what is accepted and which forms the message lists, so the two agree. The
// value is left unchanged, so a colour typed without '#' is also stored without it.
CLI::Validator color_validator(bool allow_alpha) {
    return CLI::Validator(
        [allow_alpha](std::string &value) -> std::string {
            rgba c;
            if (parse_color(value, allow_alpha, c)) return {};
            return "bad colour '" + value + "' (use " +
                   (allow_alpha ? "#rrggbb, #rrggbbaa or transparent" : "#rrggbb") + ")";
        },
        "COLOR");
}

// Runs the full parser, so the part count, both colours and the angle are all checked while the
// command line is read.
CLI::Validator gradient_validator() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            gradient g;
            if (parse_gradient(value, g)) return {};
            return "bad gradient '" + value +
                   "' (use linear:#rrggbb:#rrggbb[:angle] or radial:#rrggbb:#rrggbb)";
        },
        "GRADIENT");
}

using color_setter = void (*)(int, int, int);
using gradient_setter = void (*)(int, int, int, int, int, int, int, float);

// Sets one part of the symbol through the setter pair passed in. An empty string means the option
// was not given and leaves in place what the reset or preset chose. The strings must have passed
// the validators, because the parse results are not looked at here.
void apply_fill(const std::string &color, const std::string &grad, color_setter set_color,
                gradient_setter set_gradient) {
    if (!color.empty()) {
        rgba c;
        parse_color(color, false, c);
        set_color(c.r, c.g, c.b);
    }
    // Comes after the plain colour; on the command line the two exclude each other, so at most one
    // of these blocks runs.
    if (!grad.empty()) {
        gradient g;
        parse_gradient(grad, g);
        set_gradient(g.type, g.from.r, g.from.g, g.from.b, g.to.r, g.to.g, g.to.b, g.angle);
    }
}

}  // namespace

// CLI11 keeps references to the fields of o, so o must stay alive until app has finished parsing,
// and its values mean something only after that.
void add_style_options(CLI::App &app, style_opts &o) {
    const char *group = "Style";
    app.add_option("--preset", o.preset, "Start from a preset: " + join(PRESETS))
        ->group(group)
        ->check(CLI::Validator(
            [](std::string &value) -> std::string {
                if (shape_code(PRESETS, value) >= 0) return {};
                return "unknown preset '" + value + "' (use one of: " + join(PRESETS) + ")";
            },
            "NAME"));
    app.add_option("--dots", o.dots, "Data module shape: " + join(DOT_SHAPES))
        ->group(group)
        ->check(shape_validator("dot", DOT_SHAPES));
    app.add_option("--ring", o.ring, "Finder ring shape: " + join(RING_SHAPES))
        ->group(group)
        ->check(shape_validator("ring", RING_SHAPES));
    // Both spellings are names of one option and fill the same field.
    app.add_option("--centre,--center", o.centre, "Finder centre shape: " + join(CENTRE_SHAPES))
        ->group(group)
        ->check(shape_validator("centre", CENTRE_SHAPES));

    // The option pointer is kept so that the matching gradient can exclude it further down.
    auto *dc = app.add_option("--dot-color", o.dot_color, "Data module colour, #rrggbb")
                   ->group(group)
                   ->check(color_validator(false));
    auto *rc = app.add_option("--ring-color", o.ring_color, "Finder ring colour, #rrggbb")
                   ->group(group)
                   ->check(color_validator(false));
    auto *cc = app.add_option("--centre-color,--center-color", o.centre_color, "Finder centre colour, #rrggbb")
                   ->group(group)
                   ->check(color_validator(false));
    // The only colour option that accepts alpha, since only the background setter takes a fourth
    // channel.
    auto *bc = app.add_option("--background", o.background,
                              "Background: #rrggbb, #rrggbbaa or transparent")
                   ->group(group)
                   ->check(color_validator(true));
    const std::string gdesc = " gradient: linear:#rrggbb:#rrggbb[:angle] or radial:#rrggbb:#rrggbb";
    // A plain colour and a gradient for the same part are refused together as a usage error, so
    // neither silently wins. Colours and gradients of different parts can be mixed.
    app.add_option("--dot-gradient", o.dot_gradient, "Data module" + gdesc)
        ->group(group)
        ->check(gradient_validator())
        ->excludes(dc);
    app.add_option("--ring-gradient", o.ring_gradient, "Finder ring" + gdesc)
        ->group(group)
        ->check(gradient_validator())
        ->excludes(rc);
    app.add_option("--centre-gradient,--center-gradient", o.centre_gradient, "Finder centre" + gdesc)
        ->group(group)
        ->check(gradient_validator())
        ->excludes(cc);
    app.add_option("--background-gradient", o.background_gradient, "Background" + gdesc)
        ->group(group)
        ->check(gradient_validator())
        ->excludes(bc);

    // The check asks only that the path names an existing file; the image itself is not opened
    // here. The pointer is kept for the two options below, which depend on it.
    auto *logo = app.add_option("--logo", o.logo, "Logo image drawn in the middle (raises ECC to H)")
                     ->group(group)
                     ->check(CLI::ExistingFile);
    // Giving a ratio without --logo is an error. Both ends of the range are accepted, so 0.5
    // passes and 0.6 does not. The default in the help is read from o at this call, so the field
    // must already hold it.
    app.add_option("--logo-ratio", o.logo_ratio, "Logo size relative to the symbol, above 0 up to 0.5")
        ->group(group)
        ->needs(logo)
        ->check(CLI::Range(0.01f, 0.5f))
        ->capture_default_str();
    app.add_option("--logo-padding", o.logo_padding, "Blank pixels around the logo")
        ->group(group)
        ->needs(logo)
        ->check(CLI::Range(0, 10000))
        ->capture_default_str();
}

// Call this after parsing and before the symbol is rendered. It replaces the library's current
// style as a whole.
void apply_style(const style_opts &o) {
    // Without the reset, settings of an earlier call would leak into this one: a "leaf" dot shape
    // would remain when the next style names no dots.
    qr_reset_style();
    // Comes before the single settings so that they override parts of the preset, such as neon
    // with a square ring. Any result but 1 goes to library_failed().
    if (!o.preset.empty() && qr_apply_preset(o.preset.c_str()) != 1) library_failed();
    if (!o.dots.empty()) qr_set_dot_style(shape_code(DOT_SHAPES, o.dots));
    if (!o.ring.empty()) qr_set_corner_square_style(shape_code(RING_SHAPES, o.ring));
    if (!o.centre.empty()) qr_set_corner_dot_style(shape_code(CENTRE_SHAPES, o.centre));
    // The library's names differ from the options': ring is its corner square and centre its
    // corner dot. Each colour setter must be paired with the gradient setter of the same part.
    apply_fill(o.dot_color, o.dot_gradient, qr_set_dot_color, qr_set_dot_gradient);
    apply_fill(o.ring_color, o.ring_gradient, qr_set_corner_square_color, qr_set_corner_square_gradient);
    apply_fill(o.centre_color, o.centre_gradient, qr_set_corner_dot_color, qr_set_corner_dot_gradient);
    // Does not use apply_fill(), because this setter also takes alpha: "#ffffff80" passes 255,
    // 255, 255, 128.
    if (!o.background.empty()) {
        rgba c;
        parse_color(o.background, true, c);
        qr_set_background_color(c.r, c.g, c.b, c.a);
    }
    if (!o.background_gradient.empty()) {
        gradient g;
        parse_gradient(o.background_gradient, g);
        qr_set_background_gradient(g.type, g.from.r, g.from.g, g.from.b, g.to.r, g.to.g, g.to.b, g.angle);
    }
    // Ratio and padding travel with the path, so they have no effect when no logo is given.
    if (!o.logo.empty()) qr_set_logo(o.logo.c_str(), o.logo_ratio, o.logo_padding);
}

// Looks only at the path in the options, not at the library's state, so it can be asked before or
// after apply_style().
bool style_has_logo(const style_opts &o) { return !o.logo.empty(); }

}  // namespace vqr
