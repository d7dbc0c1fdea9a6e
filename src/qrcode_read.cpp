// The reentrant decoder: every code in an image, from caller pixels or
// encoded bytes. No process-wide state is read or written.
#include "qrcode_read.h"

#include <simdjson.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qrcode_decode_image.h"
#include "qrcode_decode_passes.h"
#include "veltrana_qrcode.h"

namespace {

// Shared tail of both decode entry points: img must already be filled. It passes max and fast on
// to qr_decode_gray_all and adds the joined structured-append results after the single codes.
int decode_gray_image(qr_gray_image &img, const qr_read_opts &opts, std::vector<qr_decoded> &out,
                      qr_err &err) {
    qr_decode_opts o;
    o.max = opts.max;
    o.fast = opts.fast;
    qr_decode_trace trace;
    const int n = qr_decode_gray_all(img.px.get(), img.width, img.height, o, out, trace, err);
    // Merging is skipped once the decoder has filled the caller's limit: with max 3 and three
    // codes found nothing is appended, while max 0 means no limit.
    if (n > 0 && (opts.max == 0 || n < opts.max)) qr_merge_sequences(out);
    return int(out.size());
}

}  // namespace

// Works from each symbol with index 0 and scans the whole list for its partners, so the symbols
// may appear in any order. The originals stay in codes, and merged entries go after them.
void qr_merge_sequences(std::vector<qr_decoded> &codes) {
    // Sequences by (size, parity); one merged result for each that is whole.
    std::vector<qr_decoded> merged;
    for (const qr_decoded &c : codes) {
        // Starting only at index 0 keeps the other symbols of a sequence from producing the same
        // result again. Codes outside a sequence have index -1 and drop out here too.
        if (c.seq_index != 0 || c.seq_size < 2 || c.merged) continue;
        // One slot per index, pointing into codes without owning anything. If two symbols claim
        // the same index, the later one in the list fills the slot.
        std::vector<const qr_decoded *> parts(size_t(c.seq_size), nullptr);
        for (const qr_decoded &p : codes)
            if (p.seq_size == c.seq_size && p.seq_parity == c.seq_parity && p.seq_index >= 0 &&
                p.seq_index < c.seq_size && !p.merged)
                parts[size_t(p.seq_index)] = &p;
        // An empty slot means a symbol was not found: size 3 with only indexes 0 and 2 leaves slot
        // 1 null, and no partial text is reported.
        if (std::find(parts.begin(), parts.end(), nullptr) != parts.end()) continue;
        qr_decoded m;
        m.utf8 = true;
        // The limits start beyond real coordinates so that the first corner replaces them. The
        // result is an upright box around all the symbols, not an outline of any one of them.
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
        for (const qr_decoded *p : parts) {
            m.bytes += p->bytes;
            m.text += p->text;
            // One part with inexact text makes the joined text inexact.
            m.utf8 = m.utf8 && p->utf8;
            for (const auto &k : p->corners)
                for (int a = 0; a < 2; a++) lo[a] = std::min(lo[a], k[a]), hi[a] = std::max(hi[a], k[a]);
        }
        const float box[4][2] = {{lo[0], lo[1]}, {hi[0], lo[1]}, {hi[0], hi[1]}, {lo[0], hi[1]}};
        std::memcpy(m.corners, box, sizeof box);
        // The parts may differ in version, so 0, outside the valid 1..40, stands for none. The
        // error correction level and inversion are taken from the first symbol.
        m.version = 0;
        m.ecc = c.ecc;
        m.inverted = c.inverted;
        m.seq_size = c.seq_size;
        m.seq_parity = c.seq_parity;
        m.merged = c.seq_size;
        merged.push_back(std::move(m));
    }
    // Appending waits until the scan is over, because growing codes earlier could move its
    // elements and leave c and the parts pointers dangling.
    for (auto &m : merged) codes.push_back(std::move(m));
}

// Arguments go to qr_gray_from_pixels unchecked; a nonzero result from it ends the call with -1
// before out is touched.
int qr_decode_pixels_all(const unsigned char *pixels, int width, int height, int stride,
                         int channels, const qr_read_opts &opts, std::vector<qr_decoded> &out,
                         qr_err &err) {
    qr_gray_image img;
    if (qr_gray_from_pixels(pixels, width, height, stride, channels, "qr_read_pixels", img, err) != 0)
        return -1;
    return decode_gray_image(img, opts, out, err);
}

int qr_decode_bytes_all(const unsigned char *data, size_t len, const qr_read_opts &opts,
                        std::vector<qr_decoded> &out, qr_err &err) {
    qr_gray_image img;
    if (qr_gray_from_bytes(data, len, "qr_read", img, err) != 0) return -1;
    return decode_gray_image(img, opts, out, err);
}

