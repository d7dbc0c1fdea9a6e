// Raster encode benchmarks: the whole qr_encode_to_memory, split into render
// (canvas, background, modules, finders, logo) and PNG encoding, with
// stb_image_write's in-memory writer on the same canvas as the reference.
//
//   vqr_bench --benchmark_filter='Encode|Render|Png|Stb'
//
// Cases: default (38-byte URL, ECC M, module 10, margin 4: 370 x 370), gradient
// (rounded dots, linear gradient, coloured background), logo (gradient plus a
// logo at ratio 0.3), v40 (version 40, module 4, default style).
// BM_RenderDirect draws the same canvases with one sampler call per pixel
// (the uncached driver), for the before/after of the coverage tables.
// BM_PngTuning/<case>/<mode>/<rows>/<deflater>/<level> is the sweep that
// chose QR_PNG_TUNING; its bytes counter is the file size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "qrcode_internal.h"
#include "qrcode_png.h"

// Defined by the implementation above but missing from the header's declarations.
extern "C" unsigned char *stbi_write_png_to_mem(const unsigned char *pixels, int stride_bytes,
                                                int x, int y, int n, int *out_len);

namespace {

constexpr char URL[] = "https://example.com/products/item?id=4";
static_assert(sizeof URL - 1 == 38, "the reference case is a 38-byte URL");

enum Case { DEFAULT = 0, GRADIENT = 1, LOGO = 2, V40 = 3 };
const char *const CASE_NAMES[] = {"default", "gradient", "logo", "v40"};

const std::string &logo_path() {
    // A 96 x 96 emblem as logos usually are: a blue disc with an
    // anti-aliased rim and a white square inside, transparent around it.
    static const std::string path = [] {
        const int n = 96;
        std::vector<unsigned char> px(size_t(n) * n * 4);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                unsigned char *p = &px[(size_t(y) * n + x) * 4];
                const float dx = float(x) + 0.5f - n / 2.0f, dy = float(y) + 0.5f - n / 2.0f;
                float cover = 46.0f - std::sqrt(dx * dx + dy * dy) + 0.5f;
                cover = cover < 0.0f ? 0.0f : (cover > 1.0f ? 1.0f : cover);
                const bool inner = std::fabs(dx) < 20.0f && std::fabs(dy) < 20.0f;
                p[0] = inner ? 255 : 30;
                p[1] = inner ? 255 : 90;
                p[2] = inner ? 255 : 200;
                p[3] = (unsigned char)(cover * 255.0f + 0.5f);
            }
        qr_canvas c = {n, n, px.data()};
        unsigned char *png = nullptr;
        int len = 0;
        std::string out = std::string(P_tmpdir) + "/vqr_bench_logo.png";
        if (qr_png_write_mem(&c, &png, &len) == 0) {
            if (std::FILE *f = std::fopen(out.c_str(), "wb")) {
                std::fwrite(png, 1, size_t(len), f);
                std::fclose(f);
            }
            std::free(png);
        }
        return out;
    }();
    return path;
}

const std::string &v40_text() {
    // Lower-case letters go in byte mode; 2300 of them need version 40 at M.
    static const std::string text(2300, 'q');
    return text;
}

struct CaseParams {
    const char *text;
    int module_size;
};

CaseParams apply_case(int c) {
    qr_init();
    if (c == GRADIENT || c == LOGO) {
        qr_set_dot_style(QR_DOT_ROUNDED);
        qr_set_dot_gradient(0, 20, 40, 160, 200, 30, 90, 45.0f);
        qr_set_corner_square_gradient(0, 20, 40, 160, 200, 30, 90, 45.0f);
        qr_set_corner_dot_color(20, 40, 160);
        qr_set_background_color(250, 244, 228, 255);
    }
    if (c == LOGO) qr_set_logo(logo_path().c_str(), 0.3f, 4);
    if (c == V40) return {v40_text().c_str(), 4};
    return {URL, 10};
}

// The canvas that qr_encode_to_memory would encode, drawn the same way.
struct Rendered {
    unsigned char modules[QR_MATRIX_BYTES];
    int n = 0;
    int quiet_px = 0;
    int side = 0;
    int m = 0;
};

bool prepare(int c, Rendered *r) {
    const CaseParams p = apply_case(c);
    if (qr_encode_matrix(p.text, 1, r->modules, &r->n) != 1) return false;
    r->m = p.module_size;
    r->quiet_px = 4 * p.module_size;
    r->side = r->n * r->m + 2 * r->quiet_px;
    return true;
}

bool render(const Rendered &r, qr_canvas *canvas, bool direct) {
    if (qr_canvas_init(canvas, r.side, r.side) != 0) return false;
    qr_render_background(canvas, g_style);
    qr_err err;
    const int rc = direct ? qr_render_styled_direct(canvas, g_style, r.modules, r.n, r.quiet_px, err)
                          : qr_render_styled(canvas, g_style, r.modules, r.n, r.quiet_px, err);
    if (rc != 0) return false;
    if (g_style.logo_path[0] != 0 && qr_logo_composite(canvas, &g_style, r.n * r.m, err) != 0)
        return false;
    return true;
}

