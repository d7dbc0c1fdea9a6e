// encode.cpp: `vqr encode`, a text (or bytes) to an image or to the terminal.

#include "vqr.h"

#include "qrcode_fileio.h"

#include <unistd.h>

namespace vqr {
namespace {

// The optional text tells a missing argument from an empty one: with none, stdin is read, while an
// empty string is itself the text.
struct encode_opts {
    std::optional<std::string> text;
    std::string input_file;
    bool binary = false;
    std::string sequence_output = "image";
    std::string out;
    std::string type;
    make_flags flags;
};

// The most text a run can use: one symbol's capacity (7089 digits), or
// sixteen of them for a structured-append sequence; more is refused before
// it is read to the end (`vqr encode - < /dev/zero`).
size_t text_limit(const encode_opts &o) {
    // Sixteen is the most symbols a structured-append sequence can have. Giving --sequence is
    // enough for the larger limit, whatever its value.
    return o.flags.values.count("sequence") ? 16 * QR_TEXT_LIMIT : QR_TEXT_LIMIT;
}

// The text: the argument, else the --input-file, else stdin ("-" or nothing).
// Text input loses one trailing line break; -8 keeps the bytes exactly.
std::string input_text(const encode_opts &o) {
    std::string text;
    if (!o.input_file.empty()) {
        // A "-" beside --input-file is accepted, and the file is read rather than stdin.
        if (o.text && *o.text != "-") throw usage_error("give the text or --input-file, not both");
        text = read_input(o.input_file, text_limit(o));
    } else if (o.text && *o.text != "-") {
        text = *o.text;
    } else {
        // Without this, a bare command at a terminal would sit waiting for input. An explicit "-"
        // skips the test, so typing the text there still works.
        if (!o.text && ::isatty(STDIN_FILENO))
            throw usage_error("no text given (pass TEXT, or '-' and the text on stdin, or --input-file FILE)");
        text = read_input("-", text_limit(o));
    }
    // True for file and stdin input but not for a text argument, which keeps its line breaks. The
    // newline must go before the carriage return so that both halves of a CRLF are removed:
    // "hello\r\n" becomes "hello", and "hello\n\n" keeps one newline.
    if (!o.binary && (!o.text || *o.text == "-")) {
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    // The offset counts from 0, so a NUL after two letters is reported at 2.
    if (const size_t nul = text.find('\0'); !o.binary && nul != std::string::npos)
        throw run_error("the input holds a NUL byte (at offset " + std::to_string(nul) +
                        "): pass -8 to encode it as bytes");
    return text;
}

// "out/code.png" and k to "out/code-k.png".
std::string part_path(const std::string &out, int k) {
    const size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    // The number goes at the end when there is no real suffix: "a.b/code" gives "a.b/code-1" as
    // its dot belongs to the directory, and "out/.png" gives "out/.png-1". With no slash, slash +
    // 1 wraps around to 0, so a plain ".png" is treated the same way.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = out.size();
    return out.substr(0, dot) + "-" + std::to_string(k) + out.substr(dot);
}

// --sequence-output files: each symbol of the sequence in its own file,
// name-1.ext ... name-N.ext. Every symbol is made before the first file is
// written, so a failure leaves none of them.
int run_encode_files(const encode_opts &o, const std::string &type, const std::string &text) {
    std::vector<std::string> parts;
    // The number of symbols is not known beforehand, so parts are requested until one is refused.
    // With three symbols, the request for the fourth throws, the loop ends and three files are
    // written.
    for (int k = 1; k <= 16; k++) {
        try {
            parts.push_back(render(text, o.flags, type, {{"sequence-part", std::to_string(k)}}, o.binary));
        } catch (const run_error &e) {
            // Past the last symbol: the library names how many there are.
            if (k > 1 && std::string(e.what()).find("; no --sequence-part ") != std::string::npos) break;
            throw;
        }
    }
    for (size_t k = 0; k < parts.size(); k++) {
        const std::string path = part_path(o.out, int(k) + 1);
        write_output(path, parts[k].data(), parts[k].size());
    }
    return 0;
}

// The option checks come before input_text, so a usage error appears without waiting for stdin.
// Output is written only after render has returned, so a failed render writes nothing.
int run_encode(const encode_opts &o) {
    const std::string type = resolve_type(o.type, o.out);
    if (o.sequence_output == "files") {
        if (!o.flags.values.count("sequence"))
            throw usage_error("--sequence-output files needs --sequence N or --sequence auto");
        if (o.out.empty() || o.out == "-")
            throw usage_error("--sequence-output files needs -o NAME.EXT (it writes NAME-1.EXT ... NAME-N.EXT)");
    }
    const std::string text = input_text(o);
    if (o.sequence_output == "files") return run_encode_files(o, type, text);
    const std::string bytes = render(text, o.flags, type, {}, o.binary);
    write_output(o.out.empty() ? "-" : o.out, bytes.data(), bytes.size());
    return 0;
}

}  // namespace

// A CLI11 validator reports success with an empty string and failure with the message to show. The
// comparison is exact, so "PNG" is refused. The hint is left out when nearest_word finds nothing
// close.
CLI::Validator type_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            for (const auto &t : OUTPUT_TYPES)
                if (t == value) return {};
            const std::string near = nearest_word(value, OUTPUT_TYPES);
            return "unknown type '" + value + "'" + (near.empty() ? "" : " (did you mean '" + near + "'?)") +
                   " (use png, svg, pdf, eps, utf8, ansi or txt)";
        },
        "TYPE");
}

