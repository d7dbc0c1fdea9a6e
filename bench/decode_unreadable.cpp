// Our decoder against zxing-cpp 1.4 on images neither can read: the cost of
// every fallback pass, which the first pass alone does not show. The
// images are made from the sample folders given (every .png/.jpg/.gif in
// them), three kinds from each:
//   blur   the image blurred far past a module (Gaussian-like, sigma 3 % of
//          its larger side);
//   tiles  its 8 x 8 tiles shuffled: finder-like pieces everywhere, no code;
//   big    every fourth image enlarged to 2400 px on its larger side and
//          blurred (sigma 2 % of it): the size of a phone photo.
// Variants that either reader reads are left out. For each kind and in
// total it prints the median and the largest time ratio (ours / zxing-cpp,
// best of 5 runs in turns on the same RGBA), and the slowest variant by our
// time with its ratio.
//
//   vqr_decode_unreadable DIR...
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "peer_speed.h"
#include "qrcode_decode_image.h"
#include "qrcode_internal.h"
#include "qrcode_upscale.h"

namespace fs = std::filesystem;
using vqr_bench::best_in_turns;
using vqr_bench::zxing_qr_only;

namespace {

struct grey {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
};

// One box filter of radius r along rows, then along columns (edges repeat).
void box_pass(grey &g, int r) {
    std::vector<unsigned char> tmp(g.px.size());
    const int n = 2 * r + 1;
    for (int y = 0; y < g.h; ++y) {
        const unsigned char *row = g.px.data() + size_t(y) * g.w;
        int sum = 0;
        for (int k = -r; k <= r; ++k) sum += row[std::clamp(k, 0, g.w - 1)];
        for (int x = 0; x < g.w; ++x) {
            tmp[size_t(y) * g.w + x] = uint8_t(sum / n);
            sum += row[std::min(x + r + 1, g.w - 1)] - row[std::max(x - r, 0)];
        }
    }
    for (int x = 0; x < g.w; ++x) {
        int sum = 0;
        for (int k = -r; k <= r; ++k) sum += tmp[size_t(std::clamp(k, 0, g.h - 1)) * g.w + x];
        for (int y = 0; y < g.h; ++y) {
            g.px[size_t(y) * g.w + x] = uint8_t(sum / n);
            sum += tmp[size_t(std::min(y + r + 1, g.h - 1)) * g.w + x] - tmp[size_t(std::max(y - r, 0)) * g.w + x];
        }
    }
}

// Three box passes of radius about sigma: close enough to a Gaussian blur.
grey blurred(grey g, double sigma) {
    const int r = std::max(1, int(std::lround(sigma)));
    for (int k = 0; k < 3; ++k) box_pass(g, r);
    return g;
}

grey tiles_shuffled(const grey &g, std::mt19937 &rng) {
    grey out = g;
    const int tw = std::max(8, g.w / 8), th = std::max(8, g.h / 8);
    std::vector<std::pair<int, int>> cells;
    for (int y = 0; y + th <= g.h; y += th)
        for (int x = 0; x + tw <= g.w; x += tw) cells.emplace_back(x, y);
    std::vector<std::pair<int, int>> from = cells;
    std::shuffle(from.begin(), from.end(), rng);
    for (size_t i = 0; i < cells.size(); ++i)
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                out.px[size_t(cells[i].second + y) * g.w + cells[i].first + x] =
                    g.px[size_t(from[i].second + y) * g.w + from[i].first + x];
    return out;
}

std::vector<unsigned char> rgba_of(const grey &g) {
    std::vector<unsigned char> rgba(g.px.size() * 4, 255);
    for (size_t i = 0; i < g.px.size(); ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = g.px[i];
    return rgba;
}

struct sample {
    std::string name;
    double ours_ms, zxing_ms;
    double ratio() const { return ours_ms / std::max(zxing_ms, 1e-3); }
};

void report(const char *kind, std::vector<sample> v) {
    if (v.empty()) return;
    std::vector<double> r;
    for (const sample &s : v) r.push_back(s.ratio());
    std::sort(r.begin(), r.end());
    const auto slow = std::max_element(v.begin(), v.end(), [](const sample &a, const sample &b) { return a.ours_ms < b.ours_ms; });
    std::printf("%-6s %3zu unreadable: ratio median %.2fx, largest %.2fx; slowest %s %.1f ms / %.1f ms = %.2fx\n", kind,
                v.size(), r[r.size() / 2], r.back(), slow->name.c_str(), slow->ours_ms, slow->zxing_ms, slow->ratio());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> images;
    for (int i = 1; i < argc; ++i) {
        for (const auto &e : fs::directory_iterator(argv[i])) {
            const std::string ext = e.path().extension().string();
            if (ext == ".png" || ext == ".jpg" || ext == ".gif") images.push_back(e.path());
        }
    }
    std::sort(images.begin(), images.end());
    std::mt19937 rng(3);
    std::vector<sample> kinds[3];
    const char *const KIND_NAMES[3] = {"blur", "tiles", "big"};
    for (size_t i = 0; i < images.size(); ++i) {
        int w = 0, h = 0, ch = 0;
        unsigned char *px = stbi_load(images[i].c_str(), &w, &h, &ch, 1);
        if (!px) continue;
        grey g{std::vector<unsigned char>(px, px + size_t(w) * h), w, h};
        stbi_image_free(px);
        std::vector<std::pair<int, grey>> variants;
        variants.emplace_back(0, blurred(g, 0.03 * std::max(w, h)));
        variants.emplace_back(1, tiles_shuffled(g, rng));
        const double grow = 2400.0 / std::max(w, h);
        if (i % 4 == 0 && grow > 1.5) {
            qr_grey_image up = qr_upscale(g.px.data(), w, h, float(grow), qr_resample::bilinear);
            if (!up.px.empty()) variants.emplace_back(2, blurred(grey{std::move(up.px), up.w, up.h}, 0.02 * 2400));
        }
        for (auto &[kind, v] : variants) {
            const std::vector<unsigned char> rgba = rgba_of(v);
            if (qr_decode_run_rgba(rgba.data(), v.w, v.h) == 1 || zxing_qr_only(rgba.data(), v.w, v.h) > 0) continue;
            sample s{std::string(KIND_NAMES[kind]) + ":" + images[i].parent_path().filename().string() + "/" +
                         images[i].filename().string(),
                     1e300, 1e300};
            best_in_turns(5, [&] { qr_decode_run_rgba(rgba.data(), v.w, v.h); },
                          [&] { zxing_qr_only(rgba.data(), v.w, v.h); }, &s.ours_ms, &s.zxing_ms);
            kinds[kind].push_back(s);
        }
    }
    std::vector<sample> every;
    for (int k = 0; k < 3; ++k) {
        report(KIND_NAMES[k], kinds[k]);
        every.insert(every.end(), kinds[k].begin(), kinds[k].end());
    }
    report("all", every);
    return 0;
}
