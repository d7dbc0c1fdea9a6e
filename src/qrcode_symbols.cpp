// qrcode_symbols.cpp: Micro QR and structured append over libqrencode (its
// inputs, symbols and lists behind owners), into the library's module matrix.
// No process-wide state; libqrencode is built thread-safe on this platform.
#include "qrcode_symbols.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <qrencode.h>

namespace {

// These deleters hold no state, so each owner is as small as a raw pointer, and every early return
// below frees what it holds.
struct code_free {
    void operator()(QRcode *c) const noexcept { QRcode_free(c); }
};
struct list_free {
    void operator()(QRcode_List *l) const noexcept { QRcode_List_free(l); }
};
struct input_free {
    void operator()(QRinput *i) const noexcept { QRinput_free(i); }
};
// Frees the inputs appended to it as well, so an input must not keep its own owner once the struct
// has it.
struct struct_free {
    void operator()(QRinput_Struct *s) const noexcept { QRinput_Struct_free(s); }
};
using code_ptr = std::unique_ptr<QRcode, code_free>;
using list_ptr = std::unique_ptr<QRcode_List, list_free>;
using input_ptr = std::unique_ptr<QRinput, input_free>;
using struct_ptr = std::unique_ptr<QRinput_Struct, struct_free>;

// Indexed by ecc 0..3, in the same order as the letters of LEVEL_NAMES; the two must change
// together.
constexpr QRecLevel LEVELS[4] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
constexpr char LEVEL_NAMES[] = "LMQH";
constexpr int MAX_SEQUENCE = 16;

// Only the low bit of a libqrencode module byte is its colour (1 dark); the higher bits flag what
// the module belongs to and are masked off.
void to_matrix(const QRcode *code, qr_matrix &out) {
    const int n = code->width;
    out.size = n;
    out.modules.resize(size_t(n) * size_t(n));
    for (size_t i = 0; i < out.modules.size(); i++) out.modules[i] = code->data[i] & 1;
}

// Splits into `count` parts of about equal byte length, at UTF-8 boundaries
// unless the text is bytes; false when there are fewer places to cut than parts.
bool split_parts(std::string_view text, bool bytes, int count,
                 std::vector<std::string_view> &parts) {
    parts.clear();
    size_t start = 0;
    for (int k = 1; k <= count; k++) {
        // Each cut is worked out from the whole length, so rounding does not build up: 10 bytes in
        // 3 parts end at 3, 6 and 10.
        size_t end = k == count ? text.size() : text.size() * size_t(k) / size_t(count);
        // Bytes of the form 10xxxxxx continue a character, so the cut moves forward to the next
        // lead byte or the end of the text.
        while (!bytes && end < text.size() &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            end++;
        // An empty part means too many parts: 2 bytes in 3 give a first end of 2 * 1 / 3 = 0.
        if (end <= start) return false;
        parts.push_back(text.substr(start, end - start));
        start = end;
    }
    return true;
}

// One try at `count` symbols: 1 done, 0 a part does not fit, -1 other failure.
int try_sequence(std::string_view text, bool bytes, QRecLevel level, int count,
                 std::vector<qr_matrix> &out, qr_err &err) {
    std::vector<std::string_view> parts;
    if (!split_parts(text, bytes, count, parts)) return 0;
    struct_ptr s(QRinput_Struct_new());
    if (!s) return err.set("qr_encode: out of memory");
    for (const auto &p : parts) {
        // Version 0 leaves the version to libqrencode, symbol by symbol.
        input_ptr in(QRinput_new2(0, level));
        if (!in) return err.set("qr_encode: out of memory");
        if (QRinput_append(in.get(), QR_MODE_8, int(p.size()),
                           reinterpret_cast<const unsigned char *>(p.data())) != 0)
            return 0;
        // On failure the owner still holds the input and frees it; release() comes only after a
        // successful append, or it would be freed twice.
        if (QRinput_Struct_appendInput(s.get(), in.get()) < 0)
            return err.set("qr_encode: out of memory");
        in.release();  // the struct owns it now
    }
    // Runs after the last append, because every header carries the total count and a parity taken
    // over all the parts.
    if (QRinput_Struct_insertStructuredAppendHeaders(s.get()) != 0) return 0;
    // Cleared so that an ENOMEM left by an earlier call is not taken for this one's; any other
    // failure returns 0 and lets the caller try more symbols.
    errno = 0;
    list_ptr list(QRcode_encodeInputStructured(s.get()));
    if (!list) return errno == ENOMEM ? err.set("qr_encode: out of memory") : 0;
    // Earlier returns leave out as it was, so its contents count only when the result is 1.
    out.clear();
    size_t k = 0;
    for (QRcode_List *e = list.get(); e != nullptr; e = e->next, k++) {
        out.emplace_back();
        to_matrix(e->code, out.back());
        if (k < parts.size()) out.back().text.assign(parts[k]);
    }
    return int(out.size()) == count ? 1 : 0;
}

// Micro QR of text (bytes: byte mode exactly; else libqrencode's mode
// choice with byte mode for the rest).
int micro_build(std::string_view text, bool bytes, int ecc, int version, qr_matrix &out,
                qr_err &err) {
    if (text.empty()) return err.set("qr_encode: empty text");
    if (ecc == 3) return err.set("qr_encode: Micro QR has no level H (use L, M or Q)");
    // Versions are tried upwards, so the first that encodes is the smallest; a fixed version makes
    // one round.
    const int lo = version > 0 ? version : 1, hi = version > 0 ? version : MQRSPEC_VERSION_MAX;
    for (int v = lo; v <= hi; v++) {
        // M1 only detects errors, which libqrencode asks for as level L.
        const QRecLevel level = v == 1 ? QR_ECLEVEL_L : LEVELS[ecc];
        // Level Q with version 0 thus starts at M4, while a fixed M2 at Q tries nothing and falls
        // through to the error below.
        if ((v == 1 && ecc != 0) || (v < 4 && ecc == 2)) continue;
        errno = 0;
        // The byte call takes a length and keeps NULs; the string call reads up to a NUL, so text
        // must be NUL-terminated when bytes is false.
        code_ptr code(bytes ? QRcode_encodeDataMQR(int(text.size()),
                                                   reinterpret_cast<const unsigned char *>(text.data()),
                                                   v, level)
                            : QRcode_encodeStringMQR(text.data(), v, level, QR_MODE_8, 1));
        // A symbol of another version than the one asked for counts as not fitting.
        if (code && code->version == v) {
            to_matrix(code.get(), out);
            return 1;
        }
        if (!code && errno == ENOMEM) return err.set("qr_encode: out of memory");
    }
    if (version > 0)
        return err.setf("qr_encode: text too long for Micro QR M%d at level %c%s", version,
                        LEVEL_NAMES[ecc],
                        (version == 1 && ecc != 0)   ? " (M1 takes level L only)"
                        : (version < 4 && ecc == 2) ? " (level Q needs M4)"
                                                     : "");
    return err.setf("qr_encode: text too long for Micro QR (M1 to M4) at level %c",
                    LEVEL_NAMES[ecc]);
}

int sequence_build(std::string_view t, bool bytes, int ecc, int count, std::vector<qr_matrix> &out,
                   qr_err &err) {
    if (t.empty()) return err.set("qr_encode: empty text");
    // A level outside 0..3 falls back to M, here and in the error message.
    const QRecLevel level = LEVELS[ecc >= 0 && ecc <= 3 ? ecc : 1];
    const int lo = count > 0 ? count : 2, hi = count > 0 ? count : MAX_SEQUENCE;
    // Each count starts afresh with new cuts, and the first that fits is the fewest symbols.
    for (int k = lo; k <= hi; k++) {
        const int r = try_sequence(t, bytes, level, k, out, err);
        if (r < 0) return -1;
        if (r == 1) return k;
    }
    return err.setf("qr_encode: text too long for a sequence of %d symbols at level %c",
                    count > 0 ? count : MAX_SEQUENCE, LEVEL_NAMES[ecc >= 0 && ecc <= 3 ? ecc : 1]);
}

}  // namespace

int qr_micro_build(const char *text, int ecc, int version, qr_matrix &out, qr_err &err) {
    // Checked before the call, since a string_view cannot be made from a null pointer.
    if (text == nullptr) return err.set("qr_encode: empty text");
    return micro_build(text, false, ecc, version, out, err);
}

int qr_micro_build_bytes(std::string_view data, int ecc, int version, qr_matrix &out,
                         qr_err &err) {
    return micro_build(data, true, ecc, version, out, err);
}

int qr_sequence_build(const char *text, int ecc, int count, std::vector<qr_matrix> &out,
                      qr_err &err) {
    if (text == nullptr) return err.set("qr_encode: empty text");
    return sequence_build(text, false, ecc, count, out, err);
}

int qr_sequence_build_bytes(std::string_view data, int ecc, int count,
                            std::vector<qr_matrix> &out, qr_err &err) {
    return sequence_build(data, true, ecc, count, out, err);
}
