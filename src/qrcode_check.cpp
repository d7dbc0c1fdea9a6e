// qrcode_check.cpp: the scannability report: colour contrast (worst case over
// gradient stops and the background over white), inversion, how many
// codewords a logo covers against what the level recovers, quiet zone,
// module size, finder shapes that common readers refuse, and our decoder's
// verdict as drawn and after each camera-like degradation.
#include "qrcode_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qrcode_encode.h"
#include "qrcode_payload.h"
#include "qrcode_symbols.h"
#include "qrcode_verify.h"

namespace {

// Undoes the sRGB curve so that the weighted sum in luminance works on linear light. The straight
// segment serves inputs up to 10 (10/255 = 0.039) and the power curve the rest: 128 gives about
// 0.216, not 0.5.
double channel(int c) {
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Relative luminance of sRGB, as the contrast formula of WCAG uses it.
double luminance(qr_rgb c) {
    // The weights add up to 1, so black gives 0 and white 1, which bounds the contrast ratio at
    // 1.05 / 0.05 = 21.
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// Masking with 255 keeps a component at two digits, so '#', six digits and the NUL exactly fill
// the 8 bytes.
std::string hex(qr_rgb c) {
    char b[8];
    std::snprintf(b, sizeof b, "#%02x%02x%02x", c.r & 255, c.g & 255, c.b & 255);
    return b;
}

// Appends one colour for a solid fill and both ends for a gradient. It never appends nothing, so
// the pair loop in qr_check_style has at least one pair to measure.
void colours_of(const qr_fill &f, std::vector<qr_rgb> &out) {
    if (f.kind == QR_FILL_SOLID) {
        out.push_back(f.color);
    } else {
        out.push_back(f.start);
        out.push_back(f.end);
    }
}

// Flattens a translucent colour onto white with integer arithmetic. Adding 127 before the division
// rounds to nearest: alpha 255 returns the colour unchanged, alpha 0 returns 255, and black at
// alpha 128 gives 32512 / 255 = 127.
qr_rgb over_white(qr_rgb c, int alpha) {
    auto mix = [alpha](int v) { return (v * alpha + 255 * (255 - alpha) + 127) / 255; };
    return qr_rgb{mix(c.r), mix(c.g), mix(c.b)};
}

std::string fixed(double v, int digits) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// Function modules of a QR symbol of size n (version (n - 17) / 4).
std::vector<unsigned char> function_map(int n) {
    // Row-major, 1 where a module belongs to a fixed pattern and 0 where a codeword bit goes. The
    // zigzag in qr_logo_codeword_share skips the ones, so a wrong mark here shifts the codeword
    // number of every later module.
    std::vector<unsigned char> f(size_t(n) * n, 0);
    auto set = [&](int r, int c) {
        if (r >= 0 && c >= 0 && r < n && c < n) f[size_t(r) * n + c] = 1;
    };
    const int version = (n - 17) / 4;
    for (int i = 0; i < n; i++) set(6, i), set(i, 6);  // timing
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++) set(r, c);  // top-left finder, separator, format
    // The other two corners have a separator on one inner side only, hence 8 modules on one axis
    // and 9 on the other, the ninth being the format strip. The bottom-left block also takes in
    // the single dark module at row n - 8, column 8.
    for (int r = 0; r < 9; r++)
        for (int c = n - 8; c < n; c++) set(r, c);
    for (int r = n - 8; r < n; r++)
        for (int c = 0; c < 9; c++) set(r, c);
    if (version >= 2) {
        const int count = version / 7 + 2;
        // Dividing before the final doubling keeps the step even. Version 7 has count 3 and step
        // 35 / 4 * 2 = 16, so with n = 45 the centres are 6, 22 and 38. Version 32 is the
        // standard's exception: the formula would give 28.
        const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
        std::vector<int> pos(static_cast<size_t>(count), 0);
        pos[0] = 6;
        // Fills from the far edge inwards, so that the uneven gap, if there is one, falls between
        // the first centre, fixed at 6, and the second.
        for (int i = count - 1, p = n - 7; i >= 1; i--, p -= step) pos[size_t(i)] = p;
        for (int i = 0; i < count; i++)
            for (int j = 0; j < count; j++) {
                // These three centres would lie on the finders, where the standard places no
                // alignment pattern.
                if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)) continue;
                for (int dr = -2; dr <= 2; dr++)
                    for (int dc = -2; dc <= 2; dc++) set(pos[size_t(i)] + dr, pos[size_t(j)] + dc);
            }
    }
    // From version 7 on, two 6 x 3 blocks beside the finders hold the version number; they mirror
    // each other across the diagonal.
    if (version >= 7)
        for (int i = 0; i < 6; i++)
            for (int j = 0; j < 3; j++) set(i, n - 11 + j), set(n - 11 + j, i);
    return f;
}

}  // namespace

