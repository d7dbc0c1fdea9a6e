// Gradient functions: the parameter t of a linear or radial gradient at a
// pixel of a box, and the colour of a fill at t. Single precision throughout;
// colour channels add 0.5 and truncate.
#include <cmath>  // sincosf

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

float qr_radial_t(const qr_fill * /*fill: the ellipse is the box's own*/, int x, int y, int w,
                  int h) {
    return qr_radial_t_at(x, y, w, h);
}

void qr_gradient_sample(const qr_fill *fill, int *r, int *g, int *b, float t) {
    qr_gradient_rgb(fill, r, g, b, t);
}
