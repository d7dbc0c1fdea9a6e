// The perspective grid: a projective map from three finder centres and the
// alignment patterns, cells sampled through it.
//
// Three finder centres fix an affine map only; a tilted sheet needs the
// fourth corner too. It comes first from a guess (the parallelogram, or the
// foreshortening that the three finders' sizes show), then from the bottom
// right alignment pattern found by template matching near the guess, and
// for larger versions from every alignment pattern found, fitted by least
// squares. What the homography still misses at each alignment pattern is
// kept as an offset and blended across the lattice, which follows a bent
// sheet.
#include "qrcode_grid_perspective.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------- homography
qr_pt qr_homography::map(double u, double v) const {
    const double d = m[6] * u + m[7] * v + 1.0;
    const double s = std::fabs(d) < 1e-12 ? 1e12 : 1.0 / d;
    return {(m[0] * u + m[1] * v + m[2]) * s, (m[3] * u + m[4] * v + m[5]) * s};
}

namespace {

// Points moved to their centroid and scaled to a mean distance of sqrt(2):
// the normal equations stay well conditioned at any image size.
struct similarity {
    double s = 1, tx = 0, ty = 0;  // p' = s * p + t
};

similarity normaliser(const qr_pt *p, int n) {
    double cx = 0, cy = 0;
    for (int i = 0; i < n; ++i) cx += p[i].x, cy += p[i].y;
    cx /= n, cy /= n;
    double d = 0;
    for (int i = 0; i < n; ++i) d += std::hypot(p[i].x - cx, p[i].y - cy);
    d /= n;
    similarity t;
    t.s = d > 1e-12 ? std::sqrt(2.0) / d : 1.0;
    t.tx = -cx * t.s, t.ty = -cy * t.s;
    return t;
}

// Solves a (k x k, row-major, with the right-hand side as column k) by
// Gaussian elimination with partial pivoting; false when singular.
bool solve(double *a, int k, double *x) {
    const int cols = k + 1;
    for (int c = 0; c < k; ++c) {
        int piv = c;
        for (int r = c + 1; r < k; ++r) {
            if (std::fabs(a[r * cols + c]) > std::fabs(a[piv * cols + c])) piv = r;
        }
        if (std::fabs(a[piv * cols + c]) < 1e-12) return false;
        if (piv != c) {
            for (int j = 0; j < cols; ++j) std::swap(a[c * cols + j], a[piv * cols + j]);
        }
        for (int r = c + 1; r < k; ++r) {
            const double f = a[r * cols + c] / a[c * cols + c];
            for (int j = c; j < cols; ++j) a[r * cols + j] -= f * a[c * cols + j];
        }
    }
    for (int r = k - 1; r >= 0; --r) {
        double s = a[r * cols + k];
        for (int j = r + 1; j < k; ++j) s -= a[r * cols + j] * x[j];
        x[r] = s / a[r * cols + r];
    }
    return true;
}

}  // namespace

