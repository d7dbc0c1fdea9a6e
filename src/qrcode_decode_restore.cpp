// Restored views for the decoder's last passes, and when they can help.
#include "qrcode_decode_restore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The value at a histogram's fraction q of its count.
int percentile(const long *hist, int bins, long total, double q) {
    // Truncated, and the test below is strict: with 100 samples and q 0.05, want is 5 and the bin
    // holding the sixth smallest sample is returned. An empty histogram falls through to the last
    // bin.
    const long want = long(double(total) * q);
    long seen = 0;
    for (int i = 0; i < bins; ++i) {
        seen += hist[i];
        if (seen > want) return i;
    }
    return bins - 1;
}

// The image's dark and light levels (5th and 95th percentiles) from a
// histogram of every fourth pixel of every fourth row, the grey levels
// turned round when flipped. false when they lie under 16 apart.
bool sparse_levels(const unsigned char *gray, int width, int height, bool flipped, int *dark, int *light) {
    // abs(255 - v) inverts a level and abs(0 - v) leaves it as it is, so one expression serves
    // both polarities.
    const int flip = flipped ? 255 : 0;
    long hist[256] = {0};
    long total = 0;
    for (int y = 0; y < height; y += 4) {
        for (int x = 0; x < width; x += 4, ++total) ++hist[std::abs(flip - int(gray[size_t(y) * size_t(width) + x]))];
    }
    *dark = percentile(hist, 256, total, 0.05);
    *light = percentile(hist, 256, total, 0.95);
    // Both levels are written even when this is false; callers return early then, which also keeps
    // their later division by light - dark away from zero.
    return *light - *dark >= 16;
}

}  // namespace

// Median absolute second difference along every fourth row. A smooth ramp such as 10, 20, 30 gives
// 0, while a grain of 10 on a flat area (100, 110, 100) gives 20. Taking the median keeps symbol
// edges from counting as noise while they are a minority of the pixels.
int qr_noise_level(const unsigned char *gray, int width, int height) {
    if (gray == nullptr || width < 3 || height < 1) return 0;
    long hist[256] = {0};
    long total = 0;
    for (int y = 0; y < height; y += 4) {
        const unsigned char *row = gray + size_t(y) * size_t(width);
        for (int x = 1; x + 1 < width; ++x) {
            const int d = std::abs(int(row[x - 1]) - 2 * int(row[x]) + int(row[x + 1]));
            // The difference can reach 510, so larger values share the last bin.
            ++hist[std::min(d, 255)];
        }
        total += width - 2;
    }
    return total ? percentile(hist, 256, total, 0.5) : 0;
}

float qr_fine_detail(const unsigned char *gray, int width, int height) {
    if (gray == nullptr || width < 2 || height < 1) return 0;
    // The share of neighbouring pixels on every fourth row that lie on
    // either side of the band between the image's dark and light levels.
    int dark = 0, light = 0;
    if (!sparse_levels(gray, width, height, false, &dark, &light)) return 0;
    // Levels 40 and 220 give a band from 100 to 160. A pair counts only when it jumps the whole
    // band in one pixel, so an edge blurred through an intermediate grey adds nothing.
    const int lo = dark + (light - dark) / 3, hi = light - (light - dark) / 3;
    long crossings = 0, pairs = 0;
    for (int y = 0; y < height; y += 4) {
        const unsigned char *row = gray + size_t(y) * size_t(width);
        for (int x = 0; x + 1 < width; ++x)
            crossings += (row[x] < lo && row[x + 1] > hi) | (row[x] > hi && row[x + 1] < lo);
        pairs += width - 1;
    }
    return pairs ? float(crossings) / float(pairs) : 0.0f;
}

// A finder's centre is 3 x 3 modules, hence the 9: 144 inner pixels give 4 pixels per module. The
// result is never below 1.
float qr_capstone_module(const qr_capstone &c) {
    return std::max(1.0f, std::sqrt(float(std::max(c.inner_pixels, 1)) / 9.0f));
}

