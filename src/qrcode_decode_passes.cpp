// The detector passes over one grey image, in the order that reads most
// images soonest: zxing-cpp on the grey image, our three-centre fallback on
// its finder patterns, the same two on the inverted image, the quarter-cell
// fallback on both, then the detector on other views (fixed threshold, half
// size, doubled pixels).
//
// Work is bounded before any pass: our locator counts the finder-like
// patterns of a view first, and a view that holds more than the detector's
// finder-set search can afford is read by our triple search alone, which
// has a fixed budget of sampled grids.
#include "qrcode_decode_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "qrcode_decode_grid.h"
#include "qrcode_decode_locator.h"
#include "qrcode_decode_micro.h"
#include "qrcode_decode_restore.h"
#include "qrcode_decode_zxing.h"
#include "qrcode_grid_perspective.h"
#include "qrcode_model1.h"
#include "qrcode_upscale.h"

namespace {

// Largest image that the doubling pass makes (pixels after doubling): the
// codes it reads come from small images (a tight crop, a small print), and
// above this the doubled view costs four detector passes for little.
constexpr size_t MAX_DOUBLED_PIXELS = size_t(1024) * 1024;
// Largest image that the restored views (and their doubling) are made of.
constexpr size_t MAX_RESTORED_PIXELS = size_t(1024) * 1024;

// The restored views' measures (qrcode_decode_restore.h): grain of about
// sigma 30 and more, and finder rings at under 0.6 of the image's contrast
// (sharp prints measure 0.85 and more, a blur of half a module about 0.45).
constexpr int GRAINY_LEVEL = 50;
// Grain of about sigma 18 and more: enough to break finder patterns up, so
// that a half or doubled view can find them where the image shows none.
constexpr int NOISY_LEVEL = 30;
// zxing-cpp's fixed binarizer: dark at or below 127; the fixed pass runs
// when the screen under that rule sees at least one finder's worth.
constexpr int FIXED_THRESHOLD = 127;
constexpr float FIXED_MIN_FINDERS = 1.0f;
// The inverted view's detector runs when its screen estimate reaches this
// (every light-on-dark code read measures 3.6 and more).
constexpr float INVERTED_MIN_FINDERS = 1.5f;
constexpr float BLURRED_SHARPNESS = 0.6f;
constexpr int SHARPEN_GAIN = 4;

// The enlargements tried last, each only while its result stays this small:
// modules about a pixel wide come from small images (or small crops), and a
// larger enlargement costs more detector time than it is likely to repay.
struct upscale_step {
    float factor;
    qr_resample kernel;
    size_t max_pixels;  // after scaling
};
// A finder's 3 x 3 middle below this many pixels: modules under about
// 2.2 pixels, small enough for an enlargement to help.
constexpr int UPSCALE_MAX_INNER = 40;
// Without finder patterns to measure: at least this share of neighbouring
// pixels across the dark-light band (codes of 1.2 pixels a module measure
// 0.14 and more, blurred photos 0).
constexpr float UPSCALE_MIN_FINE = 0.08f;
constexpr upscale_step UPSCALE_STEPS[] = {
    {1.5f, qr_resample::bilinear, size_t(1500) * 1000},
    {2.0f, qr_resample::bicubic, size_t(1000) * 1000},
    {3.0f, qr_resample::bicubic, size_t(1000) * 1000},
};

// Above this many pixels our locator reads a 2 x 2 box-filtered half of
// the image: the symbols such images hold have modules of several pixels,
// a full-size locate of each view would cost more than the detector pass
// itself, and its label plane (two bytes a pixel) twice the grey image.
constexpr size_t LOCATE_HALF_ABOVE = size_t(2048) * 2048;

// The image box-filtered to half its width and height (2 x 2 means).
std::vector<unsigned char> half_of(const unsigned char *g, int w, int h) {
    const int hw = w / 2, hh = h / 2;
    std::vector<unsigned char> half(size_t(hw) * size_t(hh));
    for (int y = 0; y < hh; ++y) {
        const unsigned char *r0 = g + size_t(2 * y) * w, *r1 = r0 + w;
        unsigned char *dst = half.data() + size_t(y) * hw;
        for (int x = 0; x < hw; ++x)
            dst[x] = uint8_t((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
    }
    return half;
}

// The image with every pixel doubled both ways.
std::vector<unsigned char> doubled_of(const unsigned char *g, int w, int h) {
    const int dw = 2 * w;
    std::vector<unsigned char> twice(size_t(dw) * size_t(2 * h));
    for (int y = 0; y < h; ++y) {
        const unsigned char *src = g + size_t(y) * w;
        unsigned char *d0 = twice.data() + size_t(2 * y) * dw;
        for (int x = 0; x < w; ++x) d0[2 * x] = d0[2 * x + 1] = src[x];
        std::memcpy(d0 + dw, d0, size_t(dw));
    }
    return twice;
}

struct quad_geometry {
    float cx, cy, side;
};

quad_geometry geometry_of(const qr_decoded &d) {
    quad_geometry q{0, 0, 0};
    for (const auto &c : d.corners) {
        q.cx += c[0] * 0.25f;
        q.cy += c[1] * 0.25f;
    }
    for (int i = 0; i < 4; ++i) {
        const auto &a = d.corners[i], &b = d.corners[(i + 1) % 4];
        q.side += std::hypot(b[0] - a[0], b[1] - a[1]) * 0.25f;
    }
    return q;
}

// Two reads of one symbol: centres close for their size and sizes alike, or
// the same payload with overlapping places. A code nested inside another has
// a much smaller side, so it stays apart even when centred on it.
bool same_code(const qr_decoded &a, const qr_decoded &b) {
    const quad_geometry qa = geometry_of(a), qb = geometry_of(b);
    const float dist = std::hypot(qa.cx - qb.cx, qa.cy - qb.cy);
    const float lo = std::min(qa.side, qb.side), hi = std::max(qa.side, qb.side);
    if (dist < 0.3f * lo && hi < 1.4f * lo) return true;
    return a.bytes == b.bytes && dist < 0.5f * hi;
}

// Whether a finder pattern at (x, y) (pixel-edge units) belongs to a code
// already read: near one of its three finder centres.
bool covered_by(const qr_decoded &d, float x, float y) {
    const quad_geometry q = geometry_of(d);
    if (d.version < 1) return std::hypot(x - q.cx, y - q.cy) < 0.5f * q.side;
    const bool micro = d.symbology == "micro-qr";
    const float n = float(micro ? 2 * d.version + 9 : 4 * d.version + 17);
    const float module = q.side / n, f = 3.5f / n;
    // Finder centres: 3.5 modules in from the top-left, top-right and
    // bottom-left corners along both edges (Micro QR: top-left only).
    const int corner_of[3][3] = {{0, 1, 3}, {1, 0, 2}, {3, 2, 0}};
    for (const auto &k : corner_of) {
        if (micro && k[0] != 0) break;
        const auto &c = d.corners[k[0]], &e1 = d.corners[k[1]], &e2 = d.corners[k[2]];
        const float fx = c[0] + (e1[0] - c[0]) * f + (e2[0] - c[0]) * f;
        const float fy = c[1] + (e1[1] - c[1]) * f + (e2[1] - c[1]) * f;
        if (std::hypot(x - fx, y - fy) < 2.5f * module) return true;
    }
    return false;
}

struct pass_state {
    unsigned char *g;
    int w, h;
    const qr_decode_opts &opts;
    std::vector<qr_decoded> &out;
    qr_decode_trace &trace;
    bool flipped = false;
    ZXing::DecodeHints scan;
    qr_capstone caps[2][QR_SEARCH_CAPSTONES];
    int ncaps[2] = {0, 0};
    bool detector_ok[2] = {true, true};
    bool located[2] = {false, false};
    qr_search_budget budget;

    pass_state(unsigned char *g_, int w_, int h_, const qr_decode_opts &o, std::vector<qr_decoded> &r,
               qr_decode_trace &t)
        : g(g_), w(w_), h(h_), opts(o), out(r), trace(t) {
        scan.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
        budget.max_grids = QR_SEARCH_MAX_GRIDS;
    }

    // The image's measures (qrcode_decode_restore.h), each worked out once
    // on the dark-on-light image when a pass first asks.
    int noise_level = -1;
    float fine_detail = -1;
    int noise() {
        if (noise_level < 0) noise_level = qr_noise_level(g, w, h);  // the same either way round
        return noise_level;
    }
    float fine() {
        if (fine_detail < 0) {
            if (flipped) flip();
            fine_detail = qr_fine_detail(g, w, h);
        }
        return fine_detail;
    }

    void flip() {
        // Through a local pointer: a byte stored through the member could
        // be the member itself, which would keep the loop to a byte a step.
        unsigned char *px = g;
        const size_t n = size_t(w) * size_t(h);
        for (size_t i = 0; i < n; ++i) px[i] = uint8_t(255 - px[i]);
        flipped = !flipped;
    }

    bool full() const {
        return (opts.first_only && !out.empty()) || (opts.max > 0 && out.size() >= size_t(opts.max));
    }

    void locate(int view) {
        // The process-wide API has always searched the first 32 patterns.
        const int keep = opts.first_only ? QR_MAX_CAPSTONES : QR_SEARCH_CAPSTONES;
        if (size_t(w) * size_t(h) > LOCATE_HALF_ABOVE) {
            try {
                const std::vector<unsigned char> half = half_of(g, w, h);
                ncaps[view] = qr_locate_capstones_counted(half.data(), w / 2, h / 2, caps[view], keep,
                                                          QR_DETECTOR_FINDER_LIMIT + 1, &trace.finders[view]);
            } catch (const std::bad_alloc &) {
                ncaps[view] = 0;  // no memory for the half: no patterns, as the locator itself does
            }
            // Half pixel i covers full pixels 2i and 2i + 1.
            for (int i = 0; i < ncaps[view]; ++i) {
                qr_capstone &c = caps[view][i];
                c.fx = 2 * c.fx + 0.5f;
                c.fy = 2 * c.fy + 0.5f;
                c.x = int(std::floor(c.fx + 0.5f));
                c.y = int(std::floor(c.fy + 0.5f));
                c.inner_pixels *= 4;
            }
        } else {
            ncaps[view] = qr_locate_capstones_counted(g, w, h, caps[view], keep, QR_DETECTOR_FINDER_LIMIT + 1,
                                                      &trace.finders[view]);
        }
        detector_ok[view] = trace.finders[view] <= QR_DETECTOR_FINDER_LIMIT;
        located[view] = true;
        if (!detector_ok[view]) trace.detector_skipped = true;
    }

    // Keeps a code unless it repeats one already found. A pass keeps all
    // it read even past "max": the list is cut after the reading-order sort,
    // so that the codes returned are the first ones in that order.
    bool add(qr_decoded &&d, int pass) {
        if (opts.first_only && !out.empty()) return false;
        for (const qr_decoded &o : out) {
            if (same_code(o, d)) return false;
        }
        if (out.empty()) trace.first_pass = pass;
        out.push_back(std::move(d));
        return true;
    }

    // One detector call over a view of the image; scale takes its corners
    // back to image pixels. Returns how many new codes it added.
    // zxing-cpp's downscaled layers are read here, one after the other,
    // instead of inside ReadBarcodes: it builds them all (slowly) before it
    // reads the first, and reads them all even after the full-size view
    // read a code, which the first-code call then leaves unread. The same
    // layers, read with the same settings, so the same codes.
    int detector(const unsigned char *view, int vw, int vh, float scale, int pass, bool inverted) {
        trace.passes |= 1u << pass;
        ++trace.detector_calls;
        if (!scan.tryDownscale()) return take(qr_zxing_read(view, vw, vh, scan), scale, inverted, pass);
        ZXing::DecodeHints one = scan;
        one.setTryDownscale(false);
        int added = take(qr_zxing_read(view, vw, vh, one), scale, inverted, pass);
        std::vector<unsigned char> layer, next;
        const unsigned char *src = view;
        int lw = vw, lh = vh;
        try {
            while (!(opts.first_only && !out.empty()) && std::max(lw, lh) > int(scan.downscaleThreshold())) {
                int nw = 0, nh = 0;
                if (!qr_zxing_layer(src, lw, lh, scan.downscaleFactor(), next, &nw, &nh)) break;
                layer.swap(next);
                src = layer.data(), lw = nw, lh = nh;
                // zxing-cpp scales a layer's corners by the whole factor.
                ++trace.layers;
                added += take(qr_zxing_read(src, lw, lh, one), scale * float(vw / lw), inverted, pass);
            }
        } catch (const std::bad_alloc &) {
            // no memory for a layer: the smaller layers found nothing
        }
        return added;
    }

    int take(const ZXing::Results &results, float scale, bool inverted, int pass) {
        int added = 0;
        for (const ZXing::Result &r : results) {
            // The process-wide API has always skipped empty payloads.
            if (opts.first_only && r.bytes().empty()) continue;
            qr_decoded d;
            if (!qr_decoded_from_zxing(r, d)) continue;
            for (auto &c : d.corners) {
                c[0] *= scale;
                c[1] *= scale;
            }
            d.inverted = inverted;
            added += add(std::move(d), pass);
        }
        return added;
    }

    // Our triple search over one view's finder patterns, leaving out those
    // of codes already read.
    int search(int view, qr_grid_sampling mode, int pass) {
        trace.passes |= 1u << pass;
        std::vector<char> used(size_t(ncaps[view]), 0);
        for (int i = 0; i < ncaps[view]; ++i) {
            for (const qr_decoded &d : out) {
                if (covered_by(d, caps[view][i].fx + 0.5f, caps[view][i].fy + 0.5f)) used[size_t(i)] = 1;
            }
        }
        std::vector<qr_decoded> found;
        const qr_gray_view img{g, w, h, flipped};
        qr_search_grids(caps[view], ncaps[view], img, view == 1, mode, opts.first_only, used, budget, found);
        trace.triples = budget.triples;
        trace.grids = budget.grids;
        trace.cells_read = budget.cells_read;
        int added = 0;
        for (qr_decoded &d : found) added += add(std::move(d), pass);
        return added;
    }

    // The detector on other views of the grey image: a fixed threshold (for
    // flat images whose local average drowns thin modules), a box-filtered
    // half size with a global threshold (screen photos with moire and
    // noise), and doubled pixels (small codes whose modules are only a pixel
    // or two wide). The first view that reads ends them.
    void extra_passes() {
        // The fixed threshold only where it shows finder-like windows (a
        // code's three show about three; a blur under one threshold shows
        // none).
        if (qr_screen_finders_fixed(g, w, h, FIXED_THRESHOLD, FIXED_MIN_FINDERS) >= FIXED_MIN_FINDERS) {
            scan.setBinarizer(ZXing::Binarizer::FixedThreshold);
            if (detector(g, w, h, 1.0f, QR_PASS_FIXED, false)) return;
        }
        try {
            const int hw = w / 2, hh = h / 2;
            if (hw >= 21 && hh >= 21) {
                const std::vector<unsigned char> half = half_of(g, w, h);
                scan.setBinarizer(ZXing::Binarizer::GlobalHistogram);
                if (detector(half.data(), hw, hh, 2.0f, QR_PASS_HALF, false)) return;
            }
            // Doubled: only where the detector can meet finder patterns
            // there, ones our locator saw, or ones too fine or too grainy
            // for it. zxing-cpp's downscaled layers of the doubled view are
            // coarser than the image itself: not read.
            if (size_t(w) * size_t(h) * 4 <= MAX_DOUBLED_PIXELS &&
                (ncaps[0] > 0 || noise() >= NOISY_LEVEL || fine() >= UPSCALE_MIN_FINE)) {
                const std::vector<unsigned char> twice = doubled_of(g, w, h);
                scan.setBinarizer(ZXing::Binarizer::LocalAverage);
                scan.setTryDownscale(false);
                detector(twice.data(), 2 * w, 2 * h, 0.5f, QR_PASS_DOUBLE, false);
                scan.setTryDownscale(true);
            }
        } catch (const std::bad_alloc &) {
            // no memory for a scaled copy: those passes found nothing
        }
    }

    // The perspective grid over one view's finder patterns (the buffer
    // flipped to that view while it runs): cells through the map first, the
    // rectified image through the detector next. Only where a finder triple
    // is plausible; its maps count against the grid budget.
    int perspective(int view, int pass) {
        if (ncaps[view] < 3 || budget.exhausted()) return 0;
        trace.passes |= 1u << pass;
        const bool want_flip = view == 1;
        if (flipped != want_flip) flip();
        return perspective_on(g, w, h, caps[view], ncaps[view], 1.0f, view == 1, pass);
    }

    // The same on a 2 x 2 box-filtered half of the dark-on-light image, with
    // its own finder patterns (normal, then inverted): noise that breaks
    // the full-size finders up averages out, so only on a grainy image.
    int perspective_half() {
        // A view located on its half already gave the perspective grid the
        // half's patterns.
        if (budget.exhausted() || size_t(w) * size_t(h) > LOCATE_HALF_ABOVE) return 0;
        if (noise() < NOISY_LEVEL) return 0;
        const int hw = w / 2, hh = h / 2;
        if (hw < 21 || hh < 21) return 0;
        if (flipped) flip();
        std::vector<unsigned char> half = half_of(g, w, h);
        for (int view = 0; view <= 1; ++view) {
            if (view == 1) {
                for (unsigned char &v : half) v = uint8_t(255 - v);
            }
            qr_capstone hc[QR_MAX_CAPSTONES];
            ++trace.half_views;
            const int n = qr_locate_capstones(half.data(), hw, hh, hc, QR_MAX_CAPSTONES);
            if (n < 3) continue;
            const int pass = view ? QR_PASS_PERSPECTIVE_INVERTED : QR_PASS_PERSPECTIVE;
            trace.passes |= 1u << pass;
            if (perspective_on(half.data(), hw, hh, hc, n, 2.0f, view == 1, pass)) return 1;
        }
        return 0;
    }

    int perspective_on(const unsigned char *img_px, int iw, int ih, const qr_capstone *cp, int ncp,
                       float scale, bool inverted, int pass) {
        qr_decoded got;
        bool have = false;
        auto read_cells = [&](const unsigned char *bits, int n) {
            if (budget.exhausted()) return false;
            ++budget.grids;
            ++budget.cells_read;
            have = qr_read_cells(bits, n, &got) != 0;
            return have;
        };
        float img_scale = 0;  // rectified pixels per module, 0 for a cell read
        auto read_image = [&](const qr_grey_image &img) {
            ++trace.detector_calls;
            for (const ZXing::Result &r : qr_zxing_read(img.px.data(), img.w, img.h, scan)) {
                if (opts.first_only && r.bytes().empty()) continue;
                if (!qr_decoded_from_zxing(r, got)) continue;
                img_scale = float(QR_RECTIFY_PPM);
                return have = true;
            }
            return false;
        };
        auto read_model1 = [&](const unsigned char *bits, int n) {
            if (budget.exhausted()) return false;
            ++budget.grids;
            have = qr_read_model1_cells(bits, n, got) != 0;
            return have;
        };
        scan.setBinarizer(ZXing::Binarizer::LocalAverage);
        qr_perspective_stats st;
        qr_read_perspective(img_px, iw, ih, cp, ncp, read_cells, read_image, &st, read_model1);
        trace.grids = budget.grids;
        trace.cells_read = budget.cells_read;
        if (!have) return 0;
        // Corners back through the map: cell units, or rectified pixels.
        for (auto &c : got.corners) {
            double u = c[0], v = c[1];
            if (img_scale > 0) u = u / img_scale - QR_RECTIFY_QUIET, v = v / img_scale - QR_RECTIFY_QUIET;
            const qr_pt p = st.map.map(u, v);
            c[0] = float(p.x) * scale;
            c[1] = float(p.y) * scale;
        }
        got.inverted = inverted;
        return add(std::move(got), pass) ? 1 : 0;
    }

    // The detector on enlarged copies, for modules of a pixel or so; not
    // when the finder patterns found show modules well above that, nor,
    // when none were found, on an image without such fine detail (a blur
    // that enlarging cannot sharpen).
    void upscale_passes() {
        if (flipped) flip();
        if (ncaps[0] >= 3) {
            int small = 0;
            for (int i = 0; i < ncaps[0]; ++i) small += caps[0][i].inner_pixels < UPSCALE_MAX_INNER;
            if (small < 3) return;
        } else if (fine() < UPSCALE_MIN_FINE) {
            return;
        }
        scan.setBinarizer(ZXing::Binarizer::LocalAverage);
        try {
            for (const upscale_step &s : UPSCALE_STEPS) {
                if (double(w) * h * s.factor * s.factor > double(s.max_pixels)) continue;
                const qr_grey_image up = qr_upscale(g, w, h, s.factor, s.kernel);
                if (up.px.empty()) continue;
                if (detector(up.px.data(), up.w, up.h, 1.0f / s.factor, QR_PASS_UPSCALE, false)) return;
                if (s.factor == 2.0f && upscaled_grid(up, s.factor)) return;
            }
        } catch (const std::bad_alloc &) {
            // no memory for an enlarged copy: the pass found nothing
        }
    }

    // Our perspective grid on an enlarged copy, both ways round: finder
    // patterns of a module or so a pixel are found there, and light-on-dark
    // codes that the detector's enlargement above does not read.
    bool upscaled_grid(qr_grey_image up, float factor) {
        for (int view = 0; view <= 1; ++view) {
            if (view == 1) {
                for (unsigned char &v : up.px) v = uint8_t(255 - v);
            }
            qr_capstone uc[QR_MAX_CAPSTONES];
            const int n = qr_locate_capstones(up.px.data(), up.w, up.h, uc, QR_MAX_CAPSTONES);
            if (n < 3 || budget.exhausted()) continue;
            trace.passes |= 1u << QR_PASS_UPSCALE;
            if (perspective_on(up.px.data(), up.w, up.h, uc, n, 1.0f / factor, view == 1, QR_PASS_UPSCALE)) return true;
        }
        return false;
    }

    // Restored copies for the detector, last of all and each only when its
    // measure says the image is of that kind: a grainy one box-filtered
    // (3 x 3) with a global threshold, both ways round; a blurred one (its
    // finder rings washed out) sharpened by an unsharp mask half a module
    // wide, at its size and doubled. Only on images up to MAX_RESTORED_PIXELS.
    void restore_passes() {
        if (size_t(w) * size_t(h) > MAX_RESTORED_PIXELS) return;
        if (flipped) flip();
        try {
            std::vector<unsigned char> view(size_t(w) * size_t(h));
            if (noise() >= GRAINY_LEVEL) {
                qr_box_filter(g, w, h, 1, view.data());
                scan.setBinarizer(ZXing::Binarizer::GlobalHistogram);
                if (detector(view.data(), w, h, 1.0f, QR_PASS_DENOISED, false)) return;
                for (unsigned char &v : view) v = uint8_t(255 - v);
                if (detector(view.data(), w, h, 1.0f, QR_PASS_DENOISED, true)) return;
            }
            for (int v = 0; v <= 1; ++v) {
                if (ncaps[v] < 3) continue;
                const float sharp = qr_finder_sharpness(g, w, h, caps[v], ncaps[v], v == 1);
                if (sharp < 0 || sharp >= BLURRED_SHARPNESS) continue;
                const int r = std::max(1, int(std::lround(qr_capstone_module(caps[v][0]) / 2)));
                qr_unsharp(g, w, h, r, SHARPEN_GAIN, view.data());
                if (v == 1) {
                    for (unsigned char &p : view) p = uint8_t(255 - p);
                }
                scan.setBinarizer(ZXing::Binarizer::LocalAverage);
                if (detector(view.data(), w, h, 1.0f, QR_PASS_SHARPENED, v == 1)) return;
                const std::vector<unsigned char> twice = doubled_of(view.data(), w, h);
                if (detector(twice.data(), 2 * w, 2 * h, 0.5f, QR_PASS_SHARPENED, v == 1)) return;
            }
        } catch (const std::bad_alloc &) {
            // no memory for a restored copy: the passes found nothing
        }
    }

    // Micro QR, only as a clean symbol on its own (zxing-cpp 1.4's general
    // Micro QR search aborts the process on some images, through an
    // assertion in its pattern sampler; its pure-image reader does not).
    void micro_pure() {
        trace.passes |= 1u << QR_PASS_MICRO;
        ZXing::DecodeHints pure;
        pure.setFormats(ZXing::BarcodeFormat::MicroQRCode).setIsPure(true);
        for (const ZXing::Result &r : qr_zxing_read(g, w, h, pure)) {
            qr_decoded d;
            if (!qr_decoded_from_zxing(r, d)) continue;
            d.inverted = flipped;
            add(std::move(d), QR_PASS_MICRO);
        }
    }

    // Micro QR about the finder patterns that no code read explains, after
    // every other pass (and not for the first pass alone): the normal view,
    // then the inverted one while nothing was read. A view whose codes the
    // detector read before our locator ran has no patterns to look at, and
    // is not located for this (it would cost the first pass its gain).
    void micro_located() {
        if (opts.fast || full() || trace.uniform) return;
        for (int view = 0; view <= 1; ++view) {
            if (view == 1 && !out.empty()) break;
            if (!located[view] && !out.empty()) continue;
            if (flipped != (view == 1)) flip();
            if (!located[view]) locate(view);
            std::vector<char> used(size_t(ncaps[view]), 0);
            int free = 0;
            for (int i = 0; i < ncaps[view]; ++i) {
                for (const qr_decoded &d : out) {
                    if (covered_by(d, caps[view][i].fx + 0.5f, caps[view][i].fy + 0.5f)) used[size_t(i)] = 1;
                }
                free += !used[size_t(i)];
            }
            if (free == 0) continue;
            trace.passes |= 1u << QR_PASS_MICRO_LOCATED;
            std::vector<qr_decoded> found;
            qr_read_micro_located(g, w, h, caps[view], ncaps[view], used, view == 1, found);
            for (qr_decoded &d : found) add(std::move(d), QR_PASS_MICRO_LOCATED);
        }
        if (flipped) flip();
    }

    void run() {
        // A uniform image holds no code: no pass runs.
        if (qr_grey_uniform(g, w, h)) {
            trace.uniform = true;
            return;
        }
        for (int view = 0; view <= 1; ++view) {
            if (view == 1) flip();
            // A view that the screen finds clear of finder lattices goes to
            // the detector before our locator runs, which most images then
            // never need; any other view is counted first.
            trace.screen[view] = qr_screen_finders(g, w, h, QR_SCREEN_FINDER_LIMIT);
            const bool clear = trace.screen[view] <= QR_SCREEN_FINDER_LIMIT;
            if (!clear) locate(view);
            // The inverted view's detector only where the screen sees a
            // light-on-dark finder's worth of windows (a code's three show
            // three and more); the first view's always runs.
            if (detector_ok[view] && (view == 0 || trace.screen[1] >= INVERTED_MIN_FINDERS))
                detector(g, w, h, 1.0f, view ? QR_PASS_INVERTED : QR_PASS_NORMAL, view == 1);
            // A Micro QR symbol on its own shows our locator its one finder
            // pattern (two at most, with a finder-like shape in its data;
            // three and more are a QR code's); the first pass alone (fast)
            // does not locate.
            if (view == 0 && out.empty() && detector_ok[0] && opts.fast) micro_pure();
            if (full() || (opts.fast && detector_ok[0])) return;
            if (clear) locate(view);
            if (view == 0 && out.empty() && detector_ok[0] && !opts.fast && ncaps[0] > 0 && ncaps[0] <= 2) {
                micro_pure();
                if (full()) return;
            }
            search(view, QR_SAMPLE_POINT, view ? QR_PASS_FALLBACK_INVERTED : QR_PASS_FALLBACK);
            // A code read ends the passes: further codes are looked for among
            // the finder patterns that no code read so far explains.
            if (full() || opts.fast || !out.empty()) return;
        }
        for (int view = 0; view <= 1; ++view) {
            search(view, QR_SAMPLE_AREA, view ? QR_PASS_AREA_INVERTED : QR_PASS_AREA);
            if (!out.empty()) return;
        }
        if (flipped) flip();  // back to dark on light
        if (detector_ok[0]) extra_passes();
        // Last, only for images nothing above read.
        if (!out.empty() || opts.fast) return;
        for (int view = 0; view <= 1; ++view) {
            if (perspective(view, view ? QR_PASS_PERSPECTIVE_INVERTED : QR_PASS_PERSPECTIVE)) break;
        }
        if (out.empty()) perspective_half();
        if (flipped) flip();
        if (out.empty() && detector_ok[0]) upscale_passes();
        if (out.empty() && detector_ok[0]) restore_passes();
    }
};

}  // namespace

void qr_sort_reading_order(std::vector<qr_decoded> &codes) {
    if (codes.size() < 2) return;
    std::vector<std::pair<quad_geometry, size_t>> g;
    g.reserve(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) g.emplace_back(geometry_of(codes[i]), i);
    std::stable_sort(g.begin(), g.end(), [](const auto &a, const auto &b) { return a.first.cy < b.first.cy; });
    // Rows: a code joins the current row while its centre is within half the
    // row's first code's side below that code's centre.
    std::vector<int> row(g.size(), 0);
    int r = 0;
    float row_y = g[0].first.cy, row_side = g[0].first.side;
    for (size_t i = 1; i < g.size(); ++i) {
        if (g[i].first.cy - row_y > 0.5f * row_side) {
            ++r;
            row_y = g[i].first.cy;
            row_side = g[i].first.side;
        }
        row[i] = r;
    }
    std::vector<size_t> order(g.size());
    for (size_t i = 0; i < g.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (row[a] != row[b]) return row[a] < row[b];
        return g[a].first.cx < g[b].first.cx;
    });
    std::vector<qr_decoded> sorted;
    sorted.reserve(codes.size());
    for (size_t k : order) sorted.push_back(std::move(codes[g[k].second]));
    codes = std::move(sorted);
}

bool qr_shape_holds_symbol(int width, int height) {
    const int lo = std::min(width, height), hi = std::max(width, height);
    return lo >= 21 && !(lo < 29 && hi > 4 * lo);
}

int qr_decode_gray_all(unsigned char *gray, int width, int height, const qr_decode_opts &opts,
                       std::vector<qr_decoded> &out, qr_decode_trace &trace, qr_err &err) {
    trace = qr_decode_trace{};
    if (gray == nullptr || width < 21 || height < 21) return err.set("qr_decode: invalid image (need >= 21x21)");
    if (!qr_shape_holds_symbol(width, height)) {
        trace.shape_refused = true;
        return 0;
    }
    std::vector<qr_decoded> found;
    auto st = std::make_unique<pass_state>(gray, width, height, opts, found, trace);
    st->run();
    st->micro_located();
    if (!opts.first_only) qr_sort_reading_order(found);
    if (opts.max > 0 && found.size() > size_t(opts.max)) found.resize(size_t(opts.max));
    for (qr_decoded &d : found) out.push_back(std::move(d));
    return int(found.size());
}