void BM_Encode(benchmark::State &state) {
    const CaseParams p = apply_case(int(state.range(0)));
    state.SetLabel(CASE_NAMES[state.range(0)]);
    int len = 0;
    for (auto _ : state) {
        unsigned char *png = qr_encode_to_memory(p.text, 1, p.module_size, 4, &len);
        if (png == nullptr) {
            state.SkipWithError(qr_last_error());
            break;
        }
        benchmark::DoNotOptimize(png);
        qr_free_buffer(png);
    }
    state.counters["bytes"] = len;
}

void render_bench(benchmark::State &state, bool direct) {
    static Rendered r;
    state.SetLabel(CASE_NAMES[state.range(0)]);
    if (!prepare(int(state.range(0)), &r)) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        qr_canvas canvas = {0, 0, nullptr};
        if (!render(r, &canvas, direct)) {
            state.SkipWithError(qr_last_error());
            qr_canvas_free(&canvas);
            break;
        }
        benchmark::DoNotOptimize(canvas.pixels);
        qr_canvas_free(&canvas);
    }
}

void BM_Render(benchmark::State &state) { render_bench(state, false); }
void BM_RenderDirect(benchmark::State &state) { render_bench(state, true); }

// Runs `encode` on the case's canvas; bytes is the PNG size.
template <class F>
void png_bench(benchmark::State &state, F encode) {
    static Rendered r;
    state.SetLabel(CASE_NAMES[state.range(0)]);
    qr_canvas canvas = {0, 0, nullptr};
    if (!prepare(int(state.range(0)), &r) || !render(r, &canvas, false)) {
        state.SkipWithError("render failed");
        qr_canvas_free(&canvas);
        return;
    }
    int len = 0;
    for (auto _ : state) {
        unsigned char *png = encode(canvas, &len);
        if (png == nullptr) {
            state.SkipWithError("PNG encoding failed");
            break;
        }
        benchmark::DoNotOptimize(png);
        std::free(png);
    }
    state.counters["bytes"] = len;
    qr_canvas_free(&canvas);
}

void BM_Png(benchmark::State &state) {
    png_bench(state, [](const qr_canvas &c, int *len) -> unsigned char * {
        unsigned char *png = nullptr;
        return qr_png_write_mem(&c, &png, len) == 0 ? png : nullptr;
    });
}

void BM_Stb(benchmark::State &state) {
    png_bench(state, [](const qr_canvas &c, int *len) {
        return stbi_write_png_to_mem(c.pixels, c.width * 4, c.width, c.height, 4, len);
    });
}

// One qr_png_tuning on the case's canvas: mode, rows (+ 4: repeated rows
// copied rather than "up" zeros), deflater, level.
void BM_PngTuning(benchmark::State &state) {
    const int mode = int(state.range(1));
    const qr_png_tuning t = {int(state.range(2)) & 3, state.range(2) >= 4, int(state.range(3)),
                             int(state.range(4))};
    png_bench(state, [mode, t](const qr_canvas &c, int *len) -> unsigned char * {
        qr_malloc_ptr<unsigned char> png;
        size_t n = 0;
        qr_err err;
        if (qr_png_encode_with(&c, mode, t, &png, &n, err) != 0) return nullptr;
        *len = int(n);
        return png.release();
    });
}

// The compact form with its chosen settings.
void BM_PngAuto(benchmark::State &state) {
    png_bench(state, [](const qr_canvas &c, int *len) -> unsigned char * {
        qr_malloc_ptr<unsigned char> png;
        size_t n = 0;
        qr_err err;
        if (qr_png_encode(&c, QR_PNG_AUTO, &png, &n, err) != 0) return nullptr;
        *len = int(n);
        return png.release();
    });
}

void all_cases(benchmark::internal::Benchmark *b) {
    for (int c = DEFAULT; c <= V40; c++) b->Arg(c);
}

void tuning_sweep(benchmark::internal::Benchmark *b) {
    b->ArgNames({"case", "mode", "rows", "deflater", "level"});
    for (int c = DEFAULT; c <= V40; c++)
        for (int mode : {QR_PNG_RGBA, QR_PNG_AUTO})
            for (int rows : {0, 1, 2, 4}) {
                for (int level : {0, 1, 2, 3}) b->Args({c, mode, rows, QR_PNG_DEFLATE_ISAL, level});
                for (int level : {1, 3, 6, 9}) b->Args({c, mode, rows, QR_PNG_DEFLATE_ZLIB, level});
                for (int level : {0, 4, 16, 64}) b->Args({c, mode, rows, QR_PNG_DEFLATE_OWN, level});
            }
}

}  // namespace

BENCHMARK(BM_Encode)->Apply(all_cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render)->Apply(all_cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderDirect)->Apply(all_cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Png)->Apply(all_cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stb)->Apply(all_cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngAuto)->Apply(all_cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngTuning)->Apply(tuning_sweep)->Unit(benchmark::kMicrosecond);
