// qrcode_decode_micro.cpp: Micro QR located around one finder pattern.
// Reentrant: every buffer is per call; the image is only read.
//
// A Micro QR symbol has one finder pattern, a light separator along its
// right and bottom sides, timing patterns along the symbol's top row and
// left column (dark on even cells, out to the last cell), and a quiet zone
// all round. Those cells are fixed, so a grid (finder centre, one module
// along each axis) is judged by how much lighter its light cells are than
// its dark ones. A coarse search over turn and module size about the
// finder's centre, then a refinement of the affine map, give the grid; the
// timing patterns' length gives the size, nearest fit first. zxing-cpp's
// general Micro QR detector is not used (it aborts the process on some
// images); its pure-image reader gets a clean redraw of the sampled cells,
// and does format information, masks and error correction.
#include "qrcode_decode_micro.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "qrcode_decode_zxing.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int SIZES[4] = {11, 13, 15, 17};  // M1..M4
constexpr int MAX_CELLS = 17 * 17;
constexpr int REDRAW_PPM = 4;    // pixels per module of the redraw
constexpr int REDRAW_QUIET = 2;  // light modules around it

struct sampler {
    const unsigned char *g;
    int w, h;
    long *scores = nullptr;  // counts the grids scored (qr_micro_stats::scores)
    // Bilinear grey at pixel coordinates (pixel i's centre at i + 0.5);
    // light outside the image.
    float at(double x, double y) const {
        x -= 0.5;
        y -= 0.5;
        if (!(x > -1.0 && y > -1.0 && x < double(w) && y < double(h))) return 255.0f;
        int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = float(x - x0), fy = float(y - y0);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        const unsigned char *r0 = g + size_t(y0) * size_t(w), *r1 = g + size_t(y1) * size_t(w);
        const float top = float(r0[x0]) + float(r0[x1] - r0[x0]) * fx;
        const float bottom = float(r1[x0]) + float(r1[x1] - r1[x0]) * fx;
        return top + (bottom - top) * fy;
    }
    // A cell's level: the mean of its centre and four points a quarter
    // module from it along the axes.
    float cell(const qr_micro_grid &m, int u, int v) const {
        static constexpr double OFF[5][2] = {{0, 0}, {0.25, 0}, {-0.25, 0}, {0, 0.25}, {0, -0.25}};
        float s = 0;
        for (const auto &o : OFF) {
            double x, y;
            m.map(u + 0.5 + o[0], v + 0.5 + o[1], x, y);
            s += at(x, y);
        }
        return s * 0.2f;
    }
};

// A fixed cell of the symbol: its place and whether it is dark.
struct fixed_cell {
    int8_t u, v;
    bool dark;
};

struct cell_template {
    std::array<fixed_cell, 160> cells{};
    int count = 0;
    // The same cells, light and dark apart, each in the order added (the
    // affine scorer's lists).
    std::array<fixed_cell, 160> light_cells{}, dark_cells{};
    int nlight = 0, ndark = 0;
    void add(int u, int v, bool dark) {
        if (count >= int(cells.size())) return;
        const fixed_cell c{int8_t(u), int8_t(v), dark};
        cells[size_t(count++)] = c;
        if (dark) dark_cells[size_t(ndark++)] = c;
        else light_cells[size_t(nlight++)] = c;
    }
};

// The cells every size shares: the finder's ring and stone (their middles:
// styled rings and centres round the corners off), its light gap, the
// separator, the first three timing cells each way and the quiet zone along
// the finder's two outer sides.
void base_cells(cell_template &t) {
    for (int k = 2; k <= 4; ++k) {
        t.add(k, 0, true), t.add(k, 6, true), t.add(0, k, true), t.add(6, k, true);
        t.add(k, 1, false), t.add(k, 5, false), t.add(1, k, false), t.add(5, k, false);
    }
    t.add(3, 3, true), t.add(2, 3, true), t.add(4, 3, true), t.add(3, 2, true), t.add(3, 4, true);
    for (int j = 0; j <= 7; ++j) t.add(7, j, false);
    for (int j = 0; j <= 6; ++j) t.add(j, 7, false);
    for (int k = 8; k <= 10; ++k) t.add(k, 0, k % 2 == 0), t.add(0, k, k % 2 == 0);
    for (int j = -1; j <= 10; ++j) t.add(-1, j, false);
    for (int j = 0; j <= 10; ++j) t.add(j, -1, false);
}