bool qr_homography_fit(const qr_pt *cells, const qr_pt *pixels, int n, qr_homography &out) {
    if (n < 4) return false;
    const similarity tc = normaliser(cells, n), tp = normaliser(pixels, n);
    // Normal equations of the eight unknowns of the normalised map.
    double ata[8 * 9] = {};
    for (int i = 0; i < n; ++i) {
        const double u = cells[i].x * tc.s + tc.tx, v = cells[i].y * tc.s + tc.ty;
        const double x = pixels[i].x * tp.s + tp.tx, y = pixels[i].y * tp.s + tp.ty;
        const double rows[2][9] = {{u, v, 1, 0, 0, 0, -u * x, -v * x, x},
                                   {0, 0, 0, u, v, 1, -u * y, -v * y, y}};
        for (const auto &r : rows) {
            for (int a = 0; a < 8; ++a) {
                for (int b = 0; b < 9; ++b) ata[a * 9 + b] += r[a] * r[b];
            }
        }
    }
    double hn[8];
    if (!solve(ata, 8, hn)) return false;
    // Undo the normalisations: H = Tp^-1 * Hn * Tc, scaled so that h22 = 1.
    const double Hn[3][3] = {{hn[0], hn[1], hn[2]}, {hn[3], hn[4], hn[5]}, {hn[6], hn[7], 1.0}};
    const double Tc[3][3] = {{tc.s, 0, tc.tx}, {0, tc.s, tc.ty}, {0, 0, 1}};
    const double Tpi[3][3] = {{1 / tp.s, 0, -tp.tx / tp.s}, {0, 1 / tp.s, -tp.ty / tp.s}, {0, 0, 1}};
    double t[3][3] = {}, r[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) t[i][j] += Hn[i][k] * Tc[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += Tpi[i][k] * t[k][j];
    if (std::fabs(r[2][2]) < 1e-12) return false;
    const double s = 1.0 / r[2][2];
    out.m[0] = r[0][0] * s, out.m[1] = r[0][1] * s, out.m[2] = r[0][2] * s;
    out.m[3] = r[1][0] * s, out.m[4] = r[1][1] * s, out.m[5] = r[1][2] * s;
    out.m[6] = r[2][0] * s, out.m[7] = r[2][1] * s;
    for (double v : out.m) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

int qr_alignment_positions(int version, int *pos) {
    if (version < 2 || version > 40) return 0;
    const int n = version / 7 + 2;
    const int size = version * 4 + 17;
    const int step = (version == 32) ? 26 : (version * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    pos[0] = 6;
    for (int i = n - 1, p = size - 7; i >= 1; --i, p -= step) pos[i] = p;
    return n;
}

// ---------------------------------------------------------------- grid map
qr_pt qr_grid_map::map(double u, double v) const {
    qr_pt p = h.map(u, v);
    if (!piecewise || lattice < 2) return p;
    // Offsets blended bilinearly between the lattice points around (u, v)
    // (lattice point i sits at cell centre pos[i] + 0.5); outside the
    // lattice the nearest patch's blend is held at its edge.
    auto locate = [&](double c, int *i0, double *f) {
        int i = 0;
        while (i + 2 < lattice && c > pos[i + 1] + 0.5) ++i;
        const double a = pos[i] + 0.5, b = pos[i + 1] + 0.5;
        *i0 = i;
        *f = extrapolate ? (c - a) / (b - a) : std::clamp((c - a) / (b - a), 0.0, 1.0);
    };
    int i, j;
    double fu, fv;
    locate(u, &i, &fu);
    locate(v, &j, &fv);
    const qr_pt &c00 = corr[j][i], &c10 = corr[j][i + 1], &c01 = corr[j + 1][i], &c11 = corr[j + 1][i + 1];
    p.x += (c00.x * (1 - fu) + c10.x * fu) * (1 - fv) + (c01.x * (1 - fu) + c11.x * fu) * fv;
    p.y += (c00.y * (1 - fu) + c10.y * fu) * (1 - fv) + (c01.y * (1 - fu) + c11.y * fu) * fv;
    return p;
}

namespace {

// Bilinear grey level at (x, y), pixel centres at integers; 255 outside.
inline double grey_at(const unsigned char *g, int w, int h, double x, double y) {
    if (!(x >= 0.0 && y >= 0.0 && x <= double(w - 1) && y <= double(h - 1))) return 255.0;
    const int x0 = std::min(int(x), w - 2 < 0 ? 0 : w - 2), y0 = std::min(int(y), h - 2 < 0 ? 0 : h - 2);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    const unsigned char *r0 = g + size_t(y0) * w, *r1 = g + size_t(y1) * w;
    return (r0[x0] * (1 - fx) + r0[x1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x1] * fx) * fy;
}

// How well an alignment pattern (dark centre, light ring, dark ring, 5 x 5
// modules) fits at cell centre (cu, cv) through hom: the light ring's mean
// minus the mean of the dark parts, 0..255.
double alignment_score(const unsigned char *g, int w, int h, const qr_homography &hom, double cu,
                       double cv) {
    double dark = 0, light = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const qr_pt p = hom.map(cu + dx, cv + dy);
            const double v = grey_at(g, w, h, p.x - 0.5, p.y - 0.5);
            if (std::max(std::abs(dx), std::abs(dy)) == 1) light += v;
            else dark += v;
        }
    }
    return light / 8.0 - dark / 17.0;
}

// The best alignment-pattern centre within `radius` cells of (cu, cv):
// a coarse scan, then a fine one about its best. Returns the score.
double find_alignment(const unsigned char *g, int w, int h, const qr_homography &hom, double cu,
                      double cv, double radius, double *bu, double *bv) {
    double best = -1e9, su = cu, sv = cv;
    // Wide searches step a whole cell first (the pattern still scores well
    // half a cell off), then every search narrows twice about its best.
    const double coarse = radius > 4.0 ? 1.0 : 0.5;
    for (double dv = -radius; dv <= radius + 1e-9; dv += coarse) {
        for (double du = -radius; du <= radius + 1e-9; du += coarse) {
            const double s = alignment_score(g, w, h, hom, cu + du, cv + dv);
            if (s > best) best = s, su = cu + du, sv = cv + dv;
        }
    }
    for (double span : {coarse, 0.25}) {
        const double ou = su, ov = sv, step = span / 4.0;
        for (double dv = -span; dv <= span + 1e-9; dv += step) {
            for (double du = -span; du <= span + 1e-9; du += step) {
                const double s = alignment_score(g, w, h, hom, ou + du, ov + dv);
                if (s > best) best = s, su = ou + du, sv = ov + dv;
            }
        }
    }
    *bu = su, *bv = sv;
    return best;
}

// Grey range of the three finders' neighbourhood, to judge scores by.
double contrast_near(const unsigned char *g, int w, int h, qr_pt a, double module) {
    int lo = 255, hi = 0;
    const int r = std::max(2, int(module * 4.5));
    for (int y = std::max(0, int(a.y) - r); y <= std::min(h - 1, int(a.y) + r); ++y) {
        for (int x = std::max(0, int(a.x) - r); x <= std::min(w - 1, int(a.x) + r); ++x) {
            lo = std::min(lo, int(g[size_t(y) * w + x]));
            hi = std::max(hi, int(g[size_t(y) * w + x]));
        }
    }
    return double(hi - lo);
}

}  // namespace

bool qr_grid_map_fit(const unsigned char *gray, int w, int h, qr_pt A, qr_pt B, qr_pt C, double sa,
                     double sb, double sc, int version, qr_grid_start start, qr_grid_map &out,
                     bool use_alignment) {
    if (gray == nullptr || w <= 0 || h <= 0 || version < 1 || version > 40) return false;
    const int n = 4 * version + 17;
    out = qr_grid_map{};
    out.n = n;
    // Finder centres sit at cell centres 3.5 from the edges.
    const double L = n - 7;
    const qr_pt cA{3.5, 3.5}, cB{n - 3.5, 3.5}, cC{3.5, n - 3.5}, cD{n - 3.5, n - 3.5};
    qr_pt D{B.x + C.x - A.x, B.y + C.y - A.y};
    if (start == qr_grid_start::finder_sizes && sa > 0 && sb > 0 && sc > 0) {
        // Module size falls as 1 / w with w = 1 + g u' + h v' (cell offsets
        // from A); the sizes at B and C give g and h, which place D.
        const double wb = sa / sb, wc = sa / sc;
        const double wd = wb + wc - 1.0;
        if (!(wd > 0.2 && wd < 5.0)) return false;
        const double ax = (B.x * wb - A.x) / L, ay = (B.y * wb - A.y) / L;
        const double bx = (C.x * wc - A.x) / L, by = (C.y * wc - A.y) / L;
        D = {(A.x + ax * L + bx * L) / wd, (A.y + ay * L + by * L) / wd};
    }
    const qr_pt cells4[4] = {cA, cB, cC, cD};
    qr_pt pix4[4] = {A, B, C, D};
    if (!qr_homography_fit(cells4, pix4, 4, out.h)) return false;
    if (version < 2 || !use_alignment) return true;

    int pos[7];
    const int np = qr_alignment_positions(version, pos);
    const double module = (sa + sb + sc) / 3.0;
    const double floor_score = 0.25 * contrast_near(gray, w, h, A, module);
    // The bottom-right alignment pattern: within a radius that covers a
    // strong tilt, then the map through it.
    const double br = pos[np - 1] + 0.5;
    double bu, bv;
    const double radius = std::clamp(0.12 * n, 3.0, 10.0);
    const double s = find_alignment(gray, w, h, out.h, br, br, radius, &bu, &bv);
    if (s > floor_score) {
        // The pattern found at (bu, bv) by the old map is at (br, br) truly.
        const qr_pt at = out.h.map(bu, bv);
        const qr_pt cells[4] = {cA, cB, cC, {br, br}};
        const qr_pt pix[4] = {A, B, C, at};
        qr_homography refined;
        if (qr_homography_fit(cells, pix, 4, refined)) {
            out.h = refined;
            out.found = 1;
        }
    }
    return true;
}

bool qr_grid_map_refine(const unsigned char *gray, int w, int h, qr_pt A, qr_pt B, qr_pt C,
                        double module, qr_grid_map &out) {
    const int n = out.n, version = (n - 17) / 4;
    int pos[7];
    const int np = qr_alignment_positions(version, pos);
    if (np < 3 || out.found == 0) return false;
    const qr_pt cA{3.5, 3.5}, cB{n - 3.5, 3.5}, cC{3.5, n - 3.5};
    const double floor_score = 0.25 * contrast_near(gray, w, h, A, module);
    // Every alignment pattern, searched close to where the map puts it, then
    // all of them with the finders by least squares.
    qr_pt cells[52], pix[52];
    int k = 0;
    cells[k] = cA, pix[k++] = A;
    cells[k] = cB, pix[k++] = B;
    cells[k] = cC, pix[k++] = C;
    bool have[7][7] = {};
    qr_pt seen[7][7];
    for (int j = 0; j < np; ++j) {
        for (int i = 0; i < np; ++i) {
            if ((i == 0 && j == 0) || (i == np - 1 && j == 0) || (i == 0 && j == np - 1)) continue;
            const double cu = pos[i] + 0.5, cv = pos[j] + 0.5;
            double fu, fv;
            if (find_alignment(gray, w, h, out.h, cu, cv, 2.0, &fu, &fv) <= floor_score) continue;
            seen[j][i] = out.h.map(fu, fv);
            have[j][i] = true;
            cells[k] = {cu, cv}, pix[k++] = seen[j][i];
        }
    }
    qr_homography fitted;
    if (k >= 5 && qr_homography_fit(cells, pix, k, fitted)) out.h = fitted;
    out.found = k - 3;
    // The offsets left at each lattice point; the finders' corners of the
    // lattice and patterns not found keep offset 0 (the homography there).
    out.lattice = np;
    std::copy(pos, pos + np, out.pos);
    for (int j = 0; j < np; ++j) {
        for (int i = 0; i < np; ++i) {
            if (!have[j][i]) continue;
            const qr_pt p = out.h.map(pos[i] + 0.5, pos[j] + 0.5);
            out.corr[j][i] = {seen[j][i].x - p.x, seen[j][i].y - p.y};
        }
    }
    return true;
}

void qr_grid_levels(const unsigned char *gray, int w, int h, const qr_grid_map &m,
                    unsigned char *levels) {
    const int n = m.n;
    static constexpr double OFF[5][2] = {{0, 0}, {-0.22, -0.22}, {0.22, -0.22}, {-0.22, 0.22}, {0.22, 0.22}};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double sum = 0;
            for (const auto &o : OFF) {
                const qr_pt p = m.map(x + 0.5 + o[0], y + 0.5 + o[1]);
                sum += grey_at(gray, w, h, p.x - 0.5, p.y - 0.5);
            }
            levels[y * n + x] = uint8_t(std::lround(sum / 5.0));
        }
    }
}