double qr_logo_codeword_share(int n, int module_px, int margin, float logo_ratio) {
    // Sizes below version 1 give 0. The negated comparison also turns away a NaN ratio, which a
    // plain logo_ratio <= 0 would let through.
    if (n < 21 || module_px < 1 || !(logo_ratio > 0)) return 0;
    const int symbol = n * module_px, quiet = margin * module_px;
    const int side = std::max(symbol + 2 * quiet, 21);
    // The plate is a centred square in pixels, [p0, p1) on both axes. With n = 25, 4 px modules,
    // margin 4 and ratio 0.2, the box is 20 px on a side of 132, so p0 = 56 and p1 = 76.
    const int box = int(float(symbol) * logo_ratio + 0.5f);
    const int p0 = std::max((side - box) / 2, 0), p1 = std::min(p0 + box, side);
    const std::vector<unsigned char> fn = function_map(n);
    // Codeword of every data module, in the standard zigzag order.
    std::vector<int> word(size_t(n) * n, -1);
    int bit = 0;
    bool upward = true;
    for (int right = n - 1; right >= 1; right -= 2) {
        // Column 6 is the vertical timing pattern and belongs to no pair. Stepping over it makes
        // the remaining pairs 5-4, 3-2 and 1-0.
        if (right == 6) right = 5;
        for (int k = 0; k < n; k++) {
            const int row = upward ? n - 1 - k : k;
            for (int c = right; c >= right - 1; c--)
                if (!fn[size_t(row) * n + c]) word[size_t(row) * n + c] = bit++ / 8;
        }
        upward = !upward;
    }
    // Rounds down, because some versions end in remainder bits that form no codeword. Version 2
    // has 359 data modules: 44 codewords and 7 spare bits, whose index 44 the loop below skips.
    const int words = bit / 8;
    if (words == 0) return 0;
    std::vector<unsigned char> hit(size_t(words), 0);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            const int w = word[size_t(r) * n + c];
            if (w < 0 || w >= words) continue;
            const int x0 = quiet + c * module_px, y0 = quiet + r * module_px;
            // A module touched by even one pixel column or row counts, and one such module marks
            // its whole codeword, since error correction repairs whole codewords. In the 25-module
            // example, rows and columns 10 to 14 are hit.
            if (x0 + module_px > p0 && x0 < p1 && y0 + module_px > p0 && y0 < p1) hit[size_t(w)] = 1;
        }
    return double(std::count(hit.begin(), hit.end(), 1)) / words;
}