// The cells of one size beyond the shared ones: the rest of both timing
// patterns and the quiet zone along the far sides.
void size_cells(cell_template &t, int n) {
    for (int k = 11; k < n; ++k) t.add(k, 0, k % 2 == 0), t.add(0, k, k % 2 == 0);
    for (int j = 11; j <= n; ++j) t.add(-1, j, false), t.add(j, -1, false);
    for (int j = 0; j <= n; ++j) t.add(n, j, false);
    for (int j = 0; j < n; ++j) t.add(j, n, false);
}

// The mean grey levels of the template's light and of its dark cells (point
// samples at cell centres, or each cell's five-point mean). The plain form:
// light_and_dark below gives the same bits faster.
void light_and_dark_plain(const sampler &s, const qr_micro_grid &m, const cell_template &t, bool means,
                          float &light, float &dark) {
    light = 0, dark = 0;
    int nl = 0, nd = 0;
    for (int i = 0; i < t.count; ++i) {
        const fixed_cell &c = t.cells[size_t(i)];
        double x, y;
        m.map(c.u + 0.5, c.v + 0.5, x, y);
        const float g = means ? s.cell(m, c.u, c.v) : s.at(x, y);
        if (c.dark) dark += g, ++nd;
        else light += g, ++nl;
    }
    light /= float(std::max(nl, 1));
    dark /= float(std::max(nd, 1));
}

// The sum of the grey levels at the centres of cells[0..n) under an affine
// grid, in that order. The map's divisor 1 + g p + h q is exactly 1 there
// and its product exact, so x and y, and the sum, are the plain form's.
float affine_sum(const sampler &s, const qr_micro_grid &m, const fixed_cell *cells, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        const double p = (cells[i].u + 0.5) - 3.5, q = (cells[i].v + 0.5) - 3.5;
        sum += s.at(m.cx + (p * m.ax + q * m.bx), m.cy + (p * m.ay + q * m.by));
    }
    return sum;
}

// light_and_dark_plain to the bit: the light and the dark sums each add
// their cells in template order, there as here; an affine grid sampled at
// the centres takes the lists without the per-cell branch or division.
void light_and_dark(const sampler &s, const qr_micro_grid &m, const cell_template &t, bool means, float &light,
                    float &dark) {
    if (means || m.g != 0.0 || m.h != 0.0) return light_and_dark_plain(s, m, t, means, light, dark);
    light = affine_sum(s, m, t.light_cells.data(), t.nlight) / float(std::max(t.nlight, 1));
    dark = affine_sum(s, m, t.dark_cells.data(), t.ndark) / float(std::max(t.ndark, 1));
}

// How much lighter the template's light cells are than its dark ones, in
// grey levels.
float fit_score(const sampler &s, const qr_micro_grid &m, const cell_template &t, bool means = false) {
    if (s.scores) ++*s.scores;
    float light, dark;
    light_and_dark(s, m, t, means, light, dark);
    return light - dark;
}

// The same plus how far the data cells of an n-cell symbol sit from the
// middle grey, on average: a grid off the modules samples their edges,
// which blur or cut to grey, and only the data cells tell the far corner
// of a foreshortened symbol where it is.
float fit_score_crisp(const sampler &s, const qr_micro_grid &m, const cell_template &t, int n) {
    if (s.scores) ++*s.scores;
    float light, dark;
    light_and_dark(s, m, t, false, light, dark);
    const float mid = 0.5f * (light + dark);
    float crisp = 0;
    int nc = 0;
    for (int v = 1; v < n; ++v)
        for (int u = v < 8 ? 8 : 1; u < n; ++u) {
            double x, y;
            m.map(u + 0.5, v + 0.5, x, y);
            crisp += std::fabs(s.at(x, y) - mid);
            ++nc;
        }
    return light - dark + 2.0f * crisp / float(std::max(nc, 1));
}