bool qr_grid_threshold(const unsigned char *levels, int n, int variant, unsigned char *bits) {
    if (variant < 0 || variant >= QR_GRID_THRESHOLD_VARIANTS) return false;
    const int nn = n * n;
    std::memset(bits, 0, size_t(nn + 7) / 8);
    auto set = [&](int k) { bits[k >> 3] |= uint8_t(1u << (k & 7)); };
    if (variant < 3) {
        // Otsu over the cells' own levels.
        uint32_t hist[256] = {};
        for (int k = 0; k < nn; ++k) ++hist[levels[k]];
        double sum_all = 0;
        for (int i = 0; i < 256; ++i) sum_all += double(i) * hist[i];
        double sum_lo = 0, best = -1, m_lo = 0, m_hi = 255;
        uint32_t n_lo = 0;
        int t = 127;
        for (int i = 0; i < 256; ++i) {
            n_lo += hist[i];
            sum_lo += double(i) * hist[i];
            if (n_lo == 0 || n_lo == uint32_t(nn)) continue;
            const double a = sum_lo / n_lo, b = (sum_all - sum_lo) / (nn - n_lo);
            const double between = double(n_lo) * double(nn - n_lo) * (b - a) * (b - a);
            if (between > best) best = between, t = i, m_lo = a, m_hi = b;
        }
        // The moved thresholds: a fifth of the way towards each class mean.
        double th = t;
        if (variant == 1) th = t - 0.2 * (t - m_lo);
        if (variant == 2) th = t + 0.2 * (m_hi - t);
        for (int k = 0; k < nn; ++k) {
            if (levels[k] <= th) set(k);
        }
        return true;
    }
    // Local: each cell against the mean of the 9 x 9 cells around it, so a
    // shadow across the symbol does not swallow one side.
    const int r = 4;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            int sum = 0, cnt = 0;
            for (int yy = std::max(0, y - r); yy <= std::min(n - 1, y + r); ++yy) {
                for (int xx = std::max(0, x - r); xx <= std::min(n - 1, x + r); ++xx) {
                    sum += levels[yy * n + xx];
                    ++cnt;
                }
            }
            if (levels[y * n + x] * cnt < sum) set(y * n + x);
        }
    }
    return true;
}

