// Hostile inputs for the decoder's work bound: lattices of finder patterns
// (zxing-cpp's finder-set search is cubic in their number, once per
// detector call), a 6400 x 25 strip of them, and a 51-byte HDR file that
// declares 8192 x 8192 pixels.
//
//   vqr_bench --benchmark_filter=Hostile
//
// BM_HostileRead/<case>:      qr_read_pixels (qr_read for the HDR file).
// BM_HostileZxing/lattice100: ZXing::ReadBarcodes, QR only, try-harder, on
//   the 100-finder lattice (the larger lattices take it seconds to minutes
//   per call, so they are left out of its column).
#include <benchmark/benchmark.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "qrcode_internal.h"

namespace {

struct grey {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
};

// cols x rows finder patterns of `module` pixels per module, every `step`
// modules, with a light margin of 4 modules.
grey lattice(int cols, int rows, int module, int step) {
    grey g;
    g.w = (8 + (cols - 1) * step + 7) * module;
    g.h = (8 + (rows - 1) * step + 7) * module;
    g.px.assign(size_t(g.w) * g.h, 255);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int my = 0; my < 7; ++my)
                for (int mx = 0; mx < 7; ++mx) {
                    if (std::max(std::abs(mx - 3), std::abs(my - 3)) == 2) continue;
                    const int x0 = (4 + c * step + mx) * module, y0 = (4 + r * step + my) * module;
                    for (int y = y0; y < y0 + module; ++y)
                        for (int x = x0; x < x0 + module; ++x) g.px[size_t(y) * g.w + x] = 0;
                }
    return g;
}

grey strip() {
    const grey row = lattice(210, 1, 3, 10);
    grey g;
    g.w = 6400;
    g.h = 25;
    g.px.assign(size_t(g.w) * g.h, 255);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < std::min(row.w, g.w); ++x) g.px[size_t(y + 2) * g.w + x] = row.px[size_t(y + 12) * row.w + x];
    return g;
}

const grey &input(int which) {
    static const grey cases[] = {lattice(10, 10, 2, 10), lattice(21, 21, 2, 10), lattice(40, 40, 2, 10), strip()};
    return cases[which];
}
const char *const NAMES[] = {"lattice100", "lattice441", "lattice1600", "strip6400x25", "hdr51"};

void BM_HostileRead(benchmark::State &state) {
    const int which = int(state.range(0));
    state.SetLabel(NAMES[which]);
    static const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n";
    for (auto _ : state) {
        char *json = nullptr;
        int rc;
        if (which == 4) {
            rc = qr_read(reinterpret_cast<const unsigned char *>(hdr.data()), int(hdr.size()), nullptr, &json,
                         nullptr, 0);
        } else {
            const grey &g = input(which);
            rc = qr_read_pixels(g.px.data(), g.w, g.h, g.w, 1, nullptr, &json, nullptr, 0);
        }
        benchmark::DoNotOptimize(rc);
        qr_free_buffer(json);
    }
}
BENCHMARK(BM_HostileRead)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_HostileZxing(benchmark::State &state) {
    const grey &g = input(0);
    state.SetLabel(NAMES[0]);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    for (auto _ : state) {
        auto r = ZXing::ReadBarcodes(ZXing::ImageView(g.px.data(), g.w, g.h, ZXing::ImageFormat::Lum), hints);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HostileZxing)->Unit(benchmark::kMillisecond);

}  // namespace
