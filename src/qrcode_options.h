// qrcode_options.h: the options of qr_make as one value, and the one parser
// that qr_make, the batch and vqr share (through the table of
// qrcode_option_table.h). No process-wide state: the defaults are a value.
#pragma once

#include <string>
#include <string_view>

#include "qrcode_core.h"
#include "qrcode_internal.h"

struct qr_make_opts {
    qr_style style;         // starts as the default style (black on opaque white)
    int ecc = 1;            // 0..3: L, M, Q, H
    bool ecc_given = false;
    int module_size = 10;
    int margin = 4;
    bool margin_given = false;
    std::string format = "png";  // png, svg, utf8, ansi, txt
    std::string png = "auto";    // auto, rgba
    std::string svg = "compact"; // compact, spec
    std::string ansi_colors = "24bit";  // 24bit, 256 (the "ansi" format's escapes)
    std::string verify = "off";  // off, read, robust
    std::string symbol = "qr";   // qr, micro
    std::string eci = "none";    // none, utf-8, auto
    int version = 0;        // smallest allowed (0 = any); Micro: 1..4 with symbol "micro"
    bool version_exact = false;
    int mask = -1;          // -1 automatic
    bool boost_ecc = false;
    int sequence = 0;       // structured append: 0 none, -1 auto, else 2..16
    int sequence_part = 0;  // 1..16: only that symbol of the sequence; 0 all, side by side
    bool has_payload = false;
    std::string payload_kind;   // "kind" of the payload object
    std::string payload_fields; // the payload object as JSON (with its "kind")
    qr_make_opts();
};

// Parses a JSON object of options onto o (keys and values as vqr's long
// options). NULL or "" leaves the defaults. Unknown keys, wrong types and bad
// values are refused with a message that names the key; nothing is clamped.
int qr_options_parse(const char *json, qr_make_opts &o, qr_err &err);

// The pieces, for callers that hold one value as text.
int qr_parse_color(std::string_view text, bool allow_alpha, int rgba[4]);
int qr_parse_gradient(std::string_view text, qr_fill &out);
// The closest of `choices` ('|'-separated) to `word` within an edit
// distance of 2, or "" when none is that close.
std::string qr_nearest(std::string_view word, std::string_view choices);