// ---------------------------------------------------------------- qr_read, qr_read_pixels
namespace {

// A key as shown in a message: control bytes and quotes escaped, at most 64
// bytes.
std::string shown_key(std::string_view k) {
    std::string s;
    // The limit counts key bytes before escaping, so the shown text can be longer: each escaped
    // byte takes four characters. The unsigned loop variable keeps bytes from 0x80 up from
    // comparing as below 0x20.
    for (unsigned char c : k.substr(0, 64)) {
        if (c < 0x20 || c == 0x7F || c == '\'' || c == '\\') {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        } else {
            s += char(c);
        }
    }
    if (k.size() > 64) s += "...";
    return s;
}

// Levenshtein distance of two short words.
size_t edit_distance(std::string_view a, std::string_view b) {
    // A single row of the distance table is enough. Before pass i, row[j] holds the distance
    // between the first i - 1 letters of a and the first j of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Save the old value before overwriting it: it is the diagonal neighbour of the next
            // column. The minimum below weighs dropping a letter, adding one, and replacing or
            // keeping one.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// The option meant by a near miss: the nearest key within two edits.
const char *nearest_key(std::string_view key) {
    const char *best = nullptr;
    // Starting at 3 with a strict comparison accepts distances 0 to 2, and a tie keeps the earlier
    // key. "fat" is 2 from "max" and 1 from "fast", so "fast" wins; an empty key is 3 and 4 away
    // and gets no suggestion.
    size_t best_d = 3;
    for (const char *k : {"max", "fast"}) {
        // The cut bounds the work on long keys without creating false matches: 16 letters are
        // still at least 12 edits from "fast".
        const size_t d = edit_distance(key.substr(0, 16), k);
        if (d < best_d) best_d = d, best = k;
    }
    return best;
}

// NULL or empty text keeps the defaults in o. Parsing is strict about keys and types, and o may
// already be partly changed when a later key fails, so callers must discard it on error.
int parse_read_options(const char *json, qr_read_opts &o, qr_err &err) {
    if (json == nullptr || json[0] == 0) return 0;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (auto e = parser.parse(json, std::strlen(json)).get(doc); e)
        return err.setf("options: not valid JSON (%s)", simdjson::error_message(e));
    if (doc.type() != simdjson::dom::element_type::OBJECT) return err.set("options: must be a JSON object");
    bool seen_max = false, seen_fast = false;
    // The DOM object keeps repeated keys, so the seen flags are what detects them. The key views
    // point into the parser's storage and are valid only while parser lives.
    for (auto field : simdjson::dom::object(doc)) {
        const std::string_view key = field.key;
        using T = simdjson::dom::element_type;
        if (key == "max") {
            if (seen_max) return err.set("options: duplicate key 'max'");
            seen_max = true;
            const T t = field.value.type();
            // simdjson reports an integer as INT64 whenever it fits, and as UINT64 only above that
            // range. A number written 5.0 is a double and is refused.
            if (t == T::INT64) {
                const int64_t v = field.value.get_int64().value_unsafe();
                if (v < 0) return err.setf("options: 'max' must be 0 or more (got %lld)", (long long)v);
                o.max = v > INT_MAX ? INT_MAX : int(v);  // more than any image holds: all
            } else if (t == T::UINT64) {
                // Any value of this type exceeds INT_MAX, so it can be clamped without reading it.
                o.max = INT_MAX;
            } else {
                return err.set("options: 'max' must be an integer");
            }
        } else if (key == "fast") {
            if (seen_fast) return err.set("options: duplicate key 'fast'");
            seen_fast = true;
            if (field.value.type() != T::BOOL) return err.set("options: 'fast' must be true or false");
            o.fast = field.value.get_bool().value_unsafe();
        } else {
            if (const char *near = nearest_key(key))
                return err.setf("options: unknown key '%s' (did you mean '%s'?)", shown_key(key).c_str(),
                                near);
            return err.setf("options: unknown key '%s'", shown_key(key).c_str());
        }
    }
    return 0;
}

// Appends s as a quoted JSON string. Bytes from 0x80 up are copied unchanged, so s must be valid
// UTF-8 for the output to be valid JSON.
void json_string(std::string &out, const std::string &s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

// Appends standard padded base64; empty input adds nothing.
void base64(std::string &out, const std::string &in) {
    static const char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    for (; i + 3 <= in.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes. "Man" is 0x4D616E,
        // giving 19, 22, 5, 46 and so "TWFu". The top index needs no mask because v stays below
        // 2^24.
        const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
        out += A[v >> 18];
        out += A[(v >> 12) & 63];
        out += A[(v >> 6) & 63];
        out += A[v & 63];
    }
    // Leftover bytes are padded with zero bits: "M" gives 19 and 16, hence "TQ==", and "Ma" gives
    // "TWE=".
    if (i + 1 == in.size()) {
        const unsigned v = unsigned(p[i]) << 16;
        out += A[v >> 18];
        out += A[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8;
        out += A[v >> 18];
        out += A[(v >> 12) & 63];
        out += A[(v >> 6) & 63];
        out += '=';
    }
}

void json_number(std::string &out, float v) {
    // JSON has no NaN or infinity, so such a coordinate is written as 0. Others keep six
    // significant digits: 1234.5678 becomes 1234.57.
    if (!std::isfinite(v)) v = 0;
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", double(v));
    out += b;
}

// Writes the codes in list order; an empty list gives "[]".
std::string to_json(const std::vector<qr_decoded> &codes) {
    std::string out = "[";
    for (size_t i = 0; i < codes.size(); ++i) {
        const qr_decoded &d = codes[i];
        if (i) out += ',';
        out += "{\"text\":";
        json_string(out, d.text);
        out += ",\"bytes\":\"";
        // The raw payload may hold any byte values, so it travels as base64, whose alphabet needs
        // no JSON escaping.
        base64(out, d.bytes);
        out += "\",\"utf8\":";
        out += d.utf8 ? "true" : "false";
        out += ",\"corners\":[";
        for (int k = 0; k < 4; ++k) {
            if (k) out += ',';
            out += '[';
            json_number(out, d.corners[k][0]);
            out += ',';
            json_number(out, d.corners[k][1]);
            out += ']';
        }
        out += "],\"version\":" + std::to_string(d.version);
        out += ",\"ecc\":\"";
        // Any other level leaves an empty string, so a stray character cannot break the JSON.
        if (d.ecc == 'L' || d.ecc == 'M' || d.ecc == 'Q' || d.ecc == 'H') out += d.ecc;
        out += "\",\"inverted\":";
        out += d.inverted ? "true" : "false";
        out += ",\"symbology\":";
        json_string(out, d.symbology);
        // This block and the next write the same key. An entry from qr_merge_sequences keeps the
        // default index -1, so it gets only the merged form.
        if (d.seq_index >= 0) {
            out += ",\"sequence\":{\"index\":" + std::to_string(d.seq_index) +
                   ",\"size\":" + std::to_string(d.seq_size) + ",\"parity\":" + std::to_string(d.seq_parity) +
                   "}";
        }
        if (d.merged > 0) {
            // The whole text of a structured-append sequence, joined in order.
            out += ",\"sequence\":{\"merged\":" + std::to_string(d.merged) +
                   ",\"parity\":" + std::to_string(d.seq_parity) + "}";
        }
        out += '}';
    }
    out += ']';
    return out;
}

// The JSON text into a malloc block the caller frees with qr_free_buffer.
int hand_over(const std::string &text, char **json, qr_err &err) {
    char *block = static_cast<char *>(std::malloc(text.size() + 1));
    if (block == nullptr) return err.set("out of memory");
    // The extra byte copies the terminator that std::string keeps after its data, so the block is
    // a C string.
    std::memcpy(block, text.data(), text.size() + 1);
    *json = block;
    return 0;
}

// Common frame of the two C entry points: parse options, run decode, serialise, hand over. It
// returns the count or -1 with the message in err_buf. A count of 0 still produces a "[]" block
// that the caller must free.
template <class Decode>
int read_entry(const char *fn, const char *options, char **json, char *err_buf, int err_cap,
               Decode &&decode) {
    // Cleared before anything can fail, so the caller never sees a stale pointer after an error.
    if (json != nullptr) *json = nullptr;
    return qr_guard_with(
        fn, -1, [&](const std::string &m) { qr_err_copy(m, err_buf, err_cap); },
        [&]() -> int {
            qr_err err;
            auto fail = [&](const std::string &m) {
                qr_err_copy(m, err_buf, err_cap);
                return -1;
            };
            if (json == nullptr) return fail(std::string(fn) + ": NULL json");
            // Fresh for each call, so options half applied by a failed parse are lost with it.
            qr_read_opts opts;
            if (parse_read_options(options, opts, err) != 0) return fail(err.msg);
            std::vector<qr_decoded> codes;
            const int n = decode(opts, codes, err);
            if (n < 0) return fail(err.msg);
            // hand_over's message does not name the function, so the name is added here; option
            // and decode messages pass through as they are.
            if (hand_over(to_json(codes), json, err) != 0) return fail(std::string(fn) + ": " + err.msg);
            return n;
        });
}

}  // namespace

// Options are parsed before the lambda runs, so bad options are reported ahead of missing data.
extern "C" QR_API int qr_read(const unsigned char *data, int len, const char *options, char **json,
                              char *err, int err_cap) {
    return read_entry("qr_read", options, json, err, err_cap,
                      [&](const qr_read_opts &opts, std::vector<qr_decoded> &codes, qr_err &e) {
                          if (data == nullptr) return e.set("qr_read: NULL data");
                          // Must come before the cast to size_t, which would turn a negative
                          // length into a huge one.
                          if (len <= 0) return e.setf("qr_read: no image bytes (len %d)", len);
                          return qr_decode_bytes_all(data, size_t(len), opts, codes, e);
                      });
}

extern "C" QR_API int qr_read_pixels(const unsigned char *pixels, int width, int height, int stride,
                                     int channels, const char *options, char **json, char *err,
                                     int err_cap) {
    // The lambda only binds the image arguments; pixels and its dimensions are not checked at this
    // level.
    return read_entry("qr_read_pixels", options, json, err, err_cap,
                      [&](const qr_read_opts &opts, std::vector<qr_decoded> &codes, qr_err &e) {
                          return qr_decode_pixels_all(pixels, width, height, stride, channels, opts,
                                                      codes, e);
                      });
}
