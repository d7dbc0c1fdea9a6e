// vqr.h: the pieces of the vqr command-line tool shared between its files.
// vqr is a host like any other: it sees the library only through the public
// header, and turns every failure into an exit code (1 library, 2 usage).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqr {

// A usage error: bad option values, missing input. main prints the message and
// the subcommand's usage line, and exits with 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure reported by the library (or a file the tool could not write). main
// prints "vqr: " and the message, and exits with 1.
struct run_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws run_error with the library's last message, prefixed by context when
// that is not empty ("item 3: qr_encode_batch: ...").
[[noreturn]] void library_failed(const std::string &context = "");

// ------------------------------------------------------------------ style
// Every style option as typed on the command line. Empty means "not given".
struct style_opts {
    std::string preset;
    std::string dots, ring, centre;
    std::string dot_color, ring_color, centre_color, background;
    std::string dot_gradient, ring_gradient, centre_gradient, background_gradient;
    std::string logo;
    float logo_ratio = 0.2f;
    int logo_padding = 4;
};

// Adds the style options (with validators, so bad values are usage errors) to app.
void add_style_options(CLI::App &app, style_opts &opts);
// Resets the library's style, applies the preset, then every other option on
// top of it. Throws run_error when the library refuses something.
void apply_style(const style_opts &opts);
// True when the options put a logo in force (the library then encodes at H).
bool style_has_logo(const style_opts &opts);

// Shape names in the library's code order.
extern const std::vector<std::string> DOT_SHAPES;
extern const std::vector<std::string> RING_SHAPES;
extern const std::vector<std::string> CENTRE_SHAPES;
extern const std::vector<std::string> PRESETS;

// ------------------------------------------------------------------ helpers
// ECC level from "L", "M", "Q", "H" (any case) to 0..3; throws usage_error.
int parse_ecc(const std::string &level);
// The bytes of a file, or of stdin for "-". Throws run_error.
std::string read_input(const std::string &path);
// Writes bytes to a file, or to stdout for "-". Throws run_error.
void write_output(const std::string &path, const void *data, size_t len);
// mkdir -p. Throws run_error.
void make_dirs(const std::string &path);
// JSON string literal (with quotes) for arbitrary bytes; invalid UTF-8 becomes U+FFFD.
std::string json_quote(const std::string &bytes);
// HTML text with & < > " escaped.
std::string html_escape(const std::string &text);

// ------------------------------------------------------------------ subcommands
struct batch_opts {
    std::string input;
    std::string out_dir;
    std::string ecc = "M";
    int module_size = 10;
    int margin = 4;
    int jobs = 0;  // 0: one per core
    bool quiet = false;
    style_opts style;
};
int run_batch(const batch_opts &opts);

struct gallery_opts {
    std::string out_dir;
    std::string text = "https://example.com/veltrana-qrcode";
    int module_size = 8;
    std::string logo;
};
int run_gallery(const gallery_opts &opts);

}  // namespace vqr
