// Logo compositing: a square plate of background in the middle of the image,
// then the logo scaled to fit inside the plate less its padding, resampled
// bilinearly straight from the decoded image and blended over the plate.
#include <algorithm>

#include "qrcode_internal.h"

namespace {

// Bilinear sample of the logo at target pixel (i, j), unpremultiplied, in the
// order fixed for the library: interpolate along x first, then along y.
void resample(const unsigned char *logo, int lw, int lh, float scale, int i, int j,
              unsigned char out[4]) {
    const float sx = std::min(float(i) / scale, float(lw) - 1.001f);
    const float sy = std::min(float(j) / scale, float(lh) - 1.001f);
    int x0 = int(sx), y0 = int(sy);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x0 >= lw - 1) x0 = std::max(lw, 2) - 2;
    if (y0 >= lh - 1) y0 = std::max(lh, 2) - 2;
    float fx, fy;
    if (lw > 1) {
        fx = sx - float(x0);
    } else {
        x0 = 0;
        fx = sx;
    }
    if (lh > 1) {
        fy = sy - float(y0);
    } else {
        y0 = 0;
        fy = sy;
    }
    fx = std::clamp(fx, 0.0f, 1.0f);
    fy = std::clamp(fy, 0.0f, 1.0f);
    // A one-pixel-wide or -tall logo has no second column or row: its pixel
    // stands in for the missing neighbours (their clamped weight is 0).
    const int x1 = lw > 1 ? x0 + 1 : x0;
    const int y1 = lh > 1 ? y0 + 1 : y0;
    const unsigned char *p00 = logo + (size_t(y0) * lw + x0) * 4;
    const unsigned char *p10 = logo + (size_t(y0) * lw + x1) * 4;
    const unsigned char *p01 = logo + (size_t(y1) * lw + x0) * 4;
    const unsigned char *p11 = logo + (size_t(y1) * lw + x1) * 4;
    if (lw <= 1) p10 = p11 = p00;
    if (lh <= 1) p01 = p11 = p00;
    for (int c = 0; c < 4; c++) {
        const float top = float(p00[c]) + float(int(p10[c]) - int(p00[c])) * fx;
        const float bottom = float(p01[c]) + float(int(p11[c]) - int(p01[c])) * fx;
        out[c] = (unsigned char)int((bottom - top) * fy + top + 0.5f);
    }
}

}  // namespace

int qr_logo_composite(qr_canvas *canvas, const qr_style *style, int symbol_px) {
    if (style->logo_path[0] == 0 || !(style->logo_ratio > 0.0f) || symbol_px <= 0) return 0;
    unsigned char *raw = nullptr;
    int lw = 0, lh = 0;
    if (qr_png_read_file(style->logo_path, &raw, &lw, &lh) != 0) return -1;
    const qr_malloc_ptr<unsigned char> logo(raw);

    const int cw = canvas->width, ch = canvas->height;
    // The setter keeps the ratio at most 0.5; a larger one still cannot make
    // the plate wider than the canvas, which is all the plate loop visits.
    float box_f = float(symbol_px) * style->logo_ratio + 0.5f;
    if (box_f > float(INT32_MAX / 2)) box_f = float(INT32_MAX / 2);
    const int box = int(box_f);
    int inner = box - 2 * std::min(style->logo_padding, box);
    if (inner < 8) inner = 8;
    float scale = float(inner) / float(lw);
    if (scale * float(lh) > float(inner)) scale = float(inner) / float(lh);
    if (scale < 0.05f) scale = 0.05f;
    int dw = int(scale * float(lw) + 0.5f);
    int dh = int(scale * float(lh) + 0.5f);
    if (dw <= 0) dw = 1;
    if (dh <= 0) dh = 1;

    // Plate: overwritten, not blended, so it reads exactly as the background
    // would there, whatever the modules left.
    const qr_fill *bg = &style->background_fill;
    const bool gradient = bg->kind != QR_FILL_SOLID;
    const qr_linear_dir dir = qr_linear_dir_of(bg);
    const unsigned char alpha = (unsigned char)style->background_alpha;
    const int px0 = std::max((cw - box) / 2, 0), py0 = std::max((ch - box) / 2, 0);
    const int px1 = int(std::min<int64_t>(int64_t(px0) + box, cw));
    const int py1 = int(std::min<int64_t>(int64_t(py0) + box, ch));
    for (int y = py0; y < py1; y++) {
        unsigned char *p = canvas->pixels + (size_t(y) * cw + px0) * 4;
        for (int x = px0; x < px1; x++, p += 4) {
            int r = bg->color.r, g = bg->color.g, b = bg->color.b;
            if (gradient) {
                const float t = bg->kind == QR_FILL_RADIAL ? qr_radial_t(bg, x, y, cw, ch)
                                                           : qr_linear_t_dir(dir, x, y, cw, ch);
                qr_gradient_sample(bg, &r, &g, &b, t);
            }
            p[0] = (unsigned char)r;
            p[1] = (unsigned char)g;
            p[2] = (unsigned char)b;
            p[3] = alpha;
        }
    }

    const int lx0 = (cw - dw) / 2, ly0 = (ch - dh) / 2;
    const int i0 = std::max(0, -lx0), j0 = std::max(0, -ly0);
    const int i1 = int(std::min<int64_t>(dw, int64_t(cw) - lx0));
    const int j1 = int(std::min<int64_t>(dh, int64_t(ch) - ly0));
    unsigned char s[4];
    for (int j = j0; j < j1; j++) {
        for (int i = i0; i < i1; i++) {
            resample(logo.get(), lw, lh, scale, i, j, s);
            blend_px(canvas, lx0 + i, ly0 + j, s[0], s[1], s[2], s[3]);
        }
    }
    return 0;
}
