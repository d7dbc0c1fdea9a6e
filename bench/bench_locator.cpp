// Finder-pattern locator benchmarks: the fast locator against its plain
// form (the tests' reference) on the same grey pixels, so the ratio shows
// the gain whatever else runs on the machine.
//
//   vqr_bench --benchmark_filter=Locate --benchmark_repetitions=3
//
// Cases: photo_unread (qrcode-2/#1132.png, 780 x 781, read by no pass),
// high_res (qrcode-2/high-res-1.jpg, the slowest unreadable sample), big
// (photo_unread enlarged 3x with grey noise, 2340 px across, the size of
// the slowest photos seen) and lattice (1600 finder patterns at
// module 2, the hostile image). Each call locates as the decoder's first
// locate does: keep 64, count up to 41. The photos come from
// VQR_DECODE_SAMPLES; those cases are skipped when it is missing.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qrcode_decode_locator.h"

#ifndef VQR_DECODE_SAMPLES
#define VQR_DECODE_SAMPLES ""
#endif

namespace {

struct grey_case {
    std::vector<unsigned char> g;
    int w = 0, h = 0;
};

grey_case load_grey(const char *name) {
    grey_case c;
    int ch = 0;
    unsigned char *px = stbi_load((std::string(VQR_DECODE_SAMPLES) + "/" + name).c_str(), &c.w, &c.h, &ch, 4);
    if (!px) return {};
    c.g.resize(size_t(c.w) * c.h);
    for (size_t i = 0; i < c.g.size(); ++i) c.g[i] = uint8_t(rgba_gray_white(px + 4 * i));
    stbi_image_free(px);
    return c;
}

// Bilinear enlargement by `factor`, with grey noise of sigma 6.
grey_case enlarged(const grey_case &in, float factor) {
    grey_case c;
    if (in.g.empty()) return c;
    c.w = int(in.w * factor);
    c.h = int(in.h * factor);
    c.g.resize(size_t(c.w) * c.h);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 6);
    for (int y = 0; y < c.h; ++y) {
        const float sy = std::min((y + 0.5f) / factor - 0.5f, float(in.h - 1));
        const int y0 = std::max(0, int(sy)), y1 = std::min(in.h - 1, y0 + 1);
        const float fy = std::max(0.0f, sy - float(y0));
        for (int x = 0; x < c.w; ++x) {
            const float sx = std::min((x + 0.5f) / factor - 0.5f, float(in.w - 1));
            const int x0 = std::max(0, int(sx)), x1 = std::min(in.w - 1, x0 + 1);
            const float fx = std::max(0.0f, sx - float(x0));
            auto at = [&](int xx, int yy) { return float(in.g[size_t(yy) * in.w + xx]); };
            const float v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                            (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy + noise(rng);
            c.g[size_t(y) * c.w + x] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return c;
}

grey_case lattice(int side, int module) {
    grey_case c;
    const int step = 10, margin = 4;
    c.w = c.h = (margin * 2 + (side - 1) * step + 7) * module;
    c.g.assign(size_t(c.w) * c.h, 255);
    for (int r = 0; r < side; ++r)
        for (int k = 0; k < side; ++k)
            for (int my = 0; my < 7; ++my)
                for (int mx = 0; mx < 7; ++mx) {
                    if (std::max(std::abs(mx - 3), std::abs(my - 3)) == 2) continue;
                    const int x0 = (margin + k * step + mx) * module, y0 = (margin + r * step + my) * module;
                    for (int y = y0; y < y0 + module; ++y)
                        for (int x = x0; x < x0 + module; ++x) c.g[size_t(y) * c.w + x] = 0;
                }
    return c;
}

const char *const CASE_NAMES[] = {"photo_unread", "high_res", "big", "lattice"};

const grey_case &get(int i) {
    static const std::vector<grey_case> cases = [] {
        std::vector<grey_case> v(4);
        v[0] = load_grey("qrcode-2/#1132.png");
        v[1] = load_grey("qrcode-2/high-res-1.jpg");
        v[2] = enlarged(v[0], 3.0f);
        v[3] = lattice(40, 2);
        return v;
    }();
    return cases[size_t(i)];
}

template <bool Plain>
void BM_Locate(benchmark::State &state) {
    const grey_case &c = get(int(state.range(0)));
    if (c.g.empty()) {
        state.SkipWithError("input missing (set VQR_DECODE_SAMPLES to the sample folder)");
        return;
    }
    state.SetLabel(std::string(CASE_NAMES[state.range(0)]) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    qr_capstone caps[64];
    int n = 0, counted = 0;
    for (auto _ : state) {
        n = Plain ? qr_locate_capstones_plain(c.g.data(), c.w, c.h, caps, 64, 41, &counted)
                  : qr_locate_capstones_counted(c.g.data(), c.w, c.h, caps, 64, 41, &counted);
        benchmark::DoNotOptimize(caps);
    }
    state.counters["found"] = n;
    state.counters["counted"] = counted;
    state.SetItemsProcessed(int64_t(state.iterations()) * c.w * c.h);
}

void locate_cases(benchmark::internal::Benchmark *b) {
    for (int c = 0; c < 4; ++c) b->Arg(c);
    b->ArgName("case")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Locate, false)->Name("BM_LocateFast")->Apply(locate_cases);
BENCHMARK_TEMPLATE(BM_Locate, true)->Name("BM_LocatePlain")->Apply(locate_cases);