// The options live in a shared object because the parser writes into them and the stored action
// reads them after this function has returned.
void setup_encode(CLI::App &app, action_slot &slot) {
    auto o = std::make_shared<encode_opts>();
    CLI::App *sub = app.add_subcommand("encode", "Encode a text as a styled PNG, SVG, PDF, EPS or terminal picture");
    sub->add_option("text", o->text, "Text to encode; '-' or nothing reads it from stdin");
    sub->add_option("-o,--output", o->out, "Output file (its suffix gives the type); '-' or nothing: stdout");
    sub->add_option("-t,--type,--format", o->type, "Output type: png, svg, pdf, eps, utf8, ansi, txt")->check(type_check());
    sub->add_option("--input-file", o->input_file, "Read the text from this file");
    sub->add_flag("-8,--binary", o->binary, "Take the input as bytes, exactly (NUL and invalid UTF-8 kept, no trailing line break removed), in byte mode");
    add_make_options(*sub, o->flags, OPT_STYLE | OPT_SYMBOL | OPT_SIZE);
    sub->add_option("--sequence-output", o->sequence_output,
                    "A sequence as one image of the symbols side by side (image, the default), or one "
                    "file per symbol, NAME-1.EXT ... NAME-N.EXT from -o NAME.EXT (files)")
        ->check(CLI::IsMember({"image", "files"}))
        ->group("Symbol");
    // Has to follow add_make_options, because it looks up --verify on the subcommand to make
    // --no-verify exclude it.
    add_verify_options(*sub, o->flags);
    sub->footer("A preset is applied first; the other style options change it further. Colours are\n"
                "#rrggbb, #rgb or a CSS name (quote '#...': the shell reads it as a comment).\n"
                "With no -o on a terminal the code is drawn in the terminal; binary types are refused there.\n"
                "\nExamples:\n"
                "  vqr encode 'https://example.com'                     (drawn in the terminal)\n"
                "  vqr encode 'https://example.com' -o code.png\n"
                "  vqr encode 'https://example.com' --preset neon -o code.svg\n"
                "  vqr encode 'Hello' --dots circle --ring rounded --dot-color rebeccapurple -o hello.pdf\n"
                "  vqr encode 'Hello' --dot-gradient 'linear:#4a0e4e:#8b5cf6:135' --background transparent -o g.png\n"
                "  vqr encode 'Hello' -e H --logo logo.png --logo-ratio 0.25 -o with-logo.eps\n"
                "  vqr encode 'HELLO' --version 5 --version-exact --mask 3 -t txt\n"
                "  vqr encode -8 --input-file data.bin -o data.png\n"
                "  vqr encode --micro 12345 -o small.png\n"
                "  vqr encode --input-file long.txt --sequence auto --sequence-output files -o part.png\n"
                "  echo 'from stdin' | vqr encode > code.png\n"
                "  vqr encode -o negative.png -- -42          (a text starting with '-' goes after --)");
    // Parsing only fills slot; no input is read and nothing is drawn until the stored action is
    // called, whose result is the exit status.
    sub->callback([o, &slot] { slot = [o] { return run_encode(*o); }; });
}

}  // namespace vqr
