// Decode benchmarks: our decoder against zxing-cpp called directly on the
// same pixels, so that the ratio shows what our passes and conversions cost.
//
//   vqr_bench --benchmark_filter=Decode
//
// Cases: default (the 370 x 370 default-style PNG, read by the first pass),
// neon (the neon preset at module 10, light on dark: read by a later pass;
// zxing-cpp alone does not read it), photo (qrcode-2/6.png of the sample
// folder, 635 x 565, read by the first pass) and photo_unread
// (qrcode-2/#1132.png, 780 x 781, which zxing-cpp does not read and our
// perspective grid, after every earlier pass, does).
// The photos come from VQR_DECODE_SAMPLES (a CMake cache path); the cases
// are skipped when it is missing.
//
// BM_DecodeMemory/<case>: qr_decode_from_memory on the encoded bytes.
// BM_DecodeRgba/<case>:   qr_decode_run_rgba on the decoded pixels.
// BM_ZxingDirect/<case>:  ZXing::ReadBarcodes on the same RGBA pixels, QR
//                         only, try-harder (what our first pass asks for).
// BM_ZxingMemory/<case>:  stb_image decode plus BM_ZxingDirect, the match
//                         for BM_DecodeMemory.
#include <benchmark/benchmark.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <stb/stb_image.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qrcode_internal.h"

#ifndef VQR_DECODE_SAMPLES
#define VQR_DECODE_SAMPLES ""
#endif

namespace {

enum Case { DEFAULT = 0, NEON = 1, PHOTO = 2, PHOTO_UNREAD = 3 };
const char *const CASE_NAMES[] = {"default", "neon", "photo", "photo_unread"};

struct input {
    std::string bytes;  // encoded image
    std::vector<unsigned char> rgba;
    int width = 0, height = 0;
};

std::string png_of_style(const char *preset) {
    qr_init();
    if (preset) qr_apply_preset(preset);
    int len = 0;
    unsigned char *png =
        qr_encode_to_memory("https://example.com/products/item?id=4", 1, 10, 4, &len);
    std::string out;
    if (png) out.assign(reinterpret_cast<char *>(png), size_t(len));
    qr_free_buffer(png);
    qr_init();
    return out;
}

std::string read_sample(const char *name) {
    std::ifstream in(std::string(VQR_DECODE_SAMPLES) + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const input &get(int c) {
    static input cases[4];
    static bool ready = false;
    if (!ready) {
        ready = true;
        cases[DEFAULT].bytes = png_of_style(nullptr);
        cases[NEON].bytes = png_of_style("neon");
        cases[PHOTO].bytes = read_sample("qrcode-2/6.png");
        cases[PHOTO_UNREAD].bytes = read_sample("qrcode-2/#1132.png");
        for (input &in : cases) {
            int ch = 0;
            unsigned char *px = stbi_load_from_memory(
                reinterpret_cast<const unsigned char *>(in.bytes.data()), int(in.bytes.size()),
                &in.width, &in.height, &ch, 4);
            if (!px) continue;
            in.rgba.assign(px, px + size_t(in.width) * in.height * 4);
            stbi_image_free(px);
        }
    }
    return cases[c];
}

bool usable(benchmark::State &state, const input &in) {
    if (in.rgba.empty()) {
        state.SkipWithError("input missing (set VQR_DECODE_SAMPLES to the sample folder)");
        return false;
    }
    state.SetLabel(std::string(CASE_NAMES[state.range(0)]) + " " + std::to_string(in.width) + "x" +
                   std::to_string(in.height));
    return true;
}

bool zxing_read(const unsigned char *rgba, int w, int h) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    for (const auto &r : ZXing::ReadBarcodes(ZXing::ImageView(rgba, w, h, ZXing::ImageFormat::RGBX), hints)) {
        if (r.isValid() && !r.bytes().empty()) return true;
    }
    return false;
}

void BM_DecodeMemory(benchmark::State &state) {
    const input &in = get(int(state.range(0)));
    if (!usable(state, in)) return;
    int read = 0;
    for (auto _ : state) {
        const char *res = qr_decode_from_memory(reinterpret_cast<const unsigned char *>(in.bytes.data()),
                                                int(in.bytes.size()));
        read = res[0] != 0;
        benchmark::DoNotOptimize(res);
    }
    state.counters["read"] = read;
    state.counters["pass"] = qr_decode_last_pass();
}

void BM_DecodeRgba(benchmark::State &state) {
    const input &in = get(int(state.range(0)));
    if (!usable(state, in)) return;
    int rc = 0;
    for (auto _ : state) {
        rc = qr_decode_run_rgba(in.rgba.data(), in.width, in.height);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["read"] = rc == 1;
    state.counters["pass"] = qr_decode_last_pass();
}

void BM_ZxingDirect(benchmark::State &state) {
    const input &in = get(int(state.range(0)));
    if (!usable(state, in)) return;
    bool read = false;
    for (auto _ : state) {
        read = zxing_read(in.rgba.data(), in.width, in.height);
        benchmark::DoNotOptimize(read);
    }
    state.counters["read"] = read;
}

void BM_ZxingMemory(benchmark::State &state) {
    const input &in = get(int(state.range(0)));
    if (!usable(state, in)) return;
    bool read = false;
    for (auto _ : state) {
        int w = 0, h = 0, ch = 0;
        unsigned char *px = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(in.bytes.data()),
                                                  int(in.bytes.size()), &w, &h, &ch, 4);
        read = px && zxing_read(px, w, h);
        stbi_image_free(px);
        benchmark::DoNotOptimize(read);
    }
    state.counters["read"] = read;
}

void cases(benchmark::internal::Benchmark *b) {
    for (int c = 0; c < 4; ++c) b->Arg(c);
    b->ArgName("case")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_DecodeMemory)->Apply(cases);
BENCHMARK(BM_ZxingMemory)->Apply(cases);
BENCHMARK(BM_DecodeRgba)->Apply(cases);
BENCHMARK(BM_ZxingDirect)->Apply(cases);