// The grid of a turn (its cosine and sine) and module size about a centre.
qr_micro_grid grid_at(double cx, double cy, double cos_t, double sin_t, double module) {
    qr_micro_grid m;
    m.cx = cx, m.cy = cy;
    m.ax = module * cos_t, m.ay = module * sin_t;
    m.bx = -m.ay, m.by = m.ax;
    return m;
}

qr_micro_grid grid_at(double cx, double cy, double theta, double module) {
    return grid_at(cx, cy, std::cos(theta), std::sin(theta), module);
}

// How a refinement scores a grid: the fixed cells by their centres, or by
// their five-point means (which a grid off the cell centres lowers, where
// centres alone leave a plateau), or with foreshortening, by centres and
// the data cells' contrast.
enum class fit_mode { centres, means, perspective };

// Coordinate ascent on the numbers of the map (the affine six, and with
// perspective the two of foreshortening too), steps halved whenever no
// single move helps. The first steps move a cell eight modules out by
// `first` module. Returns the score reached.
float refine(const sampler &s, qr_micro_grid &m, const cell_template &t, fit_mode mode, double first,
             int max_halvings) {
    const bool perspective = mode == fit_mode::perspective;
    auto score = [&](const qr_micro_grid &g) {
        return perspective ? fit_score_crisp(s, g, t, g.n) : fit_score(s, g, t, mode == fit_mode::means);
    };
    float best = score(m);
    const double module = std::sqrt(m.ax * m.ax + m.ay * m.ay);
    const int params = perspective ? 8 : 6;
    double step[8];
    step[0] = step[1] = first * module;
    // The axis vectors eight modules out, the foreshortening twelve.
    for (int i = 2; i < 6; ++i) step[i] = first * module / 8.0;
    step[6] = step[7] = first / 144.0;
    for (int halvings = 0, rounds = 0; halvings < max_halvings && rounds < 40; ++rounds) {
        bool moved = false;
        for (int i = 0; i < params; ++i) {
            for (const double sign : {1.0, -1.0}) {
                qr_micro_grid trial = m;
                double *p[8] = {&trial.cx, &trial.cy, &trial.ax, &trial.ay, &trial.bx, &trial.by, &trial.g, &trial.h};
                *p[i] += sign * step[i];
                const float sc = score(trial);
                if (sc > best) {
                    best = sc;
                    m = trial;
                    moved = true;
                    break;
                }
            }
        }
        if (!moved) {
            for (double &d : step) d *= 0.5;
            ++halvings;
        }
    }
    return best;
}

// Rays of the screen, and how many must show the finder's ring with
// light beyond it: 15 or 16 do about every Micro QR finder in the scenes
// seen (turned, sheared, tilted, blurred, styled); about a finder-like
// shape amid other marks, about half do.
constexpr int RAYS = 16;
constexpr int MIN_RAYS = 14;

