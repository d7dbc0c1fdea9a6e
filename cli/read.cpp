// read.cpp: the one path from image bytes to the codes in them, shared by
// `vqr decode` and `vqr check`: qr_read's JSON list turned into values, with
// messages as a user reads them.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <simdjson.h>

#include <climits>
#include <cstring>
#include <memory>

namespace vqr {
namespace {

// The reader's message, as a user reads it: the image loader only says it
// failed, so say which formats it takes.
std::string read_message(const std::string &msg) {
    // Substring tests, since the telling words may sit inside a longer message.
    if (msg.find("stbi_load") != std::string::npos || msg.find("not a valid PNG") != std::string::npos ||
        msg.find("not a readable image") != std::string::npos)
        return "not an image vqr can read (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PNM)";
    return user_message(msg);
}

}  // namespace

// Reports a failed read through error. On return exactly one of the list and error is non-empty:
// error is cleared first, each early return sets it with the list still empty, and an empty list
// at the end sets it too.
std::vector<read_code> read_image_codes(const std::string &bytes, std::string &error) {
    std::vector<read_code> out;
    error.clear();
    // Asked before decoding, so that the message can name the format.
    if (const std::string what = unsupported_format(bytes.substr(0, 1024)); !what.empty()) {
        error = "unsupported image format (" + what + ")";
        return out;
    }
    // qr_read takes the length as an int, which a larger size would not fit.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        error = "image too large";
        return out;
    }
    char *json = nullptr;
    char err[1024] = "";
    const int n = qr_read(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()),
                          nullptr, &json, err, sizeof err);
    // Takes ownership before n is looked at, so the buffer is freed on each return below;
    // unique_ptr does not call the deleter on null.
    std::unique_ptr<char, void (*)(void *)> owned(json, qr_free_buffer);
    if (n < 0) {
        error = read_message(err);
        return out;
    }
    // The elements and string_views below point into the parser's memory, so whatever is kept must
    // be copied into read_code.
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    simdjson::dom::array arr;
    if (json == nullptr || parser.parse(json, std::strlen(json)).get(doc) != simdjson::SUCCESS ||
        doc.get_array().get(arr) != simdjson::SUCCESS) {
        error = "the reader returned no readable list";
        return out;
    }
    for (simdjson::dom::element e : arr) {
        read_code c;
        std::string_view text, b64, ecc, symbology;
        // An entry without text is skipped, so a list of nothing else ends as "no QR code found".
        if (e["text"].get(text) != simdjson::SUCCESS) continue;
        c.text = std::string(text);
        bool ok = false;
        if (e["bytes"].get(b64) == simdjson::SUCCESS) c.bytes = base64_decode(b64, ok);
        // ok is false both when bytes is absent and when its base64 is bad; the text's own bytes
        // are used then.
        if (!ok) c.bytes = c.text;
        c.object = simdjson::to_string(e);
        int64_t version = 0;
        if (e["version"].get(version) == simdjson::SUCCESS) c.version = int(version);
        if (e["ecc"].get(ecc) == simdjson::SUCCESS) c.ecc = std::string(ecc);
        if (e["symbology"].get(symbology) == simdjson::SUCCESS) c.symbology = std::string(symbology);
        bool inverted = false;
        if (e["inverted"].get(inverted) == simdjson::SUCCESS) c.inverted = inverted;
        simdjson::dom::element seq;
        if (e["sequence"].get(seq) == simdjson::SUCCESS) {
            int64_t size = 0, parity = -1;
            // An integer "merged" marks a joined sequence and doubles as its size: {"merged":3}
            // gives merged and seq_size 3, while {"size":4} gives sequence_part and seq_size 4.
            // Without a readable parity, seq_parity is -1.
            c.merged = seq["merged"].get(size) == simdjson::SUCCESS;
            c.sequence_part = !c.merged;
            if (!c.merged && seq["size"].get(size) != simdjson::SUCCESS) size = 0;
            if (seq["parity"].get(parity) != simdjson::SUCCESS) parity = -1;
            c.seq_size = int(size);
            c.seq_parity = int(parity);
        }
        simdjson::dom::array corners;
        c.have_corners = e["corners"].get_array().get(corners) == simdjson::SUCCESS && corners.size() == 4;
        size_t i = 0;
        for (simdjson::dom::element p : corners) {
            if (!c.have_corners || i >= 4) break;
            simdjson::dom::array xy;
            double x = 0, y = 0;
            // One malformed point clears the flag, and the next pass leaves the loop. Points
            // already stored stay in c.corners, so have_corners must be checked before they are
            // used.
            c.have_corners = p.get_array().get(xy) == simdjson::SUCCESS && xy.size() == 2 &&
                             xy.at(0).get(x) == simdjson::SUCCESS && xy.at(1).get(y) == simdjson::SUCCESS;
            c.corners[i][0] = x, c.corners[i][1] = y;
            i++;
        }
        out.push_back(std::move(c));
    }
    if (out.empty()) error = "no QR code found";
    return out;
}

}  // namespace vqr
