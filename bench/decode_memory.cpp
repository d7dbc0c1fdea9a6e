// Peak memory and time of decoding one large image through qr_read_pixels:
// a clean code drawn over the whole of a side x side RGBA canvas (default
// 8192, the largest accepted), or the same canvas blank. The peak is the
// process's resident high-water mark after the call less the one before it
// (the RGBA input already written), against the grey image's size; the
// decoder's target is 2.5 x the grey image on top of the RGBA input.
//
//   vqr_decode_memory [clean|blank] [side]
//
// Each case needs its own process (the high-water mark only rises):
// bench/decode-memory.sh runs both.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "veltrana_qrcode.h"

namespace {

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string kind = argc > 1 ? argv[1] : "clean";
    const int side = argc > 2 ? std::atoi(argv[2]) : 8192;
    if ((kind != "clean" && kind != "blank") || side < 64 || side > 8192) {
        std::fprintf(stderr, "usage: %s [clean|blank] [side 64..8192]\n", argv[0]);
        return 2;
    }
    const char *text = "https://example.com/a-clean-code-over-the-whole-canvas";
    std::vector<unsigned char> rgba(size_t(side) * side * 4, 255);
    if (kind == "clean") {
        std::vector<unsigned char> m(QR_MATRIX_BYTES);
        int size = 0;
        if (qr_encode_matrix(text, 1, m.data(), &size) != 1) return 1;
        const int module = side / (size + 8), off = (side - module * size) / 2;
        for (int y = 0; y < size * module; ++y) {
            unsigned char *row = rgba.data() + (size_t(off + y) * side + off) * 4;
            for (int x = 0; x < size * module; ++x) {
                if (m[size_t(y / module) * size + x / module]) std::memset(row + size_t(x) * 4, 0, 3);
            }
        }
    }
    const long before = peak_kib();
    const auto t0 = std::chrono::steady_clock::now();
    char *json = nullptr;
    char err[256] = "";
    const int n = qr_read_pixels(rgba.data(), side, side, side * 4, 4, nullptr, &json, err, sizeof err);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const long after = peak_kib();
    const bool ok = kind == "blank" ? n == 0 : n == 1 && json && std::strstr(json, "a-clean-code") != nullptr;
    qr_free_buffer(json);
    const double grey_mib = double(side) * side / 1048576.0;
    const double extra_mib = double(after - before) / 1024.0;
    std::printf("%s %d x %d: %s in %.0f ms; RGBA input %.0f MiB, grey %.0f MiB; peak above the input %.0f MiB "
                "= %.2f x grey (target 2.5)\n",
                kind.c_str(), side, side, ok ? "read as expected" : "WRONG RESULT", ms, grey_mib * 4, grey_mib,
                extra_mib, extra_mib / grey_mib);
    return ok ? 0 : 1;
}
