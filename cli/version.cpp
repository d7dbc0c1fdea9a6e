// version.cpp: `vqr version TEXT`: the symbol version the encoder picks,
// asked of qr_make itself (the side of a one-pixel-per-module PNG), so it agrees with `vqr encode`
// for every symbol option.

#include "vqr.h"

#include "qrcode_fileio.h"

#include <unistd.h>

namespace vqr {
namespace {

struct version_opts {
    std::optional<std::string> text;
    make_flags flags;
};

int run_version(const version_opts &o) {
    std::string text;
    if (o.text && *o.text != "-") {
        text = *o.text;
    } else {
        if (!o.text && ::isatty(STDIN_FILENO)) throw usage_error("no text given (pass TEXT, or '-' and the text on stdin)");
        text = read_input("-", QR_TEXT_LIMIT);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    // One pixel per module and no quiet zone: the PNG's width is the symbol's side.
    const std::string png = make_bytes(
        text, options_json(o.flags, {{"format", "\"png\""}, {"margin", "0"}, {"module-size", "1"}}));
    if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0) throw run_error("the encoder gave no symbol");
    const size_t n = size_t(static_cast<unsigned char>(png[16])) << 24 | size_t(static_cast<unsigned char>(png[17])) << 16 |
                     size_t(static_cast<unsigned char>(png[18])) << 8 | static_cast<unsigned char>(png[19]);
    if (n < 11) throw run_error("the encoder gave no symbol");
    if (n < 21)
        std::printf("M%zu\n", (n - 9) / 2);  // Micro QR: 11, 13, 15, 17 modules
    else
        std::printf("%zu\n", (n - 17) / 4);
    return 0;
}

}  // namespace

void setup_version(CLI::App &app, action_slot &slot) {
    auto o = std::make_shared<version_opts>();
    CLI::App *sub = app.add_subcommand("version", "Print the QR version (1-40) the encoder picks for a text");
    sub->add_option("text", o->text, "Text; '-' or nothing reads it from stdin");
    add_make_options(*sub, o->flags, OPT_SYMBOL);
    sub->footer("\nExamples:\n  vqr version 'HELLO WORLD' -e Q\n  vqr version \"$(cat notes.txt)\" -e L --boost-ecc");
    sub->callback([o, &slot] { slot = [o] { return run_version(*o); }; });
}

}  // namespace vqr