// Whether the finder's ring has light outside it all round, told along
// rays from its centre, before any grid is fitted: along each ray the
// stone, the gap and the ring must each give a run (thresholded halfway
// between the stone and the brightest of the gap), and light must follow
// the ring within 7 modules. Where a dark mark touches the ring the ray's
// dark run is about twice the gap's; a run of the ring at most 1.5 times
// the gap's (plus a step) is taken as the ring alone. Both runs lie on one
// ray, so turn, shear and scale cancel. One quarter of the stone's module
// size a step: 16 x 28 samples, the price of about six grid scores.
bool ring_has_light_outside(const sampler &s, const qr_capstone &cap) {
    constexpr int STEPS = 28;
    constexpr int GAP_STEPS = 12;  // within 3 modules: the gap, on any ray
    const double cx = cap.fx + 0.5, cy = cap.fy + 0.5;
    const double step = 0.25 * std::sqrt(std::max(1.0, double(cap.inner_pixels)) / 8.0);
    float profile[RAYS][STEPS];
    float stone = 0, gap = 0;
    for (int r = 0; r < RAYS; ++r) {
        const double dx = std::cos(2.0 * PI * r / RAYS) * step, dy = std::sin(2.0 * PI * r / RAYS) * step;
        float brightest = 0;
        for (int i = 0; i < STEPS; ++i) {
            profile[r][i] = s.at(cx + dx * i, cy + dy * i);
            if (i <= GAP_STEPS) brightest = std::max(brightest, profile[r][i]);
        }
        stone += profile[r][1];
        gap += brightest;
    }
    const float mid = 0.5f * (stone + gap) / float(RAYS);
    int clear = 0;
    for (const auto &p : profile) {
        int i = 0;
        while (i < STEPS && p[i] < mid) ++i;
        const int stone_end = i;
        while (i < STEPS && p[i] >= mid) ++i;
        const int gap_end = i;
        while (i < STEPS && p[i] < mid) ++i;
        const int ring_end = i;
        const int gap_run = gap_end - stone_end, ring_run = ring_end - gap_end;
        if (stone_end < 1 || gap_run < 1 || ring_run < 1 || ring_end >= STEPS) continue;
        clear += double(ring_run) <= 1.5 * gap_run + 1.0;
    }
    return clear >= MIN_RAYS;
}

// Turns of the coarse search (5 degrees a step): every second one first,
// then both neighbours of the best COARSE_TOP of those.
constexpr int TURNS = 72;
constexpr int COARSE_TOP = 6;
// Module sizes of the coarse search, as fractions of the stone's: every
// second one first, then both neighbours of the best of those.
constexpr double SIZE_STEPS[] = {0.78, 0.85, 0.92, 0.99, 1.06, 1.13, 1.20, 1.27};
constexpr int NSIZES = int(sizeof SIZE_STEPS / sizeof SIZE_STEPS[0]);

// The coarse search: turns and module sizes about the stone's, coarse to
// fine as above (the full grid of 72 turns x 8 sizes found the same two
// grids for most finder patterns and read the same symbols, at less than
// half the scores), each size on a third of the shared cells, the best of
// each turn then scored on them all. The best grid of each of the two best
// separate turns (at least 30 degrees apart: the four ways round a finder).
int coarse(const sampler &s, const qr_capstone &cap, qr_micro_grid *best, float *scores, int keep) {
    cell_template t;
    base_cells(t);
    const double cx = cap.fx + 0.5, cy = cap.fy + 0.5;
    // The stone is 3 x 3 modules (a circle of that width holds 7.1).
    const double m0 = std::sqrt(std::max(1.0, double(cap.inner_pixels)) / 8.0);
    // Every turn and size on a third of the cells (the timing cells all,
    // they tell the four ways round apart), the best size of each turn then
    // scored on them all.
    cell_template sparse;
    for (int i = 0; i < t.count; ++i) {
        const fixed_cell &c = t.cells[size_t(i)];
        const bool timing = (c.u == 0 && c.v >= 8) || (c.v == 0 && c.u >= 8);
        if (timing || i % 3 == 0) sparse.add(c.u, c.v, c.dark);
    }
    // A turn not searched keeps UNSEEN and is never taken.
    constexpr float UNSEEN = -1e9f;
    float by_turn[TURNS];
    double module_of[TURNS];
    std::fill_n(by_turn, TURNS, UNSEEN);
    std::fill_n(module_of, TURNS, m0);
    const auto search_turn = [&](int k) {
        const double theta = 2.0 * PI * k / TURNS, cos_t = std::cos(theta), sin_t = std::sin(theta);
        float best_sparse = -1e9f;
        const auto try_size = [&](int j) {
            const float sc = fit_score(s, grid_at(cx, cy, cos_t, sin_t, m0 * SIZE_STEPS[j]), sparse);
            if (sc > best_sparse) best_sparse = sc, module_of[k] = m0 * SIZE_STEPS[j];
            return sc;
        };
        int arg = 0;
        float at_arg = -1e9f;
        for (int j = 0; j < NSIZES; j += 2) {
            const float sc = try_size(j);
            if (sc > at_arg) at_arg = sc, arg = j;
        }
        if (arg > 0) try_size(arg - 1);
        if (arg + 1 < NSIZES) try_size(arg + 1);
        by_turn[k] = fit_score(s, grid_at(cx, cy, cos_t, sin_t, module_of[k]), t);
    };
    for (int k = 0; k < TURNS; k += 2) search_turn(k);
    bool top[TURNS] = {};
    for (int j = 0; j < COARSE_TOP; ++j) {
        int arg = -1;
        for (int k = 0; k < TURNS; k += 2) {
            if (!top[k] && (arg < 0 || by_turn[k] > by_turn[arg])) arg = k;
        }
        top[arg] = true;
        for (const int d : {-1, 1}) {
            const int near = (arg + d + TURNS) % TURNS;
            if (by_turn[near] == UNSEEN) search_turn(near);
        }
    }
    int n = 0;
    bool taken[TURNS] = {};
    while (n < keep) {
        int arg = -1;
        for (int k = 0; k < TURNS; ++k) {
            if (!taken[k] && (arg < 0 || by_turn[k] > by_turn[arg])) arg = k;
        }
        if (arg < 0 || by_turn[arg] == UNSEEN) break;
        for (int d = -6; d <= 6; ++d) taken[(arg + d + TURNS) % TURNS] = true;
        best[n] = grid_at(cx, cy, 2.0 * PI * arg / TURNS, module_of[arg]);
        scores[n++] = by_turn[arg];
    }
    return n;
}

