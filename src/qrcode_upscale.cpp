// Separable resampling: one horizontal pass into a float-free 16-bit
// intermediate row set, then one vertical pass. Each output column and row
// has its four source taps and fixed-point weights computed once, so the
// per-pixel loops only multiply and add.
#include "qrcode_upscale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int TAPS = 4;
constexpr int ONE = 1 << 12;  // weight scale

struct taps {
    int idx[TAPS];
    int wt[TAPS];  // sum is ONE
};

// Catmull-Rom (a = -0.5): sharp enough to keep one-pixel modules apart,
// with small overshoot.
float cubic(float t) {
    t = std::fabs(t);
    if (t < 1.0f) return (1.5f * t - 2.5f) * t * t + 1.0f;
    if (t < 2.0f) return ((-0.5f * t + 2.5f) * t - 4.0f) * t + 2.0f;
    return 0.0f;
}

std::vector<taps> tap_table(int out_n, int in_n, float factor, qr_resample kernel) {
    std::vector<taps> table(static_cast<size_t>(out_n));
    for (int o = 0; o < out_n; ++o) {
        const float src = (float(o) + 0.5f) / factor - 0.5f;
        const int base = int(std::floor(src));
        const float f = src - float(base);
        float w[TAPS];
        if (kernel == qr_resample::bilinear) {
            w[0] = 0.0f, w[1] = 1.0f - f, w[2] = f, w[3] = 0.0f;
        } else {
            for (int k = 0; k < TAPS; ++k) w[k] = cubic(float(k - 1) - f);
        }
        taps &t = table[size_t(o)];
        int sum = 0;
        for (int k = 0; k < TAPS; ++k) {
            t.idx[k] = std::clamp(base - 1 + k, 0, in_n - 1);
            t.wt[k] = int(std::lround(w[k] * float(ONE)));
            sum += t.wt[k];
        }
        t.wt[1] += ONE - sum;  // exact unit sum, so flat areas stay flat
    }
    return table;
}

}  // namespace

qr_grey_image qr_upscale(const unsigned char *gray, int w, int h, float factor, qr_resample kernel) {
    qr_grey_image out;
    if (gray == nullptr || w <= 0 || h <= 0 || !(factor > 1.0f) || factor > 16.0f) return out;
    const double ow = std::floor(double(w) * factor), oh = std::floor(double(h) * factor);
    if (ow < 1 || oh < 1 || ow * oh > double(1u << 30)) return out;
    out.w = int(ow);
    out.h = int(oh);
    const std::vector<taps> cols = tap_table(out.w, w, factor, kernel);
    const std::vector<taps> rows = tap_table(out.h, h, factor, kernel);
    // Horizontal pass at source rows: values in units of ONE (fits int32).
    std::vector<int32_t> mid(size_t(out.w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const unsigned char *src = gray + size_t(y) * w;
        int32_t *dst = mid.data() + size_t(y) * out.w;
        for (int x = 0; x < out.w; ++x) {
            const taps &t = cols[size_t(x)];
            dst[x] = src[t.idx[0]] * t.wt[0] + src[t.idx[1]] * t.wt[1] + src[t.idx[2]] * t.wt[2] +
                     src[t.idx[3]] * t.wt[3];
        }
    }
    out.px.resize(size_t(out.w) * size_t(out.h));
    constexpr int64_t HALF = int64_t(ONE) * ONE / 2;
    for (int y = 0; y < out.h; ++y) {
        const taps &t = rows[size_t(y)];
        const int32_t *r0 = mid.data() + size_t(t.idx[0]) * out.w;
        const int32_t *r1 = mid.data() + size_t(t.idx[1]) * out.w;
        const int32_t *r2 = mid.data() + size_t(t.idx[2]) * out.w;
        const int32_t *r3 = mid.data() + size_t(t.idx[3]) * out.w;
        unsigned char *dst = out.px.data() + size_t(y) * out.w;
        for (int x = 0; x < out.w; ++x) {
            const int64_t v = int64_t(r0[x]) * t.wt[0] + int64_t(r1[x]) * t.wt[1] +
                              int64_t(r2[x]) * t.wt[2] + int64_t(r3[x]) * t.wt[3];
            const int64_t q = (v + HALF) >> 24;
            dst[x] = uint8_t(std::clamp<int64_t>(q, 0, 255));
        }
    }
    return out;
}
