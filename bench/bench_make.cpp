// qr_make throughput from 1, 2, 4, 8 and all cores' threads in one process,
// and one thread of qr_make against qr_encode_to_memory on the same case
// (38-byte URL, ECC M, module 10, margin 4, default style, RGBA PNG).
//
//   vqr_bench --benchmark_filter='Make|EncodeToMemory'
//
// items_per_second of BM_MakeThreads/threads:N over that of threads:1 is the
// scaling; the lock-free path must scale with the cores.
#include <benchmark/benchmark.h>

#include <thread>

#include "veltrana_qrcode.h"

namespace {

constexpr char URL[] = "https://example.com/products/item?id=4";
constexpr char OPTIONS[] = R"({"png":"rgba"})";

void BM_MakeThreads(benchmark::State &state) {
    for (auto _ : state) {
        unsigned char *out = nullptr;
        int len = 0;
        if (qr_make(URL, OPTIONS, &out, &len, nullptr, 0) != 1) {
            state.SkipWithError("qr_make failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        qr_free_buffer(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MakeSingle(benchmark::State &state) {
    for (auto _ : state) {
        unsigned char *out = nullptr;
        int len = 0;
        qr_make(URL, OPTIONS, &out, &len, nullptr, 0);
        benchmark::DoNotOptimize(out);
        qr_free_buffer(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeToMemorySingle(benchmark::State &state) {
    qr_init();
    for (auto _ : state) {
        int len = 0;
        unsigned char *out = qr_encode_to_memory(URL, 1, 10, 4, &len);
        benchmark::DoNotOptimize(out);
        qr_free_buffer(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// The cost of "verify": "read" on the default 370 px encode (one decode of
// the raster) next to BM_MakeSingle, and "robust" (four more).
void BM_MakeVerify(benchmark::State &state) {
    const char *opts = state.range(0) == 1 ? R"({"png":"rgba","verify":"read"})"
                                           : R"({"png":"rgba","verify":"robust"})";
    for (auto _ : state) {
        unsigned char *out = nullptr;
        int len = 0;
        qr_make(URL, opts, &out, &len, nullptr, 0);
        benchmark::DoNotOptimize(out);
        qr_free_buffer(out);
    }
    state.SetItemsProcessed(state.iterations());
}

int all_cores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

}  // namespace

BENCHMARK(BM_MakeSingle);
BENCHMARK(BM_EncodeToMemorySingle);
BENCHMARK(BM_MakeVerify)->Arg(1)->Arg(2);
BENCHMARK(BM_MakeThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->Threads(all_cores())->UseRealTime();