// Otsu's threshold over levels.
float otsu(const float *levels, int n) {
    int hist[256] = {};
    for (int i = 0; i < n; ++i) ++hist[std::clamp(int(levels[i] + 0.5f), 0, 255)];
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += double(i) * hist[i];
    double sum_b = 0, best = -1;
    int w_b = 0, arg = 128;
    for (int i = 0; i < 256; ++i) {
        w_b += hist[i];
        if (w_b == 0) continue;
        const int w_f = n - w_b;
        if (w_f == 0) break;
        sum_b += double(i) * hist[i];
        const double mb = sum_b / w_b, mf = (sum - sum_b) / w_f;
        const double between = double(w_b) * double(w_f) * (mb - mf) * (mb - mf);
        if (between > best) best = between, arg = i;
    }
    return float(arg) + 0.5f;
}

// Per cent of the fixed cells that must read as defined before a grid is
// read at all (M1: stricter, as it detects errors but corrects none).
constexpr int MIN_AGREE = 90;
constexpr int MIN_AGREE_M1 = 96;

struct reader {
    const sampler &s;
    bool inverted;
    qr_micro_stats &stats;
    ZXing::DecodeHints pure;
    int agreed = 0;  // per cent of the fixed cells that the last read found as defined

    reader(const sampler &s_, bool inv, qr_micro_stats &st) : s(s_), inverted(inv), stats(st) {
        pure.setFormats(ZXing::BarcodeFormat::MicroQRCode).setIsPure(true);
    }