int qr_check_style(const char *text, const qr_make_opts &o, std::vector<qr_finding> &out,
                   qr_err &err) {
    // Findings are appended as the checks run, so a return of -1 further down leaves a partial
    // list that must not be used as a report.
    out.clear();
    const qr_style &st = o.style;
    const bool micro = o.symbol == "micro";

    // Colours: the worst pair of a dark part's colour and the light one.
    std::vector<qr_rgb> dark, light;
    colours_of(st.dot_fill, dark);
    colours_of(st.corner_square_fill, dark);
    colours_of(st.corner_dot_fill, dark);
    std::vector<qr_rgb> bg;
    colours_of(st.background_fill, bg);
    // The background is judged as it looks on a white page: a dark but nearly transparent one
    // counts as light.
    for (qr_rgb c : bg) light.push_back(over_white(c, st.background_alpha));
    double worst = 1e9;
    qr_rgb worst_dark{}, worst_light{};
    int lighter = 0;
    for (qr_rgb d : dark)
        for (qr_rgb l : light) {
            const double ld = luminance(d), ll = luminance(l);
            // Equal luminance counts as not lighter. Such a pair has ratio 1 and therefore fails
            // on contrast instead.
            if (ld > ll) lighter++;
            const double ratio = (std::max(ld, ll) + 0.05) / (std::min(ld, ll) + 0.05);
            if (ratio < worst) worst = ratio, worst_dark = d, worst_light = l;
        }
    const size_t pairs = dark.size() * light.size();
    // Inverted means that every pair has the lighter module colour; some but not all is the mixed
    // case, which fails however high the contrast is.
    const bool inverted = lighter == int(pairs);
    const bool mixed = lighter > 0 && !inverted;
    qr_finding contrast{"contrast", QR_LEVEL_OK, fixed(worst, 2), ""};
    if (mixed) {
        contrast.level = QR_LEVEL_FAIL;
        contrast.advice = "some module colours are lighter than the background and others darker "
                          "(" + hex(worst_dark) + " on " + hex(worst_light) +
                          "): make every module colour darker than the background, or every one lighter";
    } else if (worst < 3.0) {
        contrast.level = worst < 2.0 ? QR_LEVEL_FAIL : QR_LEVEL_WARN;
        contrast.advice = "contrast " + fixed(worst, 1) + ":1 between " + hex(worst_dark) + " and " +
                          hex(worst_light) + "; readers need 3:1 or more: darken the modules or "
                          "lighten the background";
    } else {
        contrast.advice = "contrast " + fixed(worst, 1) + ":1 between " + hex(worst_dark) + " and " +
                          hex(worst_light) + " is enough";
    }
    out.push_back(contrast);
    // Inversion keeps the level OK, so it informs without raising the overall level.
    out.push_back({"inverted", QR_LEVEL_OK, inverted ? "true" : "false",
                   inverted ? "light modules on a dark background: phone cameras and our decoder "
                              "read it, zxing-cpp 1.4, ZBar and some older readers do not"
                            : "dark modules on a light background, as every reader expects"});

    // The symbol itself: a text that does not encode is the caller's error.
    qr_matrix m;
    qr_symbol_req req;
    req.ecc = o.ecc;
    // A logo lifts the level to H before the symbol is built, so the matrix, the share and the
    // recovery figure below all refer to the raised level.
    if (st.logo_path[0] != 0 && req.ecc < 3) req.ecc = 3, req.logo_raised = true;
    req.min_version = o.version > 0 && !micro ? o.version : 1;
    req.exact = o.version_exact;
    req.mask = o.mask;
    req.boost = o.boost_ecc;
    int margin = o.margin;
    // The narrower Micro default applies only when no margin was given. From here on the local
    // margin is the one to use, not o.margin, or the findings and the drawing would disagree.
    if (micro) {
        if (!o.margin_given) margin = 2;
        if (qr_micro_build(text, req.ecc, o.version, m, err) != 1) return -1;
    } else if (qr_symbol_build(text, req, m, err) != 1) {
        return -1;
    }
    if (st.logo_path[0] != 0) {
        static const double RECOVERS[4] = {0.07, 0.15, 0.25, 0.30};
        const double recovers = RECOVERS[req.ecc];
        const double share = qr_logo_codeword_share(m.size, o.module_size, margin, st.logo_ratio);
        qr_finding f{"logo", QR_LEVEL_OK, fixed(share, 3), ""};
        const std::string covers = "logo covers " + std::to_string(int(std::lround(share * 100))) +
                                   " % of codewords; level " + "LMQH"[req.ecc] + " recovers " +
                                   std::to_string(int(std::lround(recovers * 100))) + " %";
        // A fifth of the recovery capacity is kept back for dirt and damage. At level H, a share
        // above 0.24 warns and one above 0.30 fails.
        if (share > 0.8 * recovers) {
            f.level = share > recovers ? QR_LEVEL_FAIL : QR_LEVEL_WARN;
            float ok = 0.0f;
            // Walks down from the current ratio in steps of 0.01 and stops at the first that
            // leaves the reserve. If none does, ok stays 0.
            for (float r = st.logo_ratio; r >= 0.01f; r -= 0.01f)
                if (qr_logo_codeword_share(m.size, o.module_size, margin, r) <= 0.8 * recovers) {
                    ok = r;
                    break;
                }
            // Rounds down because rounding to nearest could suggest a ratio above the one tested:
            // 0.237 is printed as 0.23, not 0.24.
            f.advice = covers + ": use --logo-ratio " + fixed(std::floor(ok * 100) / 100, 2) +
                       " or less";
        } else {
            f.advice = covers + ", which leaves room for damage";
        }
        out.push_back(f);
    }
    const int need = micro ? 2 : 4;
    qr_finding q{"quiet-zone", QR_LEVEL_OK, std::to_string(margin), ""};
    if (margin == 0) {
        q.level = QR_LEVEL_FAIL;
        q.advice = "no quiet zone: readers need a light border of " + std::to_string(need) +
                   " modules; use --margin " + std::to_string(need);
    } else if (margin < need) {
        q.level = QR_LEVEL_WARN;
        q.advice = "quiet zone of " + std::to_string(margin) + " modules; the standard asks for " +
                   std::to_string(need) + ": use --margin " + std::to_string(need);
    } else {
        q.advice = "quiet zone of " + std::to_string(margin) + " modules";
    }
    out.push_back(q);
    qr_finding ms{"module-size", QR_LEVEL_OK, std::to_string(o.module_size), ""};
    if (o.module_size < 2) {
        ms.level = QR_LEVEL_WARN;
        ms.advice = "1 px per module only works when the image is shown at several times its "
                    "size; use --module-size 4 or more for screens and print";
    } else {
        ms.advice = std::to_string(o.module_size) + " px per module";
    }
    out.push_back(ms);
    const int ring = st.corner_square_style, centre = st.corner_dot_style;
    // Measured by bench/reader_table.cpp (docs/readers.md), and a circle ring
    // with a rounded centre, which zxing-cpp 1.4 refuses on some texts.
    const bool refused =
        (centre == QR_CORNER_DOT_CIRCLE &&
         (ring == QR_CORNER_SQUARE_SQUARE || ring == QR_CORNER_SQUARE_ROUNDED_SMALL)) ||
        (ring == QR_CORNER_SQUARE_CIRCLE && centre != QR_CORNER_DOT_CIRCLE);
    out.push_back({"finder-shapes", refused ? QR_LEVEL_WARN : QR_LEVEL_OK, refused ? "true" : "false",
                   refused ? "this ring and centre pair is not read by zxing-cpp 1.4 and the apps "
                             "built on it: pair a circle ring with a circle centre, or a square "
                             "or rounded ring with a square or rounded centre"
                           : "finder shapes that common readers take"});

    // Our decoder, as drawn and degraded.
    qr_owned_canvas canvas;
    if (qr_raster_draw(st, m.modules.data(), m.size, o.module_size, margin, canvas, err) != 1)
        return -1;
    // One verdict per degradation, indexed by the enum; the QR_DEGRADE_NONE entry is the undamaged
    // drawing. Failing that one is a FAIL, failing a degraded one only a WARN.
    bool read_back[QR_DEGRADE_COUNT];
    qr_reads_back_each(canvas.c, o.module_size, text, false, read_back);
    const bool reads = read_back[QR_DEGRADE_NONE];
    out.push_back({"read", reads ? QR_LEVEL_OK : QR_LEVEL_FAIL, reads ? "true" : "false",
                   reads ? "our decoder reads it as drawn"
                         : "our decoder does not read it as drawn: change the style"});
    for (int d = QR_DEGRADE_DOWNSCALE; d < QR_DEGRADE_COUNT; d++) {
        const bool ok = read_back[d];
        // Indexed by the degradation's enum value, so a new degradation needs its name here at the
        // same position.
        static const char *const NAMES[] = {"", "downscale", "blur", "noise", "tilt"};
        out.push_back({std::string("robust:") + NAMES[d], ok ? QR_LEVEL_OK : QR_LEVEL_WARN,
                       ok ? "true" : "false",
                       std::string(ok ? "reads " : "does not read ") + qr_degradation_name(d) +
                           (ok ? "" : ": a phone camera may miss it; raise the contrast, the "
                                      "module size or the level")});
    }
    return 1;
}

