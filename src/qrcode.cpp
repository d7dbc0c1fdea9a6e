// Library state: the initialised flag, the last-error text, the style record
// with its setters and presets, and the version query.
//
// Every exported function here is noexcept and touches only plain data, so no
// exception can reach the host.
#include <cstring>

#include <qrcodegen/qrcodegen.h>

#include "qrcode_internal.h"

// While this flag is 0, each setter, qr_apply_preset and qr_get_version first puts g_style back to
// the defaults through qr_uninit_reset, so style calls do not add up: qr_set_dot_color followed by
// qr_set_dot_style leaves the dots black. qr_init sets the flag and calls accumulate from then on;
// qr_cleanup clears it again.
int g_initialized = 0;
char g_last_error[512] = "no error";
qr_style g_style = {};  // all zero at load: no background is drawn until a style is applied

// Takes no lock itself, as qr_apply_preset calls it with the API mutex already held. Text beyond
// 511 bytes is cut, and NULL becomes a fixed message.
void qr_set_error(const char *message) {
    // Through "%s" so that a per-cent sign in the message is never interpreted.
    std::snprintf(g_last_error, sizeof g_last_error, "%s", message ? message : "unknown error");
}

// Works on whichever record it is given and leaves the initialised flag to the caller. The
// gradient angle stays along with the stops.
void qr_style_set_default(qr_style *s) {
    const qr_rgb black = {0, 0, 0};
    s->dot_style = QR_DOT_SQUARE;
    s->corner_square_style = QR_CORNER_SQUARE_SQUARE;
    s->corner_dot_style = QR_CORNER_DOT_SQUARE;
    // Only kind and colour: the gradient stops stay, so switching back to a
    // gradient brings them back.
    s->dot_fill.kind = QR_FILL_SOLID;
    s->dot_fill.color = black;
    s->corner_square_fill.kind = QR_FILL_SOLID;
    s->corner_square_fill.color = black;
    s->corner_dot_fill.kind = QR_FILL_SOLID;
    s->corner_dot_fill.color = black;
    s->background_fill.kind = QR_FILL_SOLID;
    s->background_fill.color = qr_rgb{255, 255, 255};
    s->background_alpha = 255;
    // Emptying the first byte is enough to mean "no logo"; the old path bytes behind it stay in
    // the record.
    s->logo_path[0] = 0;
    s->logo_ratio = 0.0f;
    s->logo_padding = 0;
}

// Must run before the caller writes its own value, or the reset would wipe it. It locks nothing,
// so callers hold the API mutex.
void qr_uninit_reset() {
    if (!g_initialized) qr_style_set_default(&g_style);
}

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Each channel is clamped on its own: (-20, 280, 128) becomes (0, 255, 128).
qr_rgb clamp_rgb(int r, int g, int b) {
    return qr_rgb{clamp_int(r, 0, 255), clamp_int(g, 0, 255), clamp_int(b, 0, 255)};
}

// The fill points into g_style, so the reset has to come before the two writes. The caller holds
// the mutex.
void set_solid(qr_fill *fill, int r, int g, int b) {
    qr_uninit_reset();
    fill->kind = QR_FILL_SOLID;
    fill->color = clamp_rgb(r, g, b);
}

// Stores the angle as given, with no clamping, and leaves the solid colour of the fill alone. As
// in set_solid, the reset comes first because the fill is part of g_style.
void set_gradient(qr_fill *fill, int type, int r1, int g1, int b1, int r2, int g2, int b2,
                  float angle) {
    qr_uninit_reset();
    fill->angle = angle;
    fill->kind = type == 1 ? QR_FILL_RADIAL : QR_FILL_LINEAR;
    fill->start = clamp_rgb(r1, g1, b1);
    fill->end = clamp_rgb(r2, g2, b2);
}

}  // namespace

