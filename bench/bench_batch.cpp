// JSON batch benchmark: qr_encode_batch over 1000 items of typical URLs (30 to
// 60 bytes, each with its own file name), ECC M, module size 4, quiet zone 4,
// default style, written to a fresh directory under the system temp dir.
// items_per_second is the figure to compare. BM_BatchParseOnly is the same
// input behind a first item with an empty text: the whole document is parsed,
// then the batch stops before writing anything, so the JSON side shows alone.
//
//   vqr_bench --benchmark_filter=Batch
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qrcode_internal.h"

namespace {

constexpr int ITEMS = 1000;

std::string url_items() {
    std::string json = "[";
    for (int i = 0; i < ITEMS; i++) {
        if (i) json += ",";
        const std::string n = std::to_string(i);
        const std::string text =
            "https://example.com/products/item?id=" + n + (i % 2 ? "&ref=newsletter-spring" : "");
        json += "{\"text\":\"" + text + "\",\"filename\":\"item-" + n + "\"}";
    }
    return json + "]";
}

struct ScratchDir {
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vqr-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

void BM_Batch1000Urls(benchmark::State &state) {
    qr_init();
    const std::string json = url_items();
    ScratchDir dir;
    if (dir.path.empty()) {
        state.SkipWithError("cannot create a temp directory");
        return;
    }
    for (auto _ : state) {
        if (qr_encode_batch(json.c_str(), dir.path.c_str(), 1, 4, 4) != ITEMS) {
            state.SkipWithError(qr_last_error());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * ITEMS);
}
BENCHMARK(BM_Batch1000Urls)->Unit(benchmark::kMillisecond);

void BM_BatchParseOnly(benchmark::State &state) {
    qr_init();
    std::string json = url_items();
    json.insert(1, "{\"text\":\"\"},");
    ScratchDir dir;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qr_encode_batch(json.c_str(), dir.path.c_str(), 1, 4, 4));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(json.size()));
}
BENCHMARK(BM_BatchParseOnly);

}  // namespace
