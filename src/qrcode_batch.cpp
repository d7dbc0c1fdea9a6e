// qrcode_batch.cpp: the JSON batch encoder, one PNG per {"text","filename"}.
// The parser, its tape and its copy of the input are owned here and released
// on every way out. No exception leaves the exported function.
#include "qrcode_batch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <simdjson.h>

#include "qrcode_core.h"
#include "qrcode_internal.h"

namespace {

constexpr const char *ITEM_FAILED =
    "qr_encode_batch: encode failed for an item (see message before this)";

int fail(const char *message) {
    qr_set_error(message);
    return -1;
}

int encode_batch(const char *json, const char *out_dir, int ecc, int module_size, int margin) {
    if (json == nullptr || out_dir == nullptr) return fail("qr_encode_batch: NULL argument");
    // "" would join to "/name": files at the root of the file system.
    if (out_dir[0] == 0) return fail("qr_encode_batch: empty output directory");
    const size_t len = std::strlen(json);

    // Depth is limited only by the input size, so nesting alone never turns
    // valid JSON into a parse error.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.allocate(len < 64 ? 64 : len, len / 2 + 2) != simdjson::SUCCESS ||
        parser.parse(json, len).get(root) != simdjson::SUCCESS)
        return fail("qr_encode_batch: invalid JSON input");
    simdjson::dom::array items;
    if (root.get_array().get(items) != simdjson::SUCCESS)
        return fail("qr_encode_batch: JSON input must be an array of {text,filename}");
    const size_t count = items.size();
    if (count == 0) return fail("qr_encode_batch: empty array");
    if (count > QR_BATCH_MAX_ITEMS) return fail("qr_encode_batch: array too large (max 10000)");

    char name[256];
    char path[1024];
    int written = 0;
    for (simdjson::dom::element item : items) {
        simdjson::dom::object fields;
        if (item.get_object().get(fields) != simdjson::SUCCESS)
            return fail("qr_encode_batch: JSON input must be an array of {text,filename}");
        // at_key returns the first of repeated keys. Values are read as C
        // strings: an escaped NUL ends them.
        const char *text = nullptr;
        if (fields.at_key("text").get_c_str().get(text) != simdjson::SUCCESS)
            return fail("qr_encode_batch: item missing string \"text\"");
        if (text[0] == 0) return fail("qr_encode_batch: item with empty text");
        const char *given = nullptr;
        if (fields.at_key("filename").get_c_str().get(given) != simdjson::SUCCESS) given = nullptr;
        if (!batch_file_name(given, name))
            return fail("qr_encode_batch: file name holds a control character");
        // A cut path would write some other file: refuse the item instead.
        const int n = std::snprintf(path, sizeof path, "%s/%s", out_dir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) return fail(ITEM_FAILED);
        if (qr_encode_file(text, ecc, module_size, margin, path) != 1) return fail(ITEM_FAILED);
        written++;
    }
    return written;
}

}  // namespace

extern "C" QR_API int qr_encode_batch(const char *json, const char *out_dir, int ecc,
                                      int module_size, int margin) {
    return qr_guard_with(
        "qr_encode_batch", -1, [](const std::string &m) { qr_set_error(m.c_str()); },
        [&] { return encode_batch(json, out_dir, ecc, module_size, margin); });
}
