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
#include "qrcode_svg_compact.h"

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

// The compact writer alone, on a matrix made once: the part that
// scripts/bench-svg.py sets against segno's SVG writer. Args: text (0 the
// 38-byte URL, 1 a 16-byte text, 2 a 200-byte text), dot style.
const char *const COMPACT_TEXTS[] = {
    SVG_URL, "HELLO WORLD 2024",
    "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy dog. "
    "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy dog. "
    "01234567890123456789"};

void BM_SvgCompact(benchmark::State &state) {
    qr_init();
    qr_set_dot_style(int(state.range(1)));
    unsigned char modules[QR_MATRIX_BYTES];
    int n = 0;
    if (qr_encode_matrix(COMPACT_TEXTS[state.range(0)], 1, modules, &n) != 1) {
        state.SkipWithError(qr_last_error());
        return;
    }
    const qr_style style = g_style;
    std::string doc;
    for (auto _ : state) {
        qr_err err;
        if (qr_svg_compact(style, modules, n, 10, 4, doc, err) != 1) {
            state.SkipWithError(err.msg.c_str());
            break;
        }
        benchmark::DoNotOptimize(doc.data());
    }
    state.counters["bytes"] = double(doc.size());
    qr_init();
}
BENCHMARK(BM_SvgCompact)
    ->ArgsProduct({{0, 1, 2}, {QR_DOT_SQUARE, QR_DOT_ROUNDED, QR_DOT_CIRCLE}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