    // The cells of grid m thresholded a few ways, each redrawn and read;
    // true with the symbol in d.
    bool read(const qr_micro_grid &m, const cell_template &t, qr_decoded &d) {
        const int n = m.n;
        agreed = 0;
        float levels[MAX_CELLS];
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) levels[v * n + u] = s.cell(m, u, v);
        // Reference levels from the fixed cells inside the symbol.
        float dark = 0, light = 0;
        int nd = 0, nl = 0;
        for (int i = 0; i < t.count; ++i) {
            const fixed_cell &c = t.cells[size_t(i)];
            if (c.u < 0 || c.v < 0 || c.u >= n || c.v >= n) continue;
            const float g = levels[c.v * n + c.u];
            if (c.dark) dark += g, ++nd;
            else light += g, ++nl;
        }
        dark /= float(std::max(nd, 1));
        light /= float(std::max(nl, 1));
        const float range = light - dark;
        if (range < 8.0f) return false;
        const float mid = 0.5f * (dark + light);
        // The fixed cells (quiet zone too) must read as the symbol defines
        // them, nearly all: M1 has no error correction, only detection, and
        // many grids tried on noise would now and then pass it.
        int agree = 0, cells = 0;
        for (int i = 0; i < t.count; ++i) {
            const fixed_cell &c = t.cells[size_t(i)];
            const float g = c.u >= 0 && c.v >= 0 && c.u < n && c.v < n ? levels[c.v * n + c.u] : s.cell(m, c.u, c.v);
            agree += (g < mid) == c.dark;
            ++cells;
        }
        agreed = agree * 100 / std::max(cells, 1);
        if (agree * 100 < cells * (n == 11 ? MIN_AGREE_M1 : MIN_AGREE)) return false;
        // Otsu's over the data cells alone too: dots of a lighter colour
        // than the finder (gradients) fall between its dark and the light.
        float data[MAX_CELLS];
        int nd_cells = 0;
        for (int v = 1; v < n; ++v)
            for (int u = v < 8 ? 8 : 1; u < n; ++u) data[nd_cells++] = levels[v * n + u];
        const float thresholds[5] = {mid, otsu(levels, n * n), otsu(data, nd_cells), mid - 0.12f * range,
                                     mid + 0.12f * range};
        for (int variant = 0; variant < 6; ++variant) {
            unsigned char bits[MAX_CELLS];
            if (variant < 5) {
                for (int i = 0; i < n * n; ++i) bits[i] = levels[i] < thresholds[variant];
            } else {
                // Each cell against the cells about it: uneven light, or
                // dots of another colour than the finder.
                for (int v = 0; v < n; ++v)
                    for (int u = 0; u < n; ++u) {
                        float lo = 255, hi = 0;
                        for (int y = std::max(0, v - 2); y <= std::min(n - 1, v + 2); ++y)
                            for (int x = std::max(0, u - 2); x <= std::min(n - 1, u + 2); ++x)
                                lo = std::min(lo, levels[y * n + x]), hi = std::max(hi, levels[y * n + x]);
                        const float th = hi - lo > 0.4f * range ? 0.5f * (lo + hi) : mid;
                        bits[v * n + u] = levels[v * n + u] < th;
                    }
            }
            if (redraw_and_read(bits, m, d)) return true;
        }
        return false;
    }

    // The cells redrawn, the fixed ones as the symbol defines them (styled
    // rings and centres sample light at their corners), then read.
    bool redraw_and_read(unsigned char *bits, const qr_micro_grid &m, qr_decoded &d) {
        const int n = m.n, side = (n + 2 * REDRAW_QUIET) * REDRAW_PPM;
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                const int ring = std::max(std::abs(2 * u - 6), std::abs(2 * v - 6)) / 2;  // 0 centre .. 4 separator
                bits[v * n + u] = ring != 2 && ring != 4;
            }
        for (int k = 8; k < n; ++k) bits[k] = bits[k * n] = k % 2 == 0;
        unsigned char img[(17 + 2 * REDRAW_QUIET) * REDRAW_PPM * (17 + 2 * REDRAW_QUIET) * REDRAW_PPM];
        std::fill_n(img, side * side, uint8_t(255));
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) {
                if (!bits[v * n + u]) continue;
                const int x0 = (u + REDRAW_QUIET) * REDRAW_PPM, y0 = (v + REDRAW_QUIET) * REDRAW_PPM;
                for (int y = y0; y < y0 + REDRAW_PPM; ++y) std::fill_n(img + y * side + x0, REDRAW_PPM, uint8_t(0));
            }
        ++stats.reads;
        for (const ZXing::Result &r : qr_zxing_read(img, side, side, pure)) {
            if (!qr_decoded_from_zxing(r, d) || d.symbology != "micro-qr") continue;
            const double corner[4][2] = {{0, 0}, {double(n), 0}, {double(n), double(n)}, {0, double(n)}};
            for (int k = 0; k < 4; ++k) {
                double x, y;
                m.map(corner[k][0], corner[k][1], x, y);
                d.corners[k][0] = float(x);
                d.corners[k][1] = float(y);
            }
            d.inverted = inverted;
            return true;
        }
        return false;
    }
};

