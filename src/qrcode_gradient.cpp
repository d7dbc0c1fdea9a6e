// Gradient functions: the parameter t of a linear or radial gradient at a
// pixel of a box, and the colour of a fill at t. Single precision throughout;
// colour channels add 0.5 and truncate.
#include <cmath>

#include "qrcode_internal.h"

qr_linear_dir qr_linear_dir_of(const qr_fill *fill) {
    if (fill == nullptr) return qr_linear_dir{1.0f, 0.0f};
    qr_linear_dir d;
    sincosf(fill->angle * 0.017453292f, &d.sin_a, &d.cos_a);
    return d;
}

float qr_linear_t(const qr_fill *fill, int x, int y, int w, int h) {
    return qr_linear_t_dir(qr_linear_dir_of(fill), x, y, w, h);
}

float qr_radial_t(const qr_fill * /*fill*/, int x, int y, int w, int h) {
    const float dx = float(x) - float(w - 1) * 0.5f;
    const float dy = float(y) - float(h - 1) * 0.5f;
    const float rx = float(w) * 0.5f;
    const float ry = float(h) * 0.5f;
    const float t = sqrtf(dx * dx / (rx * rx) + dy * dy / (ry * ry));
    return t > 1.0f ? 1.0f : t;
}

void qr_gradient_sample(const qr_fill *fill, int *r, int *g, int *b, float t) {
    // Written so that NaN (from a NaN or infinite angle) ends as 0: the
    // conversions below would otherwise be undefined.
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    *r = int(float(fill->end.r - fill->start.r) * t + float(fill->start.r) + 0.5f);
    *g = int(float(fill->end.g - fill->start.g) * t + float(fill->start.g) + 0.5f);
    *b = int(float(fill->end.b - fill->start.b) * t + float(fill->start.b) + 0.5f);
}
