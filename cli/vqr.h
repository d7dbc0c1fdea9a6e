// vqr.h: the pieces of the vqr command-line tool shared between its files.
// vqr is a host like any other: it sees the library only through the public
// header (and the data-only option table), renders through qr_make, reads
// through qr_read, and turns every failure into an exit code (1 run, 2 usage).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqr {

// A usage error: bad option values, missing input. main prints the message and
// the subcommand's usage line, and exits with 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure while running (the library refused, a file could not be read or
// written). main prints "vqr: " and the message, and exits with 1.
struct run_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a subcommand's setup leaves behind: the action main runs once the
// command line has parsed.
using action_slot = std::function<int()>;

// ------------------------------------------------------------------ options
// The library's options as given on the command line: long option name
// (without dashes) to the text typed. Only given options are present.
struct make_flags {
    std::map<std::string, std::string> values;
    std::vector<std::string> order;  // names in the order they were registered
    bool gated = false;  // a writing command: read back by default, the report's findings gate it
    bool force = false;  // --force: fail findings are warned about, not refused
};

// Which groups of the option table a subcommand takes.
enum option_groups : unsigned {
    OPT_STYLE = 1,   // preset, shapes, colours, gradients, logo
    OPT_SYMBOL = 2,  // ecc, version, version-exact, mask, boost-ecc, and the extras
    OPT_SIZE = 4,    // module-size, margin
};

// Adds the options of the table in `groups` to app; their values land in
// flags when parsed. -e, -s and -m are the short forms of ecc, module-size
// and margin; --center* spellings are accepted for --centre*.
void add_make_options(CLI::App &app, make_flags &flags, unsigned groups);
// The qr_make options object for the given flags plus extra (already JSON
// values, such as "format"): numbers and booleans raw when they read as
// such, anything else as a string, so the library's parser judges it.
std::string options_json(const make_flags &flags, const std::map<std::string, std::string> &extra = {});
// A JSON string literal (with quotes) for arbitrary bytes; invalid UTF-8 becomes U+FFFD.
std::string json_quote(const std::string &bytes);
// The option table's accepted words for an enum option ("a|b|c"), or nullptr.
const char *option_choices(const std::string &name);

// A library message as vqr shows it: a leading "qr_xxx: " or "options: "
// stage is dropped and option keys are named as the flags ('dot-color' ->
// --dot-color). Throws usage_error for option problems (exit 2), run_error
// otherwise (exit 1); context, when not empty, comes first ("item 3: ...").
[[noreturn]] void library_failed(const std::string &message, const std::string &context = "");
std::string user_message(const std::string &message);

// ------------------------------------------------------------------ verify and check
// Adds --no-verify and --force to a command that writes codes (encode, the
// payloads, batch) and marks its flags gated: every image it writes is read
// back ("verify": "read" unless --verify or --no-verify says otherwise) and
// passes the scannability report first. txt output (the module matrix, not
// a picture) is neither read back nor checked.
void add_verify_options(CLI::App &app, make_flags &flags);
// Adds "verify": "read" to extra for a gated write of type when neither the
// flags nor extra name a verify level.
void gate_options(const make_flags &flags, const std::string &type, std::map<std::string, std::string> &extra);
// The scannability report of a gated write: the advice of its warn and fail
// findings, and the names of the failing checks ("" when none fails, or when
// --force is given). Empty for flags that are not gated and for txt. with_read:
// whether our decoder's reading counts (batch leaves it to each item's
// read-back, as the report is made once per options). Reentrant.
struct gate_result {
    std::vector<std::string> warnings;
    std::string refused;
};
gate_result style_gate(const std::string &text, const std::string &options, const make_flags &flags,
                       const std::string &type, bool with_read = true);
// "not written: the scannability check fails it (<checks>); --force writes it anyway"
std::string refusal(const std::string &checks);

// ------------------------------------------------------------------ rendering
// Output types: the library's formats and the vector ones vqr adds.
extern const std::vector<std::string> OUTPUT_TYPES;  // png svg pdf eps utf8 ansi txt
// The type for an output path by its suffix ("" when the suffix says nothing).
std::string type_of_path(const std::string &path);
// -t's check: one of OUTPUT_TYPES, with the nearest named for a misspelling.
CLI::Validator type_check();
// True for types whose bytes would garble a terminal.
bool type_is_binary(const std::string &type);
// The image of text in the given type with the given qr_make options
// (without "format"). PDF and EPS are drawn from the SVG. bytes: the text
// is bytes (NUL and invalid UTF-8 included), encoded in byte mode exactly
// (qr_make_bytes). Throws.
std::string render(const std::string &text, const make_flags &flags, const std::string &type,
                   const std::map<std::string, std::string> &extra = {}, bool bytes = false);