// Check names and advice are escaped, but value is inserted as it stands: whoever builds a finding
// must supply valid JSON there. An empty list gives level "ok".
std::string qr_findings_json(const std::vector<qr_finding> &findings) {
    static const char *const LEVELS[] = {"ok", "warn", "fail"};
    int worst = QR_LEVEL_OK;
    for (const auto &f : findings) worst = std::max(worst, f.level);
    auto quoted = [](const std::string &s) {
        std::string o = "\"";
        for (char ch : s) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') o += '\\', o += char(c);
            else if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else o += char(c);
        }
        return o + "\"";
    };
    std::string j = std::string("{\"level\":\"") + LEVELS[worst] + "\",\"findings\":[";
    for (size_t i = 0; i < findings.size(); i++) {
        const auto &f = findings[i];
        if (i) j += ',';
        j += "{\"check\":" + quoted(f.check) + ",\"level\":\"" + LEVELS[f.level] +
             "\",\"value\":" + f.value + ",\"advice\":" + quoted(f.advice) + "}";
    }
    return j + "]}";
}

// Returns the worst level, 0 to 2, or -1 with a message in err. *json is set only on success, and
// the caller then owns that buffer.
extern "C" QR_API int qr_check(const char *text, const char *options, char **json, char *err,
                               int err_cap) {
    if (json != nullptr) *json = nullptr;
    if (err != nullptr && err_cap > 0) err[0] = 0;
    auto report = [&](const std::string &m) { qr_err_copy(m, err, err_cap); };
    return qr_guard_with("qr_check", -1, report, [&] {
        if (json == nullptr) {
            report("qr_check: NULL json argument");
            return -1;
        }
        qr_make_opts o;
        qr_err e;
        // Declared at this level because text may be pointed into it below and must stay valid
        // through qr_check_style.
        std::string payload;
        if (qr_options_parse(options, o, e) != 0) {
            report(e.msg);
            return -1;
        }
        if (o.has_payload) {
            if (text != nullptr && text[0] != 0) {
                report("qr_make: give a text or a payload, not both");
                return -1;
            }
            if (qr_payload_text(o.payload_kind, o.payload_fields, payload, e) != 1) {
                report(e.msg);
                return -1;
            }
            text = payload.c_str();
        }
        // Comes after the payload step, so an empty text built from a payload is refused too.
        if (text == nullptr || text[0] == 0) {
            report(text == nullptr ? "qr_check: NULL text" : "qr_check: empty text");
            return -1;
        }
        std::vector<qr_finding> findings;
        if (qr_check_style(text, o, findings, e) != 1) {
            report(e.msg);
            return -1;
        }
        const std::string j = qr_findings_json(findings);
        // Allocated after the last step that can throw, so no exception can leak the buffer. The
        // extra byte carries the NUL.
        auto *p = static_cast<char *>(std::malloc(j.size() + 1));
        if (p == nullptr) {
            report("qr_check: out of memory");
            return -1;
        }
        std::memcpy(p, j.c_str(), j.size() + 1);
        *json = p;
        int worst = QR_LEVEL_OK;
        for (const auto &f : findings) worst = std::max(worst, f.level);
        return worst;
    });
}
