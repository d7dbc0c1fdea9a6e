// decode.cpp: `vqr decode`: every code in every image, one line each
// (`FILE: text` for several files, like grep), or JSON Lines with --json.

#include "vqr.h"

#include "qrcode_fileio.h"

#include <veltrana_qrcode.h>

#include <simdjson.h>

#include <climits>
#include <cstring>
#include <memory>

namespace vqr {
namespace {

struct decode_opts {
    std::vector<std::string> images;
    bool json = false;
    bool with_name = false;
    bool no_name = false;
    make_flags flags;  // unused: decode takes no library options yet
};

struct code {
    std::string text;
    std::string object;  // the reader's JSON object for it
};

// The reader's message, as a user reads it: the image loader only says it
// failed, so say which formats it takes.
std::string read_message(const std::string &msg) {
    if (msg.find("stbi_load") != std::string::npos || msg.find("not a valid PNG") != std::string::npos ||
        msg.find("not a readable image") != std::string::npos)
        return "not an image vqr can read (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PNM)";
    return user_message(msg);
}

// Every code in the image bytes, or a message in error.
std::vector<code> read_codes(const std::string &bytes, std::string &error) {
    std::vector<code> out;
    if (const std::string what = unsupported_format(bytes.substr(0, 1024)); !what.empty()) {
        error = "unsupported image format (" + what + ")";
        return out;
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        error = "image too large";
        return out;
    }
#ifdef VQR_HAVE_QR_READ
    char *json = nullptr;
    char err[1024] = "";
    const int n = qr_read(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()),
                          nullptr, &json, err, sizeof err);
    std::unique_ptr<char, void (*)(void *)> owned(json, qr_free_buffer);
    if (n < 0) {
        error = read_message(err);
        return out;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    simdjson::dom::array arr;
    if (json == nullptr || parser.parse(json, std::strlen(json)).get(doc) != simdjson::SUCCESS ||
        doc.get_array().get(arr) != simdjson::SUCCESS) {
        error = "the reader returned no readable list";
        return out;
    }
    for (simdjson::dom::element e : arr) {
        std::string_view text;
        if (e["text"].get(text) != simdjson::SUCCESS) continue;
        out.push_back({std::string(text), simdjson::to_string(e)});
    }
#else
    qr_init();
    const std::string text =
        qr_decode_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    if (!text.empty()) {
        out.push_back({text, "{\"text\":" + json_quote(text) + "}"});
    } else {
        const std::string msg = qr_last_error();
        if (msg.find("no QR code") == std::string::npos && !msg.empty()) error = read_message(msg);
    }
#endif
    if (out.empty() && error.empty()) error = "no QR code found";
    return out;
}

int run_decode(const decode_opts &o) {
    const bool names = o.with_name || (!o.no_name && o.images.size() > 1);
    int failed = 0;
    for (const std::string &image : o.images) {
        const std::string shown = image == "-" ? "stdin" : image;
        std::string error;
        std::vector<code> codes;
        try {
            codes = read_codes(read_input(image, QR_IMAGE_FILE_LIMIT), error);
        } catch (const run_error &e) {
            error = e.what();
        }
        if (!error.empty()) failed++;
        if (o.json) {
            if (!error.empty())
                std::printf("{\"file\":%s,\"error\":%s}\n", json_quote(shown).c_str(), json_quote(error).c_str());
            for (const code &c : codes) {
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
        for (const code &c : codes) {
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
    sub->add_flag("-h,--no-filename", o->no_name, "Never print file names")->excludes(with);
    sub->footer("Each code is one line; with several files each line starts with 'FILE: '.\n"
                "Exits with 0 when every image held at least one code, 1 otherwise.\n"
                "\nExamples:\n"
                "  vqr decode code.png\n"
                "  vqr decode -H scans/*.jpg\n"
                "  vqr decode --json a.png b.jpg\n"
                "  vqr encode hello | vqr decode -");
    sub->callback([o, &slot] { slot = [o] { return run_decode(*o); }; });
}

}  // namespace vqr