qr_grey_image qr_grid_rectify(const unsigned char *gray, int w, int h, const qr_grid_map &m,
                              int ppm, int quiet) {
    qr_grey_image img;
    if (gray == nullptr || m.n <= 0 || ppm <= 0 || quiet < 0) return img;
    const int side = (m.n + 2 * quiet) * ppm;
    img.w = img.h = side;
    img.px.assign(size_t(side) * side, 255);
    for (int y = 0; y < side; ++y) {
        const double v = (y + 0.5) / ppm - quiet;
        if (v < 0 || v >= m.n) continue;
        unsigned char *row = img.px.data() + size_t(y) * side;
        for (int x = 0; x < side; ++x) {
            const double u = (x + 0.5) / ppm - quiet;
            if (u < 0 || u >= m.n) continue;
            const qr_pt p = m.map(u, v);
            row[x] = uint8_t(std::lround(grey_at(gray, w, h, p.x - 0.5, p.y - 0.5)));
        }
    }
    return img;
}

// ---------------------------------------------------------------- search
namespace {

// The same share straight from the image through a map, before any cell
// is sampled: each timing cell's five-point mean against the mean of all of
// them (the timing lines are half dark).
double timing_agreement_map(const unsigned char *g, int w, int h, const qr_grid_map &m) {
    const int n = m.n;
    double lv[2][QR_MAX_SIZE];
    double mean = 0;
    int cnt = 0;
    for (int i = 8; i <= n - 9; ++i) {
        for (int line = 0; line < 2; ++line) {
            const double u = line ? 6.5 : i + 0.5, v = line ? i + 0.5 : 6.5;
            double sum = 0;
            for (double o : {-0.2, 0.2}) {
                for (double q : {-0.2, 0.2}) {
                    const qr_pt p = m.map(u + o, v + q);
                    sum += grey_at(g, w, h, p.x - 0.5, p.y - 0.5);
                }
            }
            lv[line][i] = sum / 4.0;
            mean += sum / 4.0;
            ++cnt;
        }
    }
    if (cnt == 0) return 0.0;
    mean /= cnt;
    int good = 0;
    for (int i = 8; i <= n - 9; ++i) {
        for (int line = 0; line < 2; ++line) good += (lv[line][i] < mean) == (i % 2 == 0);
    }
    return double(good) / cnt;
}

// The timing lines' share against the levels' mean.
double timing_agreement(const unsigned char *levels, int n) {
    double mean = 0;
    for (int k = 0; k < n * n; ++k) mean += levels[k];
    mean /= double(n) * n;
    return qr_timing_share(n, [&](int k) { return levels[k] < mean; });
}

// Looser than the affine fallback's test: a tilt shortens one side and
// opens or closes the angle at A.
bool triple_plausible(qr_pt A, qr_pt B, qr_pt C) {
    const double ux = B.x - A.x, uy = B.y - A.y, vx = C.x - A.x, vy = C.y - A.y;
    const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    if (lu < 14.0 || lv < 14.0) return false;
    if (!(ux * vy - uy * vx > 0.0)) return false;  // C clockwise of B: not mirrored
    if (std::fabs((ux * vx + uy * vy) / (lu * lv)) > 0.5) return false;  // 60..120 degrees
    const double ratio = lu / lv;
    return ratio >= 0.5 && ratio <= 2.0;
}

// The side of a finder's 3 x 3 middle as one module (between a square and a
// disc of three modules across).
double module_of(const qr_capstone &c) { return std::sqrt(double(c.inner_pixels) / 8.0); }

constexpr int MAX_TRIPLES = 6;
// Grown lattices per search: each costs an alignment search per lattice
// point and a sampled grid, and only a map at a version its own version
// information names gets one.
constexpr int MAX_GROWS = 1;
constexpr double MIN_TIMING = QR_MIN_TIMING_SHARE;

// The version that a timing line shows: the line from finder centre P to Q
// moved 3 modules towards the third finder runs along the finders' dark
// borders and the timing pattern between them, 2 v + 1 dark modules. 0
// when the runs cannot be counted.
int timing_version(const unsigned char *g, int w, int h, qr_pt P, qr_pt Q, qr_pt toward_p,
                   qr_pt toward_q, double sp, double sq) {
    const double lp = std::hypot(toward_p.x, toward_p.y), lq = std::hypot(toward_q.x, toward_q.y);
    if (lp <= 0 || lq <= 0) return 0;
    const qr_pt p{P.x + toward_p.x / lp * 3.0 * sp, P.y + toward_p.y / lp * 3.0 * sp};
    const qr_pt q{Q.x + toward_q.x / lq * 3.0 * sq, Q.y + toward_q.y / lq * 3.0 * sq};
    const double len = std::hypot(q.x - p.x, q.y - p.y);
    const double module = std::min(sp, sq);
    if (!(module >= 1.0) || len < 10 * module) return 0;
    // Four samples per module at the smaller size; the threshold halfway
    // between the darkest and lightest of a window of about 5 modules.
    const int steps = std::min(4000, int(len / module * 4.0));
    std::vector<double> v(size_t(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        v[size_t(i)] = grey_at(g, w, h, p.x + (q.x - p.x) * t - 0.5, p.y + (q.y - p.y) * t - 0.5);
    }
    const int win = 10;
    int runs = 0;
    bool dark = false;
    for (int i = 0; i <= steps; ++i) {
        double lo = 255, hi = 0;
        for (int k = std::max(0, i - win); k <= std::min(steps, i + win); ++k) {
            lo = std::min(lo, v[size_t(k)]);
            hi = std::max(hi, v[size_t(k)]);
        }
        // Flat stretches (inside a border) keep the previous state.
        if (hi - lo < 24) continue;
        const bool d = v[size_t(i)] < (lo + hi) * 0.5;
        if (d && !dark) ++runs;
        dark = d;
    }
    if (runs < 5 || runs % 2 == 0) return 0;
    const int version = (runs - 3) / 2;
    return version >= 1 && version <= 40 ? version : 0;
}

}  // namespace

int qr_version_info_through(const unsigned char *gray, int w, int h, const qr_grid_map &m) {
    const int n = m.n;
    if (n < 45) return 0;
    auto level = [&](int x, int y) {
        double sum = 0;
        for (double o : {-0.2, 0.2}) {
            for (double q : {-0.2, 0.2}) {
                const qr_pt p = m.map(x + 0.5 + o, y + 0.5 + q);
                sum += grey_at(gray, w, h, p.x - 0.5, p.y - 0.5);
            }
        }
        return sum / 4.0;
    };
    int best_version = 0, best_distance = 4;
    for (int block = 0; block < 2; ++block) {
        // (x, y) of bit k and of the finder border / separator cells beside
        // the block, whose levels set its threshold. Block 0 lies left of the
        // top-right finder, block 1 above the bottom-left one.
        auto cell = [&](int k, int *x, int *y) {
            if (block == 0) *x = n - 11 + k % 3, *y = k / 3;
            else *x = k / 3, *y = n - 11 + k % 3;
        };
        double dark = 0, light = 0;
        for (int k = 0; k < 7; ++k) {
            dark += block == 0 ? level(n - 7, k) : level(k, n - 7);
            light += block == 0 ? level(n - 8, k) : level(k, n - 8);
        }
        if (light - dark < 7 * 16.0) continue;  // no finder edge there
        const double threshold = (dark + light) / 14.0;
        uint32_t word = 0;
        for (int k = 0; k < 18; ++k) {
            int x, y;
            cell(k, &x, &y);
            word |= uint32_t(level(x, y) < threshold) << k;
        }
        for (int v = 7; v <= 40; ++v) {
            uint32_t r = uint32_t(v) << 12;
            for (int i = 17; i >= 12; --i) {
                if ((r >> i) & 1) r ^= 0x1F25u << (i - 12);
            }
            const int d = __builtin_popcount((uint32_t(v) << 12 | r) ^ word);
            if (d < best_distance) best_distance = d, best_version = v;
        }
    }
    return best_version;
}

namespace {

// The version that the version information names through the finders'
// maps (both starts) at sizes about `guess` (the finders' sizes can be
// several versions out at two pixels a module): the one that most of them
// read, and at least two; 0 when none. One read alone can land on a wrong
// version's codeword (a block sampled a module off can resemble a
// neighbouring version's), and a tilted symbol's own size may read nothing
// through a map that does not follow the tilt.
int named_version(const unsigned char *g, int w, int h, qr_pt A, qr_pt B, qr_pt C, double sa, double sb,
                  double sc, int guess) {
    int votes[41] = {};
    int best = 0;
    for (int d : {0, 2, -2, 4, -4, 6}) {
        const int at = guess + d;
        if (at < 7 || at > 40) continue;
        for (qr_grid_start start : {qr_grid_start::parallelogram, qr_grid_start::finder_sizes}) {
            qr_grid_map m;
            if (!qr_grid_map_fit(g, w, h, A, B, C, sa, sb, sc, at, start, m, false)) continue;
            const int v = qr_version_info_through(g, w, h, m);
            if (v == 0 || std::abs(v - guess) > 8) continue;
            if (++votes[v] > votes[best]) best = v;
        }
    }
    return votes[best] >= 2 ? best : 0;
}

}  // namespace

int qr_read_perspective(const unsigned char *gray, int w, int h, const qr_capstone *caps, int count,
                        const qr_cells_reader &read_cells, const qr_image_reader &read_image,
                        qr_perspective_stats *stats, const qr_cells_reader &read_model1) {
    qr_perspective_stats local;
    qr_perspective_stats &st = stats ? *stats : local;
    st = {};
    if (gray == nullptr || caps == nullptr || count < 3 || w <= 0 || h <= 0) return 0;
    count = std::min(count, QR_MAX_CAPSTONES);
    std::vector<unsigned char> levels(size_t(QR_MAX_SIZE) * QR_MAX_SIZE);
    std::vector<unsigned char> bits((size_t(QR_MAX_SIZE) * QR_MAX_SIZE + 7) / 8);
    int version = 0;  // of the map being read
    // The cells of a map through each threshold, when its timing lines
    // alternate; then its rectified image once.
    auto read_levels = [&](const qr_grid_map &m) {
        qr_grid_levels(gray, w, h, m, levels.data());
        if (timing_agreement(levels.data(), m.n) < MIN_TIMING) return false;
        ++st.timed;
        for (int t = 0; read_cells && t < QR_GRID_THRESHOLD_VARIANTS; ++t) {
            qr_grid_threshold(levels.data(), m.n, t, bits.data());
            ++st.grids;
            if (read_cells(bits.data(), m.n)) {
                st.version = version, st.piecewise = m.piecewise, st.aligned = m.found, st.map = m;
                return true;
            }
        }
        return false;
    };
    auto read_rectified = [&](const qr_grid_map &m) {
        if (!read_image) return false;
        const qr_grey_image img = qr_grid_rectify(gray, w, h, m, QR_RECTIFY_PPM, QR_RECTIFY_QUIET);
        ++st.images;
        if (!read_image(img)) return false;
        st.version = version, st.piecewise = m.piecewise, st.aligned = m.found, st.map = m;
        return true;
    };
    for (int a = 0; a < count; ++a) {
        for (int b = 0; b < count; ++b) {
            for (int c = 0; c < count; ++c) {
                if (a == b || b == c || a == c) continue;
                const qr_pt A{caps[a].fx + 0.5, caps[a].fy + 0.5};
                const qr_pt B{caps[b].fx + 0.5, caps[b].fy + 0.5};
                const qr_pt C{caps[c].fx + 0.5, caps[c].fy + 0.5};
                if (!triple_plausible(A, B, C)) continue;
                if (++st.triples > MAX_TRIPLES) return 0;
                const double sa = module_of(caps[a]), sb = module_of(caps[b]), sc = module_of(caps[c]);
                // Finder spacing over module size: 4 v + 10 modules.
                const double span = (std::hypot(B.x - A.x, B.y - A.y) / ((sa + sb) * 0.5) +
                                     std::hypot(C.x - A.x, C.y - A.y) / ((sa + sc) * 0.5)) * 0.5;
                const int est = std::clamp(int(std::lround((span - 10.0) / 4.0)), 1, 40);
                // The timing lines' count first when the two agree, then the
                // versions about the estimate from the finders' sizes.
                const qr_pt ac{C.x - A.x, C.y - A.y}, ab{B.x - A.x, B.y - A.y};
                const qr_pt bd{C.x - A.x, C.y - A.y}, cd{B.x - A.x, B.y - A.y};
                const int tv = timing_version(gray, w, h, A, B, ac, bd, sa, sb);
                const int tu = timing_version(gray, w, h, A, C, ab, cd, sa, sc);
                int versions[7], nv = 0;
                if (tv != 0 && tv == tu) versions[nv++] = tv;
                for (int d : {0, 1, -1, 2, -2}) {
                    const int v = est + d;
                    if (v < 1 || v > 40 || (nv > 0 && v == versions[0])) continue;
                    versions[nv++] = v;
                }
                // The version information read through the finders' map at
                // the estimate, kept when it also reads back as itself
                // through its own size's map: the finders' sizes and the
                // straight timing count both mislead on a bent sheet.
                const int named = named_version(gray, w, h, A, B, C, sa, sb, sc, std::max(est, 7));
                if (named != 0 && std::find(versions, versions + nv, named) == versions + nv) versions[nv++] = named;
                for (int vi = 0; vi < nv; ++vi) {
                    version = versions[vi];
                    const bool first = vi == 0;
                    // Model 1: the affine map as it is, no alignment patterns.
                    qr_grid_map plain;
                    if (read_model1 && version <= 14 &&
                        qr_grid_map_fit(gray, w, h, A, B, C, sa, sb, sc, version, qr_grid_start::parallelogram,
                                        plain, false) &&
                        timing_agreement_map(gray, w, h, plain) >= MIN_TIMING) {
                        ++st.maps;
                        qr_grid_levels(gray, w, h, plain, levels.data());
                        for (int t = 0; t < QR_GRID_THRESHOLD_VARIANTS; ++t) {
                            qr_grid_threshold(levels.data(), plain.n, t, bits.data());
                            ++st.grids;
                            if (read_model1(bits.data(), plain.n)) {
                                st.version = version, st.model1 = true, st.map = plain;
                                return 1;
                            }
                        }
                    }
                    qr_pt last_d{-1e9, -1e9};
                    for (qr_grid_start start : {qr_grid_start::parallelogram, qr_grid_start::finder_sizes}) {
                        qr_grid_map m;
                        if (!qr_grid_map_fit(gray, w, h, A, B, C, sa, sb, sc, version, start, m)) continue;
                        // A second start that ends at the same fourth corner
                        // would only repeat the first.
                        const qr_pt d = m.h.map(m.n - 3.5, m.n - 3.5);
                        if (std::hypot(d.x - last_d.x, d.y - last_d.y) < 0.5 * sa) continue;
                        last_d = d;
                        const qr_grid_map fitted = m;
                        if (timing_agreement_map(gray, w, h, m) >= MIN_TIMING) {
                            qr_grid_map_refine(gray, w, h, A, B, C, (sa + sb + sc) / 3.0, m);
                            // A version with alignment patterns whose bottom-right
                            // one is nowhere near is the wrong version.
                            if (!(version >= 2 && m.found == 0 && !first)) {
                                ++st.maps;
                                for (int pw = m.lattice >= 3 ? 1 : 0; pw >= 0; --pw) {
                                    m.piecewise = pw != 0;
                                    if (read_levels(m)) return 1;
                                }
                                m.piecewise = m.lattice >= 3;
                                if (st.timed > 0 && read_rectified(m)) return 1;
                            }
                        }
                        // Last for this map, and only at the version that its
                        // version information names: the lattice grown from
                        // the finders, which follows a bent sheet.
                        if (version == named && st.grows < MAX_GROWS) {
                            qr_grid_map g = fitted;
                            ++st.grows;
                            if (!qr_grid_map_grow(gray, w, h, A, B, C, (sa + sb + sc) / 3.0, g)) continue;
                            if (g.found * 2 < g.lattice * g.lattice - 3) continue;
                            ++st.maps;
                            // Its timing lines first (a few hundred samples
                            // before the whole grid's), then cells only: a
                            // rectified image of a symbol this large costs
                            // many times the cells' reads.
                            if (timing_agreement_map(gray, w, h, g) < MIN_TIMING) continue;
                            if (read_levels(g)) return st.grown = true, 1;
                        }
                    }
                }
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------- grown lattice
namespace {

// The normalised correlation with the template from the 25 levels' sum,
// sum of squares and the sum over the 8 ring cells. Template +1 on the ring,
// -1 on the other 17 (mean -9/25): sum (v - mean) t = 2 ring - sum, and
// sum (t - tmean)^2 = 25 - 81/25.
inline double ncc_of(double sum, double sq, double ring) {
    const double var = sq - sum * sum / 25.0;
    if (var <= 1e-9) return 0.0;
    return (2.0 * ring - sum) / std::sqrt(var * (25.0 - 81.0 / 25.0));
}

// The normalised correlation of the 5 x 5 alignment template (light inner
// ring, dark centre and outer ring) with the grey levels at the 25 module
// centres about p, module steps ex and ey; *spread gets the samples'
// standard deviation (a flat patch correlates with anything).
double alignment_ncc(const unsigned char *g, int w, int h, qr_pt p, qr_pt ex, qr_pt ey, double *spread,
                     bool smooth = false) {
    // Smooth: each cell the mean of four points a quarter module about its
    // centre. On sharp edges a single point per cell scores the same over a
    // plateau, and the peak's place is lost; on a blurred photo the single
    // point tells the pattern from data better.
    static constexpr double SPOT[1][2] = {{0, 0}};
    static constexpr double SPREAD[4][2] = {{-0.25, -0.25}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}};
    const double(*points)[2] = smooth ? SPREAD : SPOT;
    const int count = smooth ? 4 : 1;
    double s = 0, ss = 0, st = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            double v = 0;
            for (int k = 0; k < count; ++k) {
                const double u = dx + points[k][0], t = dy + points[k][1];
                v += grey_at(g, w, h, p.x + u * ex.x + t * ey.x - 0.5, p.y + u * ex.y + t * ey.y - 0.5);
            }
            v /= count;
            s += v, ss += v * v;
            if (std::max(std::abs(dx), std::abs(dy)) == 1) st += v;
        }
    }
    *spread = std::sqrt(std::max(0.0, ss - s * s / 25.0) / 25.0);
    return ncc_of(s, ss, st);
}

}  // namespace

bool qr_grid_map_grow(const unsigned char *gray, int w, int h, qr_pt A, qr_pt B, qr_pt C, double module,
                      qr_grid_map &out, qr_lattice_stats *stats) {
    const int n = out.n, version = (n - 17) / 4;
    int pos[7];
    const int np = qr_alignment_positions(version, pos);
    if (np < 3) return false;
    const double contrast = contrast_near(gray, w, h, A, module);
    qr_pt P[7][7];
    // 0 not placed, 1 found, 2 placed from its neighbours at the end, 3 finder corner
    int state[7][7] = {};
    int tried[7][7];
    for (auto &row : tried) std::fill(row, row + 7, -1);
    const qr_homography &h0 = out.h;
    auto at = [&](int i, int j) { return h0.map(pos[i] + 0.5, pos[j] + 0.5); };
    for (auto [i, j] : {std::pair{0, 0}, {np - 1, 0}, {0, np - 1}}) P[j][i] = at(i, j), state[j][i] = 3;
    auto placed = [&](int i, int j) { return i >= 0 && j >= 0 && i < np && j < np && state[j][i] != 0; };
    qr_lattice_stats local;
    qr_lattice_stats &st = stats ? *stats : local;
    st = {};
    // How well placed points pin (i, j) down: parallelograms count most,
    // straight lines next, single neighbours least.
    auto support_of = [&](int i, int j) {
        int support = 0;
        for (int di : {-1, 1}) {
            for (int dj : {-1, 1}) support += 4 * (placed(i - di, j) && placed(i, j - dj) && placed(i - di, j - dj));
            support += 2 * (placed(i - di, j) && placed(i - 2 * di, j));
            support += 2 * (placed(i, j - di) && placed(i, j - 2 * di));
            support += placed(i - di, j) + placed(i, j - di);
        }
        return support;
    };
    // Where the placed points put (i, j); *tight when a parallelogram or a
    // line does (the search then stays near), not only the homography.
    auto predict = [&](int i, int j, bool *tight) {
        double sx = 0, sy = 0, sw = 0;
        for (int di : {-1, 1}) {
            for (int dj : {-1, 1}) {
                if (!(placed(i - di, j) && placed(i, j - dj) && placed(i - di, j - dj))) continue;
                sx += P[j][i - di].x + P[j - dj][i].x - P[j - dj][i - di].x;
                sy += P[j][i - di].y + P[j - dj][i].y - P[j - dj][i - di].y;
                sw += 1;
            }
        }
        if (sw == 0) {
            for (int d : {-1, 1}) {
                if (placed(i - d, j) && placed(i - 2 * d, j)) {
                    const double f = double(pos[i] - pos[i - d]) / (pos[i - d] - pos[i - 2 * d]);
                    sx += P[j][i - d].x + (P[j][i - d].x - P[j][i - 2 * d].x) * f;
                    sy += P[j][i - d].y + (P[j][i - d].y - P[j][i - 2 * d].y) * f;
                    sw += 1;
                }
                if (placed(i, j - d) && placed(i, j - 2 * d)) {
                    const double f = double(pos[j] - pos[j - d]) / (pos[j - d] - pos[j - 2 * d]);
                    sx += P[j - d][i].x + (P[j - d][i].x - P[j - 2 * d][i].x) * f;
                    sy += P[j - d][i].y + (P[j - d][i].y - P[j - 2 * d][i].y) * f;
                    sw += 1;
                }
            }
        }
        *tight = sw > 0;
        if (sw > 0) return qr_pt{sx / sw, sy / sw};
        // The homography moved by the nearest placed point's offset.
        int bd = 1 << 20;
        qr_pt off{0, 0};
        for (int jj = 0; jj < np; ++jj) {
            for (int ii = 0; ii < np; ++ii) {
                const int d = std::abs(ii - i) + std::abs(jj - j);
                if (!placed(ii, jj) || d >= bd) continue;
                const qr_pt q = at(ii, jj);
                bd = d, off = {P[jj][ii].x - q.x, P[jj][ii].y - q.y};
            }
        }
        const qr_pt b = at(i, j);
        return qr_pt{b.x + off.x, b.y + off.y};
    };
    for (int round = 0; round < 4 * np * np; ++round) {
        // The next point: the one its placed neighbours pin down best, among
        // those not tried yet with as much support.
        int bi = -1, bj = -1, best_support = 0;
        for (int j = 0; j < np; ++j) {
            for (int i = 0; i < np; ++i) {
                if (placed(i, j)) continue;
                const int support = support_of(i, j);
                if (support > tried[j][i] && support > best_support) best_support = support, bi = i, bj = j;
            }
        }
        if (bi < 0) break;
        const int i = bi, j = bj;
        tried[j][i] = best_support;
        bool tight;
        const qr_pt pred = predict(i, j, &tight);
        // Module steps at the prediction, from its placed neighbours where
        // there are some, else from the homography.
        const qr_pt base = at(i, j);
        const qr_pt r0 = h0.map(pos[i] + 1.5, pos[j] + 0.5), d0 = h0.map(pos[i] + 0.5, pos[j] + 1.5);
        qr_pt ex{r0.x - base.x, r0.y - base.y}, ey{d0.x - base.x, d0.y - base.y};
        for (int d : {-1, 1}) {
            if (placed(i - d, j)) {
                const double f = 1.0 / (pos[i] - pos[i - d]);
                ex = {(pred.x - P[j][i - d].x) * f, (pred.y - P[j][i - d].y) * f};
            }
            if (placed(i, j - d)) {
                const double f = 1.0 / (pos[j] - pos[j - d]);
                ey = {(pred.x - P[j - d][i].x) * f, (pred.y - P[j - d][i].y) * f};
            }
        }
        // The search: the template at every half module within two modules
        // (four from the homography alone), read from grey levels sampled
        // once at half-module steps; the best must stand clear of the best
        // more than a module away from it. Then quarter modules about it.
        constexpr int RMAX = 8, SMAX = RMAX + 4;  // half modules
        const int R = tight ? 4 : RMAX, S = R + 4;
        double grey[2 * SMAX + 1][2 * SMAX + 1];
        for (int b = -S; b <= S; ++b) {
            for (int a = -S; a <= S; ++a) {
                grey[b + S][a + S] = grey_at(gray, w, h, pred.x + 0.5 * (a * ex.x + b * ey.x) - 0.5,
                                             pred.y + 0.5 * (a * ex.y + b * ey.y) - 0.5);
            }
        }
        double score[2 * RMAX + 1][2 * RMAX + 1];
        double best = -2;
        int ba = 0, bb = 0;
        for (int b = -R; b <= R; ++b) {
            for (int a = -R; a <= R; ++a) {
                double sum = 0, sq = 0, ring = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const double v = grey[b + S + 2 * dy][a + S + 2 * dx];
                        sum += v, sq += v * v;
                        if (std::max(std::abs(dx), std::abs(dy)) == 1) ring += v;
                    }
                }
                const double s = ncc_of(sum, sq, ring);
                score[b + R][a + R] = s;
                if (s > best) best = s, ba = a, bb = b;
            }
        }
        double second = -2;
        for (int b = -R; b <= R; ++b) {
            for (int a = -R; a <= R; ++a) {
                if (std::max(std::abs(a - ba), std::abs(b - bb)) > 2) second = std::max(second, score[b + R][a + R]);
            }
        }
        // Quarter modules about the best half-module place.
        double spread_best = 0;
        double fbest = -2;
        int fa = 0, fb = 0;
        for (int b = -1; b <= 1; ++b) {
            for (int a = -1; a <= 1; ++a) {
                const double u = 0.5 * ba + 0.25 * a, v = 0.5 * bb + 0.25 * b;
                double spread;
                const double s = alignment_ncc(gray, w, h, {pred.x + u * ex.x + v * ey.x, pred.y + u * ex.y + v * ey.y}, ex, ey, &spread);
                if (s > fbest) fbest = s, fa = a, fb = b, spread_best = spread;
            }
        }
        const bool accept = fbest >= QR_LATTICE_MIN_NCC && fbest - second >= QR_LATTICE_MIN_MARGIN &&
                            spread_best >= QR_LATTICE_MIN_SPREAD * contrast;
        if (st.trace_count < 64) st.trace[st.trace_count++] = {i, j, fbest, second, spread_best / std::max(1.0, contrast), accept};
        if (!accept) continue;
        // The place: the smoothed score at quarter modules about the best,
        // its parabolic peak (at the window's edge, the step's centre).
        const double cu = 0.5 * ba + 0.25 * fa, cv = 0.5 * bb + 0.25 * fb;
        double sm[3][3];
        int sa = 0, sb = 0;
        for (int b = -1; b <= 1; ++b) {
            for (int a = -1; a <= 1; ++a) {
                const double u = cu + 0.25 * a, v = cv + 0.25 * b;
                double spread;
                sm[b + 1][a + 1] = alignment_ncc(gray, w, h, {pred.x + u * ex.x + v * ey.x, pred.y + u * ex.y + v * ey.y},
                                                 ex, ey, &spread, true);
            }
        }
        for (int b = -1; b <= 1; ++b) {
            for (int a = -1; a <= 1; ++a) {
                if (sm[b + 1][a + 1] > sm[sb + 1][sa + 1]) sa = a, sb = b;
            }
        }
        auto vertex = [](double l, double c, double r) {
            const double d = l - 2 * c + r;
            return d < 0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
        };
        double du = sa, dv = sb;
        if (sa == 0) du += vertex(sm[sb + 1][0], sm[sb + 1][1], sm[sb + 1][2]);
        if (sb == 0) dv += vertex(sm[0][sa + 1], sm[1][sa + 1], sm[2][sa + 1]);
        const double u = cu + 0.25 * du, v = cv + 0.25 * dv;
        P[j][i] = {pred.x + u * ex.x + v * ey.x, pred.y + u * ex.y + v * ey.y};
        state[j][i] = 1;
        ++st.found;
    }
    // Points not found: placed from their neighbours, best pinned first.
    for (;;) {
        int bi = -1, bj = -1, best_support = -1;
        for (int j = 0; j < np; ++j) {
            for (int i = 0; i < np; ++i) {
                if (placed(i, j)) continue;
                const int support = support_of(i, j);
                if (support > best_support) best_support = support, bi = i, bj = j;
            }
        }
        if (bi < 0) break;
        bool tight;
        P[bj][bi] = predict(bi, bj, &tight);
        state[bj][bi] = 2;
    }
    out.lattice = np;
    std::copy(pos, pos + np, out.pos);
    for (int j = 0; j < np; ++j) {
        for (int i = 0; i < np; ++i) {
            const qr_pt q = at(i, j);
            out.corr[j][i] = {P[j][i].x - q.x, P[j][i].y - q.y};
        }
    }
    out.found = st.found;
    out.piecewise = out.extrapolate = true;
    // The finder corners of the lattice: moved so that the blend, carried
    // on past the lattice's edge, puts each finder centre where it was seen
    // (the corner's weight there is (1 + 3 / pitch)^2; the other three
    // points of its patch stay).
    const int last = np - 1;
    struct corner {
        int i, j, ni, nj;
        qr_pt centre, cell;
    };
    for (const corner &c : {corner{0, 0, 1, 1, A, {3.5, 3.5}}, corner{last, 0, last - 1, 1, B, {n - 3.5, 3.5}},
                            corner{0, last, 1, last - 1, C, {3.5, n - 3.5}}}) {
        out.corr[c.j][c.i] = {0, 0};
        const qr_pt now = out.map(c.cell.x, c.cell.y);
        const double fu = 1.0 + 3.0 / std::abs(pos[c.ni] - pos[c.i]), fv = 1.0 + 3.0 / std::abs(pos[c.nj] - pos[c.j]);
        out.corr[c.j][c.i] = {(c.centre.x - now.x) / (fu * fv), (c.centre.y - now.y) / (fu * fv)};
    }
    return st.found > 0;
}