// The sizes in the order their cells fit grid m, best first.
void sizes_by_fit(const sampler &s, const qr_micro_grid &m, const cell_template &base, int *order,
                  float *score) {
    for (int i = 0; i < 4; ++i) {
        cell_template t = base;
        size_cells(t, SIZES[i]);
        score[i] = fit_score(s, m, t);
        order[i] = i;
    }
    std::sort(order, order + 4, [&](int a, int b) { return score[a] > score[b]; });
}

// Least fit of the shared cells for a grid worth reading, in grey levels:
// below it the finder pattern has no separator, timing or quiet zone.
constexpr float MIN_FIT = 16.0f;

// Whether both timing patterns start light-dark-light-dark from the
// separator, as grid m shows them: a finder pattern of a QR symbol (or a
// lone finder-like shape) rarely has both.
bool timing_starts(const sampler &s, const qr_micro_grid &m) {
    float lv[2][4];
    for (int k = 0; k < 4; ++k) {
        lv[0][k] = s.cell(m, 7 + k, 0);
        lv[1][k] = s.cell(m, 0, 7 + k);
    }
    const float dark = s.cell(m, 3, 3), light = s.cell(m, 3, 5);
    const float margin = 0.1f * (light - dark);
    for (const auto &t : lv) {
        if (!(t[0] > t[1] + margin && t[2] > t[1] + margin && t[2] > t[3] + margin)) return false;
    }
    return true;
}

// The coarse grids about one finder worth refining (at most two turns);
// none, and no search, when the finder fails the screen (screened false).
int starts(const sampler &s, const qr_capstone &cap, qr_micro_grid *grids, float *scores, bool &screened) {
    screened = ring_has_light_outside(s, cap);
    if (!screened) return 0;
    const int n = coarse(s, cap, grids, scores, 2);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (scores[i] < MIN_FIT) continue;
        grids[kept] = grids[i], scores[kept] = scores[i];
        ++kept;
    }
    return kept;
}

// Whether caps[i] is one of three finder patterns of about one module size
// that form a QR code's L (two sides of 13 modules and more, near equal,
// near a right angle) with no other pattern of that size in the square
// they span (a lattice of finders always has one): a Micro QR finder stands
// alone, so such a pattern is not located as one.
bool in_qr_triple(const qr_capstone *caps, int count, int i) {
    const auto module = [&](int k) { return std::sqrt(std::max(1.0, double(caps[k].inner_pixels)) / 8.0); };
    const auto similar = [&](int a, int b) {
        const double r = module(a) / module(b);
        return r > 0.75 && r < 1.0 / 0.75;
    };
    for (int a = 0; a < count; ++a) {
        for (int b = 0; b < count; ++b) {
            if (b == a) continue;
            for (int c = b + 1; c < count; ++c) {
                if (c == a || (i != a && i != b && i != c)) continue;
                if (!similar(a, b) || !similar(a, c)) continue;
                const double ux = caps[b].fx - caps[a].fx, uy = caps[b].fy - caps[a].fy;
                const double vx = caps[c].fx - caps[a].fx, vy = caps[c].fy - caps[a].fy;
                const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy), m = module(a);
                if (lu < 13.0 * m || lv < 13.0 * m) continue;
                if (lu > 1.3 * lv || lv > 1.3 * lu) continue;
                const double cross = ux * vy - uy * vx;
                if (std::fabs(ux * vx + uy * vy) > 0.3 * lu * lv || cross == 0.0) continue;
                bool alone = true;
                for (int k = 0; k < count && alone; ++k) {
                    if (k == a || k == b || k == c || !similar(a, k)) continue;
                    const double px = caps[k].fx - caps[a].fx, py = caps[k].fy - caps[a].fy;
                    const double su = (px * vy - py * vx) / cross, sv = (ux * py - uy * px) / cross;
                    alone = !(su > -0.1 && su < 1.1 && sv > -0.1 && sv < 1.1);
                }
                if (alone) return true;
            }
        }
    }
    return false;
}

}  // namespace

