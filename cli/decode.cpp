// decode.cpp: `vqr decode`: every code in every image, one line each
// (`FILE: text` for several files, like grep), or JSON Lines with --json.

#include "vqr.h"

#include "qrcode_fileio.h"

namespace vqr {
namespace {

struct decode_opts {
    std::vector<std::string> images;
    bool json = false;
    bool with_name = false;
    bool no_name = false;
    bool binary = false;
};

int run_decode(const decode_opts &o) {
    const bool names = o.with_name || (!o.no_name && o.images.size() > 1);
    int failed = 0;
    for (const std::string &image : o.images) {
        const std::string shown = image == "-" ? "stdin" : image;
        std::string error;
        std::vector<read_code> codes;
        try {
            codes = read_image_codes(read_input(image, QR_IMAGE_FILE_LIMIT), error);
        } catch (const run_error &e) {
            error = e.what();
        }
        if (!error.empty()) failed++;
        if (o.json) {
            if (!error.empty())
                std::printf("{\"file\":%s,\"error\":%s}\n", json_quote(shown).c_str(), json_quote(error).c_str());
            for (const read_code &c : codes) {
                const std::string rest = c.object.size() > 2 ? "," + c.object.substr(1) : "}";
                std::printf("{\"file\":%s%s\n", json_quote(shown).c_str(), rest.c_str());
            }
            continue;
        }
        if (!error.empty()) {
            // read_input's messages already name the file.
            const bool named = error.find("'" + image + "'") != std::string::npos || error.find(shown + ":") == 0 ||
                               (image == "-" && error.find(" stdin: ") != std::string::npos);
            std::fprintf(stderr, "vqr: %s%s\n", named ? "" : printable(shown + ": ").c_str(), printable(error).c_str());
        }
        // A whole sequence is printed once, joined, not also part by part;
        // the parts of a sequence the image holds only some of are printed.
        auto in_merged = [&codes](const read_code &part) {
            if (!part.sequence_part) return false;
            for (const read_code &m : codes)
                if (m.merged && m.seq_size == part.seq_size && m.seq_parity == part.seq_parity) return true;
            return false;
        };
        for (const read_code &c : codes) {
            if (in_merged(c)) continue;
            // -8: the payload bytes exactly, nothing added, as encode -8 took them.
            if (o.binary) {
                std::fwrite(c.bytes.data(), 1, c.bytes.size(), stdout);
                continue;
            }
            if (names) std::printf("%s: ", shown.c_str());
            std::fwrite(c.text.data(), 1, c.text.size(), stdout);
            std::fputc('\n', stdout);
        }
    }
    return failed ? 1 : 0;  // main reports a stdout that could not be written
}

}  // namespace

void setup_decode(CLI::App &app, action_slot &slot) {
    auto o = std::make_shared<decode_opts>();
    CLI::App *sub = app.add_subcommand("decode", "Read every QR code in each image and print its text");
    sub->set_help_flag("--help", "Print this help message and exit");  // -h is --no-filename, as in grep
    sub->add_option("images", o->images, "Image files (PNG, JPEG, GIF, BMP, ...); '-' reads one from stdin")->required();
    sub->add_flag("--json", o->json,
                  "Print one JSON object per code (text, bytes, corners, version, ecc, ...) with its \"file\", "
                  "or {\"file\",\"error\"}");
    auto *with = sub->add_flag("-H,--with-filename", o->with_name, "Start each line with the file name");
    auto *no_name = sub->add_flag("-h,--no-filename", o->no_name, "Never print file names")->excludes(with);
    sub->add_flag("-8,--binary", o->binary,
                  "Write each code's payload bytes exactly (NUL and invalid UTF-8 kept), with no file name "
                  "and no line break")
        ->excludes(with)
        ->excludes(no_name)
        ->excludes("--json");
    sub->footer("Each code is one line; with several files each line starts with 'FILE: '.\n"
                "Exits with 0 when every image held at least one code, 1 otherwise.\n"
                "\nExamples:\n"
                "  vqr decode code.png\n"
                "  vqr decode -H scans/*.jpg\n"
                "  vqr decode --json a.png b.jpg\n"
                "  vqr decode -8 data.png > data.bin           (the bytes vqr encode -8 took)\n"
                "  vqr encode hello | vqr decode -");
    sub->callback([o, &slot] { slot = [o] { return run_decode(*o); }; });
}

}  // namespace vqr
