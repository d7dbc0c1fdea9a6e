// SVG document benchmarks: qr_encode_to_svg_string for the 38-byte URL at
// ECC M, module 10, margin 4, with the document size as a counter.
//
//   vqr_bench --benchmark_filter=Svg
//
// Cases: default style; gradient (rounded dots and rings in a linear gradient,
// solid centres, coloured background: the same style as the raster gradient
// case), which adds the clip and rectangle of each gradient part.
#include <benchmark/benchmark.h>

#include <cstring>

#include "qrcode_internal.h"

namespace {

constexpr char SVG_URL[] = "https://example.com/products/item?id=4";
static_assert(sizeof SVG_URL - 1 == 38, "the reference case is a 38-byte URL");

void svg_style(int gradient) {
    qr_init();
    if (!gradient) return;
    qr_set_dot_style(QR_DOT_ROUNDED);
    qr_set_dot_gradient(0, 20, 40, 160, 200, 30, 90, 45.0f);
    qr_set_corner_square_gradient(0, 20, 40, 160, 200, 30, 90, 45.0f);
    qr_set_corner_dot_color(20, 40, 160);
    qr_set_background_color(250, 244, 228, 255);
}

void BM_SvgString(benchmark::State &state) {
    svg_style(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const char *doc = qr_encode_to_svg_string(SVG_URL, 1, 10, 4);
        if (doc == nullptr) {
            state.SkipWithError(qr_last_error());
            break;
        }
        benchmark::DoNotOptimize(doc);
        bytes = g_svg_len;
    }
    state.counters["bytes"] = double(bytes);
    state.SetLabel(state.range(0) ? "gradient" : "default");
    qr_init();
}
BENCHMARK(BM_SvgString)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
