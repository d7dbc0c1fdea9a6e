// qrcode_option_table.h: the one table of option names shared by the options
// parser of qr_make, the batch and the vqr tool (its flags, help and shell
// completions). Data only, no symbols: hosts built on the public header may
// include it too.
#pragma once

enum qr_opt_type : int {
    QR_OPT_ENUM = 0,   // a string from `choices`
    QR_OPT_STRING,     // any string (a path)
    QR_OPT_COLOR,      // "#rrggbb", "#rgb" or a CSS colour name
    QR_OPT_COLOR_A,    // as QR_OPT_COLOR, also "#rrggbbaa" and "transparent"
    QR_OPT_GRADIENT,   // "linear:C1:C2[:angle]" or "radial:C1:C2"
    QR_OPT_INT,        // an integer in [lo, hi]
    QR_OPT_NUMBER,     // a finite number in [lo, hi]
    QR_OPT_BOOL,       // true / false
    QR_OPT_VERSION,    // 1..40, or "M1".."M4" for Micro QR
    QR_OPT_SEQUENCE,   // 2..16 or "auto"
    QR_OPT_OBJECT,     // a JSON object (the payload fields)
};

struct qr_opt_def {
    const char *name;     // the vqr long option without its dashes
    int type;             // qr_opt_type
    const char *choices;  // QR_OPT_ENUM: the accepted words, separated by '|'
    double lo, hi;        // QR_OPT_INT / QR_OPT_NUMBER range
    const char *help;     // one line, for --help, completions and the man page
};

// Order matters only for help output; the parser applies "preset" before
// every other key whatever the order of the object.
inline constexpr qr_opt_def QR_OPTION_TABLE[] = {
    {"preset", QR_OPT_ENUM, "modern|dots|elegant|neon|corporate|minimal", 0, 0,
     "start from a preset style"},
    {"dots", QR_OPT_ENUM, "square|rounded|circle|leaf|leaf-large|rounded-large", 0, 0,
     "data module shape"},
    {"ring", QR_OPT_ENUM, "square|circle|rounded|rounded-large|rounded-small|rounded-soft", 0, 0,
     "finder ring shape"},
    {"centre", QR_OPT_ENUM, "square|circle|rounded", 0, 0, "finder centre shape"},
    {"dot-color", QR_OPT_COLOR, nullptr, 0, 0, "data module colour (#rrggbb, #rgb or a CSS name)"},
    {"ring-color", QR_OPT_COLOR, nullptr, 0, 0, "finder ring colour"},
    {"centre-color", QR_OPT_COLOR, nullptr, 0, 0, "finder centre colour"},
    {"background", QR_OPT_COLOR_A, nullptr, 0, 0,
     "background colour (#rrggbb, #rrggbbaa, a CSS name or transparent)"},
    {"dot-gradient", QR_OPT_GRADIENT, nullptr, 0, 0,
     "data module gradient: linear:C1:C2[:angle] or radial:C1:C2"},
    {"ring-gradient", QR_OPT_GRADIENT, nullptr, 0, 0, "finder ring gradient"},
    {"centre-gradient", QR_OPT_GRADIENT, nullptr, 0, 0, "finder centre gradient"},
    {"background-gradient", QR_OPT_GRADIENT, nullptr, 0, 0, "background gradient"},
    {"logo", QR_OPT_STRING, nullptr, 0, 0, "logo image drawn in the middle (raises ECC to H)"},
    {"logo-ratio", QR_OPT_NUMBER, nullptr, 0.01, 0.5, "logo size relative to the symbol"},
    {"logo-padding", QR_OPT_INT, nullptr, 0, 10000, "blank pixels around the logo"},
    {"ecc", QR_OPT_ENUM, "L|M|Q|H", 0, 0, "error correction level"},
    {"module-size", QR_OPT_INT, nullptr, 1, 1000, "pixels per module"},
    {"margin", QR_OPT_INT, nullptr, 0, 1000, "quiet zone in modules"},
    {"format", QR_OPT_ENUM, "png|svg|utf8|ansi|txt", 0, 0, "output format"},
    {"version", QR_OPT_VERSION, nullptr, 1, 40, "smallest symbol version allowed (1..40)"},
    {"version-exact", QR_OPT_BOOL, nullptr, 0, 0, "use exactly the given version"},
    {"mask", QR_OPT_INT, nullptr, 0, 7, "mask pattern (default: automatic)"},
    {"boost-ecc", QR_OPT_BOOL, nullptr, 0, 0, "raise the level while the version stays the same"},
    {"png", QR_OPT_ENUM, "auto|rgba", 0, 0, "PNG form: smallest exact (auto) or 8-bit RGBA"},
    {"svg", QR_OPT_ENUM, "compact|spec", 0, 0, "SVG form: one path per fill (compact) or per module"},
    {"ansi-colors", QR_OPT_ENUM, "24bit|256", 0, 0,
     "ansi colours: 24-bit, or the nearest of the 256-colour palette"},
    {"verify", QR_OPT_ENUM, "off|read|robust", 0, 0, "decode the result before handing it out"},
    {"symbol", QR_OPT_ENUM, "qr|micro", 0, 0, "QR or Micro QR"},
    {"sequence", QR_OPT_SEQUENCE, nullptr, 2, 16, "structured append over N symbols, or auto"},
    {"sequence-part", QR_OPT_INT, nullptr, 1, 16,
     "with sequence: only symbol K of it (vqr --sequence-output files)"},
    {"eci", QR_OPT_ENUM, "none|utf-8|auto", 0, 0, "ECI designator before the data"},
    {"payload", QR_OPT_OBJECT, nullptr, 0, 0, "a payload {\"kind\": ..., fields} instead of a text"},
};

inline constexpr int QR_OPTION_COUNT = int(sizeof QR_OPTION_TABLE / sizeof QR_OPTION_TABLE[0]);