// qr_make (qr_make_bytes for bytes) itself: the image for an options object
// that holds "format". Throws.
std::string make_bytes(const std::string &text, const std::string &options, bool bytes = false);
// SVG document to PDF or EPS bytes (librsvg onto a cairo surface). Throws run_error.
std::string svg_to_vector(const std::string &svg, const std::string &type);

// Whether COLORTERM says the terminal takes 24-bit colour ("truecolor", "24bit").
bool terminal_truecolor();
// Resolves -t / -o into a type: -t wins, then the -o suffix; with no -o a
// terminal gets text (ansi when COLORTERM says 24-bit colour, else utf8) and
// a pipe PNG; "-o -" is PNG. Refuses binary output to a terminal with a hint.
std::string resolve_type(const std::string &given, const std::string &out);
// Names an image format that stb_image cannot read from its first bytes
// ("WebP", "TIFF", "SVG", ...), or "" when the bytes look readable or unknown.
std::string unsupported_format(const std::string &head);
// Checks a logo path before the library sees it: it must exist, be readable
// and in a format the library reads. Throws usage_error naming the reason.
void check_logo(const std::string &path);

// ------------------------------------------------------------------ reading
// One code as qr_read reports it.
struct read_code {
    std::string text;       // UTF-8
    std::string bytes;      // the raw payload (NUL and invalid UTF-8 kept)
    std::string object;     // the reader's JSON object
    std::string symbology;  // "qr", "micro-qr", "qr-model1"
    std::string ecc;
    int version = 0;
    bool inverted = false;
    bool sequence_part = false;  // one symbol of a structured-append sequence
    bool merged = false;         // the joined payload of a whole sequence
    int seq_size = 0;            // symbols in its sequence (a part's size, a merge's count)
    int seq_parity = -1;         // the sequence's parity byte
    bool have_corners = false;
    double corners[4][2] = {};  // top-left, top-right, bottom-right, bottom-left
};
// Every code in the image bytes (qr_read), or none and a message in error
// ("no QR code found", "unsupported image format (WebP)", ...). Reentrant.
std::vector<read_code> read_image_codes(const std::string &bytes, std::string &error);

// ------------------------------------------------------------------ I/O
// The bytes of a regular file, or of stdin for "-", at most limit bytes (a
// FIFO or device is refused at once). Throws run_error naming the path and
// the OS reason.
std::string read_input(const std::string &path, size_t limit);
// Writes bytes to a file (through a temporary name in the same directory,
// then renamed), or to stdout for "-". Throws run_error.
void write_output(const std::string &path, const void *data, size_t len);
// The text with control bytes other than line feeds shown as \xHH, for stderr.
std::string printable(const std::string &text);
// mkdir -p. Throws run_error.
void make_dirs(const std::string &path);
// Standard base64 (line breaks and '=' skipped); ok false and "" on a bad character.
std::string base64_decode(std::string_view in, bool &ok);
// HTML text with & < > " escaped.
std::string html_escape(const std::string &text);
// The nearest of words to word (edit distance at most 2), or "".
std::string nearest_word(const std::string &word, const std::vector<std::string> &words);

// ------------------------------------------------------------------ subcommands
// Each registers one subcommand (or a family) on app; when it is chosen,
// its action is stored in slot.
void setup_encode(CLI::App &app, action_slot &slot);
void setup_payloads(CLI::App &app, action_slot &slot);
void setup_decode(CLI::App &app, action_slot &slot);
void setup_version(CLI::App &app, action_slot &slot);
void setup_batch(CLI::App &app, action_slot &slot);
void setup_gallery(CLI::App &app, action_slot &slot);
void setup_completion(CLI::App &app, action_slot &slot);
void setup_serve(CLI::App &app, action_slot &slot);
void setup_check(CLI::App &app, action_slot &slot);

// The root app, for the completion generator (every subcommand and option).
const CLI::App &root_app();

// Shape and preset names, in the library's order (from the option table).
std::vector<std::string> choices_of(const std::string &name);

}  // namespace vqr
