// qr_make (or qr_make_bytes) on a text and an options object put together from the input: keys
// of the option table with valid-looking or arbitrary values. Checks: the
// result is 1 with a non-empty buffer of the asked format, or -1 with no
// buffer and a message; the message is cut to err_cap; and a plain
// dark-on-light PNG of a printable text decodes back to that text.
// FUZZ_MAKE_TRACE=1 prints each call (for turning a crash into a test).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "qrcode_option_table.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "qr_make check failed: %s\n", what);
        std::abort();
    }
}

std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A value for one option: mostly one its type accepts, sometimes anything.
std::string value_for(const qr_opt_def &d, FuzzedDataProvider &in) {
    static const char *const COLORS[] = {"#000000", "#fff", "#1a365d", "navy", "#11223344", "transparent", "#12345g"};
    static const char *const GRADS[] = {"linear:#4a0e4e:#8b5cf6:135", "radial:#000:#fff", "linear:#000:#fff:1e39",
                                        "linear:#000", "radial:#000:#fff:3"};
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return quoted(in.ConsumeRandomLengthString(24));
    case 1: return std::to_string(in.ConsumeIntegral<int>());
    default: break;
    }
    switch (d.type) {
    case QR_OPT_ENUM: {
        std::string choices = d.choices, word;
        std::vector<std::string> words;
        for (size_t at = 0;;) {
            const size_t bar = choices.find('|', at);
            words.push_back(choices.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        return quoted(words[in.ConsumeIntegralInRange<size_t>(0, words.size() - 1)]);
    }
    case QR_OPT_COLOR:
    case QR_OPT_COLOR_A: return quoted(COLORS[in.ConsumeIntegralInRange<int>(0, 6)]);
    case QR_OPT_GRADIENT: return quoted(GRADS[in.ConsumeIntegralInRange<int>(0, 4)]);
    case QR_OPT_INT:
        // Sizes stay small: the point is the code paths, not huge canvases.
        if (std::strcmp(d.name, "module-size") == 0) return std::to_string(in.ConsumeIntegralInRange<int>(0, 8));
        if (std::strcmp(d.name, "margin") == 0) return std::to_string(in.ConsumeIntegralInRange<int>(-1, 6));
        return std::to_string(in.ConsumeIntegralInRange<int>(int(d.lo) - 1, int(d.hi) + 1));
    case QR_OPT_NUMBER: return std::to_string(in.ConsumeFloatingPointInRange<double>(d.lo - 0.1, d.hi + 0.1));
    case QR_OPT_BOOL: return in.ConsumeBool() ? "true" : "false";
    case QR_OPT_VERSION:
        return in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange<int>(0, 41))
                                : quoted("M" + std::to_string(in.ConsumeIntegralInRange<int>(0, 5)));
    case QR_OPT_SEQUENCE: return in.ConsumeBool() ? quoted("auto") : std::to_string(in.ConsumeIntegralInRange<int>(1, 17));
    case QR_OPT_OBJECT: return "{\"kind\":\"wifi\",\"ssid\":" + quoted(in.ConsumeRandomLengthString(16)) + "}";
    case QR_OPT_STRING: return quoted("/nonexistent/logo.png");
    }
    return "null";
}

bool printable(const std::string &s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return !s.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string opts = "{";
    bool plain = true;  // dark on light, QR, a quiet zone: must read back
    int margin = 4, module = 10;
    std::string format = "png";
    const int n = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < n; i++) {
        const qr_opt_def &d = QR_OPTION_TABLE[in.ConsumeIntegralInRange<int>(0, QR_OPTION_COUNT - 1)];
        const std::string v = value_for(d, in);
        if (i) opts += ',';
        opts += quoted(d.name) + ":" + v;
        const std::string key = d.name;
        if (key == "margin") margin = std::atoi(v.c_str());
        else if (key == "module-size") module = std::atoi(v.c_str());
        else if (key == "format") format = v.size() > 2 ? v.substr(1, v.size() - 2) : v;
        else if (key != "ecc" && key != "mask" && key != "boost-ecc" && key != "version" && key != "png" &&
                 key != "dots" && key != "centre" && key != "verify")
            plain = false;  // colours, rings, logos, Micro QR, sequences, payloads...
    }
    opts += "}";
    const int err_cap = in.ConsumeIntegralInRange<int>(0, 80);
    const bool as_bytes = in.ConsumeBool();  // qr_make_bytes: NUL and any byte kept
    const std::string text = in.ConsumeRemainingBytesAsString().substr(0, 900);

    unsigned char *out = reinterpret_cast<unsigned char *>(&opts);  // poisoned
    int len = -7;
    std::vector<char> err(size_t(err_cap) + 1, 'Z');
    if (std::getenv("FUZZ_MAKE_TRACE")) std::fprintf(stderr, "text [%s] options %s\n", text.c_str(), opts.c_str());
    const int rc = as_bytes ? qr_make_bytes(reinterpret_cast<const unsigned char *>(text.data()), int(text.size()),
                                            opts.c_str(), &out, &len, err_cap ? err.data() : nullptr, err_cap)
                            : qr_make(text.c_str(), opts.c_str(), &out, &len, err_cap ? err.data() : nullptr, err_cap);
    check(rc == 1 || rc == -1, "result is 1 or -1");
    if (err_cap > 0) check(err[size_t(err_cap)] == 'Z', "message cut to err_cap");
    if (rc == -1) {
        check(out == nullptr, "no buffer after a failure");
        if (err_cap > 1) check(err[0] != 0, "a failure has a message");
        return 0;
    }
    check(out != nullptr && len > 0, "a success has bytes");
    if (format == "png") check(len > 8 && std::memcmp(out, "\x89PNG\r\n\x1a\n", 8) == 0, "PNG signature");
    if (format == "svg") check(std::string(reinterpret_cast<char *>(out), size_t(len)).find("</svg>") != std::string::npos, "whole SVG");
    if (plain && format == "png" && margin >= 4 && module >= 2 && printable(text) && text.size() <= 300) {
        const std::string got = qr_decode_from_memory(out, len);
        if (got != text) std::fprintf(stderr, "options %s\n", opts.c_str());
        check(got == text, "a plain PNG reads back");
    }
    qr_free_buffer(out);
    return 0;
}