extern "C" {

// Calling it again is allowed: it discards the current style and empties the last message.
QR_API int qr_init(void) {
    std::lock_guard lock(qr_api_mutex());
    qr_style_set_default(&g_style);
    g_initialized = 1;
    g_last_error[0] = 0;
    return 1;
}

// Leaves the last error in place, so a message can still be read after cleanup.
QR_API void qr_cleanup(void) {
    std::lock_guard lock(qr_api_mutex());
    qr_style_set_default(&g_style);
    g_initialized = 0;
}

// Returns the shared buffer itself, so the text a caller holds changes with the next qr_set_error
// or qr_init.
QR_API const char *qr_last_error(void) { return g_last_error; }

QR_API void qr_set_dot_style(int style) {
    std::lock_guard lock(qr_api_mutex());
    qr_uninit_reset();
    g_style.dot_style = clamp_int(style, 0, 5);
}
QR_API void qr_set_dot_color(int r, int g, int b) {
    std::lock_guard lock(qr_api_mutex());
    set_solid(&g_style.dot_fill, r, g, b);
}
QR_API void qr_set_dot_gradient(int type, int r1, int g1, int b1, int r2, int g2, int b2,
                                float angle) {
    std::lock_guard lock(qr_api_mutex());
    set_gradient(&g_style.dot_fill, type, r1, g1, b1, r2, g2, b2, angle);
}

QR_API void qr_set_corner_square_style(int style) {
    std::lock_guard lock(qr_api_mutex());
    qr_uninit_reset();
    g_style.corner_square_style = clamp_int(style, 0, 5);
}
QR_API void qr_set_corner_square_color(int r, int g, int b) {
    std::lock_guard lock(qr_api_mutex());
    set_solid(&g_style.corner_square_fill, r, g, b);
}
QR_API void qr_set_corner_square_gradient(int type, int r1, int g1, int b1, int r2, int g2,
                                          int b2, float angle) {
    std::lock_guard lock(qr_api_mutex());
    set_gradient(&g_style.corner_square_fill, type, r1, g1, b1, r2, g2, b2, angle);
}

QR_API void qr_set_corner_dot_style(int style) {
    std::lock_guard lock(qr_api_mutex());
    qr_uninit_reset();
    g_style.corner_dot_style = clamp_int(style, 0, 2);
}
QR_API void qr_set_corner_dot_color(int r, int g, int b) {
    std::lock_guard lock(qr_api_mutex());
    set_solid(&g_style.corner_dot_fill, r, g, b);
}
QR_API void qr_set_corner_dot_gradient(int type, int r1, int g1, int b1, int r2, int g2, int b2,
                                       float angle) {
    std::lock_guard lock(qr_api_mutex());
    set_gradient(&g_style.corner_dot_fill, type, r1, g1, b1, r2, g2, b2, angle);
}

QR_API void qr_set_background_color(int r, int g, int b, int alpha) {
    std::lock_guard lock(qr_api_mutex());
    set_solid(&g_style.background_fill, r, g, b);
    // Has to follow set_solid, whose reset may put alpha back to 255 and would undo this write.
    g_style.background_alpha = clamp_int(alpha, 0, 255);
}
QR_API void qr_set_background_gradient(int type, int r1, int g1, int b1, int r2, int g2, int b2,
                                       float angle) {
    std::lock_guard lock(qr_api_mutex());
    set_gradient(&g_style.background_fill, type, r1, g1, b1, r2, g2, b2, angle);
    // A gradient background is made opaque, dropping an alpha set earlier by
    // qr_set_background_color.
    g_style.background_alpha = 255;
}

// Copies the path into the style, so the caller's string need not outlive the call. The file is
// not opened here, so a missing one goes unnoticed at this point.
QR_API void qr_set_logo(const char *path, float ratio, int padding) {
    std::lock_guard lock(qr_api_mutex());
    qr_uninit_reset();
    // "ratio <= 0" is false for NaN; a NaN ratio would reach the compositor
    // as a size, so it clears the logo like any ratio that is not positive.
    if (path == nullptr || !(ratio > 0.0f)) {
        g_style.logo_path[0] = 0;
        g_style.logo_ratio = 0.0f;
        g_style.logo_padding = 0;
        return;
    }
    std::snprintf(g_style.logo_path, sizeof g_style.logo_path, "%s", path);
    // The upper limit is half: 0.7 is stored as 0.5, while 0.25 stays as it is.
    g_style.logo_ratio = ratio > 0.5f ? 0.5f : ratio;
    g_style.logo_padding = padding < 0 ? 0 : padding;
}

// Unlike qr_init, keeps both the initialised flag and the last message.
QR_API void qr_reset_style(void) {
    std::lock_guard lock(qr_api_mutex());
    qr_style_set_default(&g_style);
}

}  // extern "C"

