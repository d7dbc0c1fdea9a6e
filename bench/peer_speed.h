// The decode speed comparison shared by the sample runners: the peer
// (zxing-cpp restricted to QR codes, on the same grey image our passes
// start from) and the timing (the best of several runs of each, taken in
// turns, which one goes first alternating, so a ratio leaves out cache
// warm-up and most of the machine's noise).
#pragma once

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "qrcode_decode_image.h"

namespace vqr_bench {

inline double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// zxing-cpp's defaults, QR codes only; how many it read.
inline size_t zxing_qr_only(const unsigned char *rgba, int w, int h) {
    try {
        std::vector<unsigned char> grey(size_t(w) * size_t(h));
        qr_gray_from_rgba(rgba, grey.size(), grey.data());
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        return ZXing::ReadBarcodes(ZXing::ImageView(grey.data(), w, h, ZXing::ImageFormat::Lum), hints).size();
    } catch (...) {
        return 0;
    }
}

inline void best_in_turns(int rounds, const std::function<void()> &a, const std::function<void()> &b,
                          double *best_a, double *best_b) {
    *best_a = *best_b = 1e300;
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool first = (k == 0) == (i % 2 == 0);
            const double t0 = now_ms();
            (first ? a : b)();
            double &best = first ? *best_a : *best_b;
            best = std::min(best, now_ms() - t0);
        }
    }
}

}  // namespace vqr_bench