// Returns the median, over at most eight measurable patterns, of ring contrast relative to image
// contrast; -1 means nothing could be measured, which differs from a blurred 0.
float qr_finder_sharpness(const unsigned char *gray, int width, int height, const qr_capstone *caps,
                          int count, bool flipped) {
    if (gray == nullptr || caps == nullptr || count <= 0 || width < 1 || height < 1) return -1;
    const int flip = flipped ? 255 : 0;
    auto value = [&](int x, int y) { return std::abs(flip - int(gray[size_t(y) * size_t(width) + x])); };
    // The image's own contrast.
    int dark = 0, light = 0;
    if (!sparse_levels(gray, width, height, flipped, &dark, &light)) return -1;
    float ratios[8];
    int measured = 0;
    static constexpr int DIRS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int i = 0; i < count && measured < 8; ++i) {
        const float m = qr_capstone_module(caps[i]);
        float sum = 0;
        int dirs = 0;
        for (const auto &d : DIRS) {
            int ring_light = -1, ring_dark = 256;
            bool inside = true;
            // From the centre, the light ring spans 1.5 to 2.5 modules and the dark ring 2.5 to
            // 3.5. At 4 pixels per module that is 6 to 10 and 10 to 14 pixels. Keeping the
            // brightest and darkest samples tolerates a slightly wrong module size.
            for (float t = 1.5f * m; t <= 3.5f * m && inside; t += 0.5f) {
                const int x = int(std::lround(caps[i].fx + d[0] * t)), y = int(std::lround(caps[i].fy + d[1] * t));
                if (x < 0 || y < 0 || x >= width || y >= height) {
                    inside = false;
                    break;
                }
                const int v = value(x, y);
                if (t <= 2.5f * m) ring_light = std::max(ring_light, v);
                if (t >= 2.5f * m) ring_dark = std::min(ring_dark, v);
            }
            // A direction that leaves the image is dropped whole, since its dark ring may be only
            // partly sampled.
            if (!inside || ring_light < 0 || ring_dark > 255) continue;
            // A swing of 100 in an image spanning 200 gives 0.5. The span comes from percentiles,
            // so a ratio may exceed 1.
            sum += float(std::max(0, ring_light - ring_dark)) / float(light - dark);
            ++dirs;
        }
        if (dirs > 0) ratios[measured++] = sum / float(dirs);
    }
    if (measured == 0) return -1;
    std::sort(ratios, ratios + measured);
    return ratios[measured / 2];
}

void qr_box_filter(const unsigned char *gray, int width, int height, int r, unsigned char *out) {
    const size_t n = size_t(width) * size_t(height);
    r = std::clamp(r, 0, 8);  // row sums of 17 pixels fit 16 bits
    if (r == 0 || width < 1 || height < 1) {
        std::memcpy(out, gray, n);
        return;
    }
    const int side = 2 * r + 1;
    const uint32_t area = uint32_t(side * side);
    // Clamped indices repeat the border pixels, so every window has the full area.
    auto clampi = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    // Horizontal sums of each row, then a running sum of them down each column.
    std::vector<uint16_t> rows(n);
    for (int y = 0; y < height; ++y) {
        const unsigned char *src = gray + size_t(y) * size_t(width);
        uint16_t *dst = rows.data() + size_t(y) * size_t(width);
        int s = 0;
        for (int i = -r; i <= r; ++i) s += src[clampi(i, width - 1)];
        for (int x = 0; x < width; ++x) {
            dst[x] = uint16_t(s);
            // Slides the window in constant time whatever r is: for 10, 20, 30 and r = 1 the sum
            // goes from 40 (10 + 10 + 20) to 60.
            s += src[clampi(x + r + 1, width - 1)] - src[clampi(x - r, width - 1)];
        }
    }
    std::vector<uint32_t> col(size_t(width), 0);
    for (int j = -r; j <= r; ++j) {
        const uint16_t *src = rows.data() + size_t(clampi(j, height - 1)) * size_t(width);
        for (int x = 0; x < width; ++x) col[size_t(x)] += src[x];
    }
    for (int y = 0; y < height; ++y) {
        unsigned char *dst = out + size_t(y) * size_t(width);
        // Adding half the area rounds to nearest: with area 9, a sum of 13 gives 1 and 14 gives 2.
        for (int x = 0; x < width; ++x) dst[x] = uint8_t((col[size_t(x)] + area / 2) / area);
        const uint16_t *add = rows.data() + size_t(clampi(y + r + 1, height - 1)) * size_t(width);
        const uint16_t *sub = rows.data() + size_t(clampi(y - r, height - 1)) * size_t(width);
        // The unsigned difference may wrap, but the column sum still comes out right modulo 2^32.
        for (int x = 0; x < width; ++x) col[size_t(x)] += uint32_t(add[x]) - uint32_t(sub[x]);
    }
}

// out must not overlap gray: it first receives the blurred image, and the loop still reads the
// original pixels. With k = 2, a pixel of 120 over a local mean of 100 becomes 160; flat areas
// stay unchanged.
void qr_unsharp(const unsigned char *gray, int width, int height, int r, int k, unsigned char *out) {
    const size_t n = size_t(width) * size_t(height);
    qr_box_filter(gray, width, height, r, out);
    for (size_t i = 0; i < n; ++i) {
        const int v = int(gray[i]) + k * (int(gray[i]) - int(out[i]));
        out[i] = uint8_t(std::clamp(v, 0, 255));
    }
}