float qr_micro_fit_score(const unsigned char *gray, int width, int height, const qr_micro_grid &m, int n,
                         bool plain) {
    const sampler s{gray, width, height};
    cell_template t;
    base_cells(t);
    if (n > 0) size_cells(t, n);
    float light, dark;
    if (plain) light_and_dark_plain(s, m, t, false, light, dark);
    else light_and_dark(s, m, t, false, light, dark);
    return light - dark;
}

bool qr_micro_fit(const unsigned char *gray, int width, int height, const qr_capstone &cap,
                  qr_micro_grid &out) {
    if (gray == nullptr || width <= 0 || height <= 0) return false;
    const sampler s{gray, width, height};
    qr_micro_grid grids[2];
    float scores[2];
    bool screened = false;
    if (starts(s, cap, grids, scores, screened) == 0) return false;
    cell_template base;
    base_cells(base);
    refine(s, grids[0], base, fit_mode::centres, 0.3, 3);
    int order[4];
    float score[4];
    sizes_by_fit(s, grids[0], base, order, score);
    out = grids[0];
    out.n = SIZES[order[0]];
    return true;
}

int qr_read_micro_located(const unsigned char *gray, int width, int height, const qr_capstone *caps,
                          int count, const std::vector<char> &used, bool inverted,
                          std::vector<qr_decoded> &out, qr_micro_stats *stats) {
    qr_micro_stats local;
    qr_micro_stats &st = stats ? *stats : local;
    if (gray == nullptr || caps == nullptr || width <= 0 || height <= 0) return 0;
    const sampler s{gray, width, height, &st.scores};
    reader rd(s, inverted, st);
    cell_template base;
    base_cells(base);
    int found = 0;
    for (int i = 0; i < count && st.finders < QR_MICRO_MAX_FINDERS; ++i) {
        if (size_t(i) < used.size() && used[size_t(i)]) continue;
        if (in_qr_triple(caps, count, i)) continue;
        ++st.finders;
        qr_micro_grid grids[2];
        float scores[2];
        bool screened = false;
        const int ngrids = starts(s, caps[i], grids, scores, screened);
        st.coarse += screened;
        if (ngrids > 0) ++st.fitted;
        bool read = false;
        // The second turn only when the first reads nothing.
        for (int g = 0; g < ngrids && !read; ++g) {
            const float at = refine(s, grids[g], base, fit_mode::centres, 0.3, 3);
            if (at < MIN_FIT || !timing_starts(s, grids[g])) continue;
            int order[4];
            float score[4];
            sizes_by_fit(s, grids[g], base, order, score);
            for (int k = 0; k < 4 && !read; ++k) {
                if (score[order[k]] < MIN_FIT) break;
                cell_template t = base;
                size_cells(t, SIZES[order[k]]);
                qr_micro_grid m = grids[g];
                m.n = SIZES[order[k]];
                // Affine on the centres first, then the foreshortening from
                // there, then affine on the means from the same start, each
                // only when the one before does not read. The later two
                // mend the sampling of the data cells (by a fraction of a
                // module), not fixed cells that the first fit misses: they
                // run only when those passed the read's bar.
                for (const fit_mode mode : {fit_mode::centres, fit_mode::perspective, fit_mode::means}) {
                    if (mode != fit_mode::centres && rd.agreed < MIN_AGREE) break;
                    if (mode == fit_mode::means) m = grids[g], m.n = SIZES[order[k]];
                    refine(s, m, t, mode, 0.1, 3);
                    qr_decoded d;
                    if (rd.read(m, t, d)) {
                        out.push_back(std::move(d));
                        ++found;
                        read = true;
                        break;
                    }
                }
            }
        }
    }
    return found;
}