// ---------------------------------------------------------------- presets
namespace {

// For a solid fill only the colour matters; the angle and stops count for gradients.
struct preset_fill {
    int32_t kind;
    float angle;
    qr_rgb start, end, color;
};

// The background is a bare colour because qr_style_apply_preset always makes it solid and opaque.
struct preset {
    const char *name;
    int32_t dot_style;
    preset_fill dot;
    int32_t corner_square_style;
    preset_fill corner_square;
    int32_t corner_dot_style;
    preset_fill corner_dot;
    qr_rgb background;
};

constexpr preset_fill solid(int r, int g, int b) {
    return {QR_FILL_SOLID, 0.0f, {}, {}, {r, g, b}};
}
constexpr preset_fill linear(float angle, qr_rgb start, qr_rgb end) {
    return {QR_FILL_LINEAR, angle, start, end, {0, 0, 0}};
}

// Matched in this order, by exact byte comparison. Each row: name, dot style
// and fill, ring style and fill, centre style and fill, background colour.
constexpr preset PRESETS[] = {
    {"modern", QR_DOT_ROUNDED, solid(26, 54, 93), QR_CORNER_SQUARE_ROUNDED, solid(26, 54, 93),
     QR_CORNER_DOT_CIRCLE, solid(26, 54, 93), {247, 249, 252}},
    {"dots", QR_DOT_CIRCLE, solid(0, 0, 0), QR_CORNER_SQUARE_CIRCLE, solid(0, 0, 0),
     QR_CORNER_DOT_CIRCLE, solid(0, 0, 0), {255, 255, 255}},
    {"elegant", QR_DOT_LEAF_LARGE, linear(135, {74, 14, 78}, {139, 92, 246}),
     QR_CORNER_SQUARE_ROUNDED_LARGE, linear(135, {74, 14, 78}, {139, 92, 246}),
     QR_CORNER_DOT_CIRCLE, solid(139, 92, 246), {245, 240, 250}},
    {"neon", QR_DOT_ROUNDED_LARGE, linear(45, {0, 240, 255}, {255, 0, 255}),
     QR_CORNER_SQUARE_ROUNDED, linear(45, {0, 240, 255}, {255, 0, 255}), QR_CORNER_DOT_CIRCLE,
     solid(0, 255, 229), {15, 15, 35}},
    {"corporate", QR_DOT_SQUARE, solid(30, 58, 95), QR_CORNER_SQUARE_SQUARE, solid(30, 58, 95),
     QR_CORNER_DOT_SQUARE, solid(30, 58, 95), {255, 255, 255}},
    {"minimal", QR_DOT_ROUNDED, solid(74, 74, 74), QR_CORNER_SQUARE_ROUNDED, solid(74, 74, 74),
     QR_CORNER_DOT_ROUNDED, solid(74, 74, 74), {255, 255, 255}},
};

// A solid preset fill writes kind and colour only; the stops of the record stay.
void apply_fill(qr_fill *dst, const preset_fill &src) {
    dst->kind = src.kind;
    // Written for gradients too, so after "neon" the dot fill holds black as its solid colour
    // beneath the gradient.
    dst->color = src.color;
    if (src.kind != QR_FILL_SOLID) {
        dst->angle = src.angle;
        dst->start = src.start;
        dst->end = src.end;
    }
}

}  // namespace

// Touches only the given record and takes no lock. The name must not be NULL, since it goes
// straight to strcmp. An unknown name returns -1 with the record unchanged.
int qr_style_apply_preset(qr_style *style, const char *preset_name) {
    for (const preset &p : PRESETS) {
        if (std::strcmp(preset_name, p.name) != 0) continue;
        style->dot_style = p.dot_style;
        apply_fill(&style->dot_fill, p.dot);
        style->corner_square_style = p.corner_square_style;
        apply_fill(&style->corner_square_fill, p.corner_square);
        style->corner_dot_style = p.corner_dot_style;
        apply_fill(&style->corner_dot_fill, p.corner_dot);
        style->background_fill.kind = QR_FILL_SOLID;
        style->background_fill.color = p.background;
        style->background_alpha = 255;
        // A preset removes the logo, so qr_set_logo has to be called after it, not before.
        style->logo_path[0] = 0;
        style->logo_ratio = 0.0f;
        style->logo_padding = 0;
        return 0;
    }
    return -1;
}

// Turns the helper's 0 or -1 into the API's 1 or -1 and records the reason for a failure. Before
// qr_init, even a refused name leaves g_style at the defaults.
extern "C" QR_API int qr_apply_preset(const char *preset_name) {
    std::lock_guard lock(qr_api_mutex());
    qr_uninit_reset();
    if (preset_name == nullptr) {
        qr_set_error("qr_apply_preset: NULL preset_name");
        return -1;
    }
    if (qr_style_apply_preset(&g_style, preset_name) == 0) return 1;
    qr_set_error("qr_apply_preset: unknown preset (modern/dots/elegant/neon/corporate/minimal)");
    return -1;
}

// ---------------------------------------------------------------- version query
extern "C" QR_API int qr_get_version(const char *text, int ecc) {
    std::lock_guard lock(qr_api_mutex());
    // Before qr_init, even this query resets the style.
    qr_uninit_reset();
    if (text == nullptr) return 0;
    uint8_t qrcode[qrcodegen_BUFFER_LEN_MAX];
    // An ecc outside 0..3 counts as 1 (M). A text that cannot be encoded gives 0, which is no
    // valid version.
    if (!qr_encode_symbol(text, (ecc >= 0 && ecc <= 3) ? ecc : 1, qrcode)) return 0;
    // A symbol's side is 17 + 4 * version modules, so 21 gives version 1 and 177 gives 40.
    return (qrcodegen_getSize(qrcode) - 17) / 4;
}
