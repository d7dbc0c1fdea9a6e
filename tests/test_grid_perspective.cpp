// The perspective grid: the homography fit, the alignment-pattern refinement,
// the cell thresholds, and symbols warped here by a known projective map (and
// a bend) read through it, as cells and as a rectified image.
#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qrcode_decode_grid.h"
#include "qrcode_grid_perspective.h"
#include "test_decode_images.h"

using namespace vqr_decode_test;

namespace {

// A 3 x 3 projective matrix, row-major, mapping (x, y, 1).
struct mat3 {
    double a[9];
    qr_pt apply(double x, double y) const {
        const double d = a[6] * x + a[7] * y + a[8];
        return {(a[0] * x + a[1] * y + a[2]) / d, (a[3] * x + a[4] * y + a[5]) / d};
    }
    mat3 operator*(const mat3 &o) const {
        mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) r.a[i * 3 + j] += a[i * 3 + k] * o.a[k * 3 + j];
        return r;
    }
    mat3 inverse() const {  // adjugate over determinant
        const double *m = a;
        mat3 r{{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]}};
        const double det = m[0] * r.a[0] + m[1] * r.a[3] + m[2] * r.a[6];
        for (double &v : r.a) v /= det;
        return r;
    }
};

// The sheet turned by `rot` degrees in its plane and tilted by `tilt`
// degrees about its vertical axis, seen by a pinhole camera two sheet
// widths away: the forward map from source pixels to the output image.
mat3 camera(double side, double rot, double tilt) {
    const double c = side / 2, r = rot * M_PI / 180, t = tilt * M_PI / 180, f = 2 * side;
    const mat3 centre{{1, 0, -c, 0, 1, -c, 0, 0, 1}};
    const mat3 turn{{std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1}};
    // Tilt about the vertical axis: x scaled by cos t, depth grows by x sin t.
    const mat3 tiltm{{f * std::cos(t), 0, 0, 0, f, 0, std::sin(t), 0, f}};
    return tiltm * turn * centre;
}

// Output-pixel displacement at (x, y) in an output of size W x H, for a
// sheet that is not flat: the sampled source point is the one the camera
// would show at (x, y) minus this.
using displacement = std::function<qr_pt(double x, double y, double W, double H)>;

// Grey levels (over white) of src seen through forward and then displaced,
// on a light ground, each output pixel the mean of 2 x 2 source samples.
Image warp_with(const Image &src, const mat3 &forward, double reach, const displacement &displace) {
    const mat3 back0 = forward.inverse();
    // Output bounds from the source corners, with a margin.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (double cx : {0.0, double(src.width)}) {
        for (double cy : {0.0, double(src.height)}) {
            const qr_pt p = forward.apply(cx, cy);
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    }
    const double margin = 12 + std::fabs(reach);
    Image out;
    out.width = int(x1 - x0 + 2 * margin);
    out.height = int(y1 - y0 + 2 * margin);
    out.rgba.assign(size_t(out.width) * out.height * 4, 255);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sum = 0;
            for (double oy : {0.25, 0.75}) {
                for (double ox : {0.25, 0.75}) {
                    const qr_pt d = displace(x + ox, y + oy, out.width, out.height);
                    const double X = x + ox + x0 - margin - d.x;
                    const double Y = y + oy + y0 - margin - d.y;
                    const qr_pt s = back0.apply(X, Y);
                    const int sx = int(std::floor(s.x)), sy = int(std::floor(s.y));
                    sum += (sx >= 0 && sy >= 0 && sx < src.width && sy < src.height) ? rgba_gray_white(src.px(sx, sy)) : 255;
                }
            }
            unsigned char *p = &out.rgba[(size_t(y) * out.width + x) * 4];
            p[0] = p[1] = p[2] = uint8_t(sum / 4);
        }
    }
    return out;
}

// The same with a bend: rows pushed down by bend * sin(pi x / width) pixels.
Image warp(const Image &src, const mat3 &forward, double bend = 0) {
    return warp_with(src, forward, bend, [bend](double x, double, double W, double) {
        return qr_pt{0, bend * std::sin(M_PI * x / W)};
    });
}

// A text of the given version at level M.
std::string text_of_version(int version) {
    // The longest text of the version below, by bisection on the length.
    auto text = [](size_t len) {
        std::string t = "perspective:";
        while (t.size() < len) t += char('a' + t.size() % 26);
        return t;
    };
    size_t lo = 12, hi = 3000;  // version(lo) < version <= version(hi)
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        (qr_get_version(text(mid).c_str(), 1) >= version ? hi : lo) = mid;
    }
    return text(hi);
}

struct read_result {
    int ok = 0;
    std::string text;
    qr_perspective_stats stats;
};

// The perspective search over the image's own finder patterns, cells read
// by the clean-grid reader; with_image adds the rectified-image path read by
// zxing-cpp's detector.
read_result read_perspective(const Image &img, bool cells = true, bool with_image = false) {
    const auto grey = grey_of(img);
    qr_capstone caps[QR_MAX_CAPSTONES];
    const int n = qr_locate_capstones(grey.data(), img.width, img.height, caps, QR_MAX_CAPSTONES);
    read_result r;
    qr_cells_reader rc;
    if (cells) {
        rc = [&](const unsigned char *bits, int size) {
            g_result[0] = '\0';
            if (!qr_decode_cells(bits, size)) return false;
            r.text = g_result;
            return true;
        };
    }
    qr_image_reader ri;
    if (with_image) {
        ri = [&](const qr_grey_image &im) {
            ZXing::DecodeHints hints;
            hints.setFormats(ZXing::BarcodeFormat::QRCode);
            for (const auto &res : ZXing::ReadBarcodes(
                     ZXing::ImageView(im.px.data(), im.w, im.h, ZXing::ImageFormat::Lum), hints)) {
                if (!res.isValid()) continue;
                r.text.assign(res.bytes().begin(), res.bytes().end());
                return true;
            }
            return false;
        };
    }
    r.ok = qr_read_perspective(grey.data(), img.width, img.height, caps, n, rc, ri, &r.stats);
    return r;
}

Image upright(const std::string &text, int module) {
    int size = 0;
    const auto m = matrix_of(text, 1, &size);
    return render_matrix(m.data(), size, module, 4);
}

}  // namespace

// ---------------------------------------------------------------- homography
TEST(Homography, FitRecoversAKnownMap) {
    const mat3 truth = camera(200, 17, 35);
    std::vector<qr_pt> cells = {{0, 0}, {200, 0}, {0, 200}, {200, 200}, {50, 120}, {100, 30}, {160, 90}};
    std::vector<qr_pt> pixels;
    for (const qr_pt &c : cells) pixels.push_back(truth.apply(c.x, c.y));
    for (int n : {4, int(cells.size())}) {
        qr_homography h;
        ASSERT_TRUE(qr_homography_fit(cells.data(), pixels.data(), n, h)) << n;
        for (double u : {10.0, 77.0, 190.0}) {
            for (double v : {5.0, 150.0}) {
                const qr_pt want = truth.apply(u, v), got = h.map(u, v);
                EXPECT_NEAR(got.x, want.x, 1e-6) << n;
                EXPECT_NEAR(got.y, want.y, 1e-6) << n;
            }
        }
    }
}

TEST(Homography, DegeneratePointsAreRefused) {
    const qr_pt line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    const qr_pt square[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    qr_homography h;
    EXPECT_FALSE(qr_homography_fit(line, square, 4, h));
    EXPECT_FALSE(qr_homography_fit(square, square, 3, h));
}

TEST(GridPerspective, AlignmentPositionsOfKnownVersions) {
    int pos[7];
    EXPECT_EQ(qr_alignment_positions(1, pos), 0);
    ASSERT_EQ(qr_alignment_positions(2, pos), 2);
    EXPECT_EQ(pos[1], 18);
    ASSERT_EQ(qr_alignment_positions(7, pos), 3);
    EXPECT_EQ(pos[1], 22);
    EXPECT_EQ(pos[2], 38);
    ASSERT_EQ(qr_alignment_positions(32, pos), 6);
    EXPECT_EQ(pos[1], 34);
    EXPECT_EQ(pos[5], 138);
}

// ---------------------------------------------------------------- thresholds
TEST(GridPerspective, LocalThresholdFollowsAShadow) {
    // A checkerboard of cells under a ramp: light cells at the dark end are
    // darker than dark cells at the light end, so only the local variant
    // gets every cell.
    const int n = 21;
    std::vector<unsigned char> levels(n * n), bits((n * n + 7) / 8);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int base = 40 + x * 8;  // 40 .. 200
            levels[y * n + x] = uint8_t((x + y) % 2 ? base + 50 : base);
        }
    }
    auto wrong = [&](int variant) {
        EXPECT_TRUE(qr_grid_threshold(levels.data(), n, variant, bits.data()));
        int bad = 0;
        for (int k = 0; k < n * n; ++k) {
            const bool dark = (bits[k >> 3] >> (k & 7)) & 1;
            bad += dark != ((k / n + k % n) % 2 == 0);
        }
        return bad;
    };
    EXPECT_GT(wrong(0), 40);
    EXPECT_EQ(wrong(3), 0);
    EXPECT_FALSE(qr_grid_threshold(levels.data(), n, QR_GRID_THRESHOLD_VARIANTS, bits.data()));
}

// ---------------------------------------------------------------- warped symbols
TEST(GridPerspective, ReadsTiltedSymbolsOfSeveralVersions) {
    struct warp_case {
        int version, module;
        double rot, tilt;
    };
    for (const warp_case &c : {warp_case{2, 8, 10, 40}, warp_case{7, 6, -20, 35}, warp_case{20, 4, 25, 30}}) {
        const std::string text = text_of_version(c.version);
        const Image src = upright(text, c.module);
        const Image img = warp(src, camera(src.width, c.rot, c.tilt));
        // The affine fallback cannot follow the tilt...
        const auto grey = grey_of(img);
        qr_capstone caps[QR_MAX_CAPSTONES];
        const int n = qr_locate_capstones(grey.data(), img.width, img.height, caps, QR_MAX_CAPSTONES);
        ASSERT_GE(n, 3) << "version " << c.version;
        g_result[0] = '\0';
        EXPECT_EQ(try_decode_centers(caps, n, img.rgba.data(), img.width, img.height, 0), 0)
            << "version " << c.version;
        // ...the perspective grid does, at the symbol's version.
        const read_result r = read_perspective(img);
        EXPECT_EQ(r.ok, 1) << "version " << c.version;
        EXPECT_EQ(r.text, text) << "version " << c.version;
        EXPECT_EQ(r.stats.version, c.version);
        if (c.version >= 2) EXPECT_GE(r.stats.aligned, 1) << "version " << c.version;
        EXPECT_LE(r.stats.grids, 8) << "version " << c.version;
    }
}

TEST(GridPerspective, RectifiedImageReadsByTheDetector) {
    const std::string text = text_of_version(7);
    const Image src = upright(text, 6);
    const Image img = warp(src, camera(src.width, 30, 40));
    const read_result r = read_perspective(img, false, true);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.stats.grids, 0);
    EXPECT_GE(r.stats.images, 1);
}

TEST(GridPerspective, PiecewiseMapFollowsABentSheet) {
    const std::string text = text_of_version(20);
    const Image src = upright(text, 5);
    const Image img = warp(src, camera(src.width, 5, 15), 9.0);
    const read_result r = read_perspective(img);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.text, text);
    EXPECT_TRUE(r.stats.piecewise);
    EXPECT_GE(r.stats.aligned, 10);
}

TEST(GridPerspective, NothingToReadIsCheap) {
    // Three finder-like marks with noise between: maps are refused on
    // their timing lines before any grid is decoded.
    const std::string text = text_of_version(5);
    Image img = upright(text, 6);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const int mx = x / 6 - 4, my = y / 6 - 4;
            const bool finder = (mx < 8 && my < 8) || (mx >= 29 && my < 8) || (mx < 8 && my >= 29);
            if (finder || mx < 0 || my < 0 || mx >= 37 || my >= 37) continue;
            unsigned char *p = &img.rgba[(size_t(y) * img.width + x) * 4];
            p[0] = p[1] = p[2] = ((mx * 7 + my * 13) % 5) < 2 ? 0 : 255;
        }
    }
    const read_result r = read_perspective(img);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.stats.grids, 0);
    EXPECT_GE(r.stats.triples, 1);
}

// ---------------------------------------------------------------- in the decoder
// Dot-styled modules on a sheet tilted by 50 degrees: the detector and the
// affine fallback give up, and the perspective pass at the end of the
// sequence reads it.
TEST(GridPerspective, DecoderReadsAStronglyTiltedStyledSymbolLast) {
    const std::string text = text_of_version(7);
    qr_init();
    qr_apply_preset("dots");
    const Image src = encode_styled(text, 1, 8, 4);
    qr_init();
    ASSERT_FALSE(src.rgba.empty());
    const Image img = warp(src, camera(src.width, 20, 50));
    EXPECT_EQ(decode(img), text);
    EXPECT_EQ(qr_decode_last_pass(), QR_PASS_PERSPECTIVE);
}

// The samplers' rounding against the plain int(std::round(v)) it replaces:
// halves both ways, the last floats below a half, the ends of the exact
// integers, and a stride through every bit pattern that int holds.
TEST(GridRounding, SameAsPlainRound) {
    const float cases[] = {0.0f,          -0.0f,         0.5f,         -0.5f,        1.5f,        -1.5f,
                           2.5f,          -2.5f,         0.49999997f,  -0.49999997f, 8388607.5f,  -8388607.5f,
                           8388608.0f,    16777217.0f,   2147483520.0f, -2147483520.0f, 1e-30f,    -1e-30f};
    for (float v : cases) EXPECT_EQ(qr_round_to_int(v), int(std::round(v))) << v;
    long checked = 0;
    for (uint64_t b = 0; b <= 0xffffffffu; b += 997) {
        const uint32_t bits = uint32_t(b);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (!(std::fabs(v) < 2147483520.0f)) continue;
        ASSERT_EQ(qr_round_to_int(v), int(std::round(v))) << v;
        ++checked;
    }
    EXPECT_GT(checked, 2000000);
}

// ---------------------------------------------------------------- grown lattice
namespace {

// The homography path alone on the image's finders (every map it builds, at
// the symbol's version, piecewise and flat): whether any reads.
bool homography_reads(const Image &img, int version, const std::string &want) {
    const auto grey = grey_of(img);
    qr_capstone caps[QR_MAX_CAPSTONES];
    const int n = qr_locate_capstones(grey.data(), img.width, img.height, caps, QR_MAX_CAPSTONES);
    std::vector<unsigned char> levels(QR_MAX_SIZE * QR_MAX_SIZE), bits(QR_MAX_SIZE * QR_MAX_SIZE / 8 + 1);
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                if (a == b || b == c || a == c) continue;
                auto at = [&](int k) { return qr_pt{caps[k].fx + 0.5, caps[k].fy + 0.5}; };
                auto mod = [&](int k) { return std::sqrt(caps[k].inner_pixels / 8.0); };
                for (qr_grid_start start : {qr_grid_start::parallelogram, qr_grid_start::finder_sizes}) {
                    qr_grid_map m;
                    if (!qr_grid_map_fit(grey.data(), img.width, img.height, at(a), at(b), at(c), mod(a), mod(b),
                                         mod(c), version, start, m))
                        continue;
                    qr_grid_map_refine(grey.data(), img.width, img.height, at(a), at(b), at(c),
                                       (mod(a) + mod(b) + mod(c)) / 3, m);
                    for (bool pw : {true, false}) {
                        m.piecewise = pw;
                        qr_grid_levels(grey.data(), img.width, img.height, m, levels.data());
                        for (int t = 0; t < QR_GRID_THRESHOLD_VARIANTS; ++t) {
                            qr_grid_threshold(levels.data(), m.n, t, bits.data());
                            g_result[0] = '\0';
                            if (qr_decode_cells(bits.data(), m.n) && want == g_result) return true;
                        }
                    }
                }
            }
        }
    }
    return false;
}

// A sheet curled near its top edge (the top right lifted most, as a page
// held at one corner): rows pushed up by lift * (1 - y/H)^2 * sin(pi x / 2W)
// and columns by a quarter of that, turned and tilted.
Image curled(const Image &src, double lift, double rot = 4, double tilt = 12) {
    return warp_with(src, camera(src.width, rot, tilt), lift, [lift](double x, double y, double W, double H) {
        const double k = (1 - y / H) * (1 - y / H) * std::sin(M_PI * x / (2 * W));
        return qr_pt{0.25 * lift * k, -lift * k};
    });
}

}  // namespace

// A bent sheet at two and three pixels a module: no map the homography
// path builds at the symbol's version reads it (its alignment search takes
// data for patterns, and one projective map cannot follow the curl), and
// the lattice grown from the finders does.
TEST(GridLattice, ReadsACurledSheetThatTheHomographyCannot) {
    struct curl_case {
        int version, module;
        double lift;  // modules
        double rot, tilt;
    };
    for (const curl_case &c : {curl_case{30, 3, 12, 4, 12}, curl_case{40, 2, 9, 4, 12}}) {
        const std::string text = text_of_version(c.version);
        const Image img = curled(upright(text, c.module), c.lift * c.module, c.rot, c.tilt);
        EXPECT_FALSE(homography_reads(img, c.version, text)) << "version " << c.version;
        const read_result r = read_perspective(img);
        EXPECT_EQ(r.ok, 1) << "version " << c.version;
        EXPECT_EQ(r.text, text) << "version " << c.version;
        EXPECT_EQ(r.stats.version, c.version);
        EXPECT_TRUE(r.stats.grown) << "version " << c.version;
        EXPECT_EQ(r.stats.grows, 1) << "version " << c.version;
        // Every alignment pattern was found.
        EXPECT_EQ(r.stats.aligned, r.stats.map.lattice * r.stats.map.lattice - 3) << "version " << c.version;
    }
}

// Noise where an alignment pattern should be: the homography path's search
// (best score over a floor of a quarter of the contrast) takes a place one
// or two modules off for it; the grown lattice rejects it (no clear peak)
// and places the point from its neighbours.
TEST(GridLattice, NoiseInPlaceOfAPatternIsRejected) {
    const int version = 30, module = 3;
    const std::string text = text_of_version(version);
    int size = 0;
    auto cells = matrix_of(text, 1, &size);
    int pos[7];
    ASSERT_EQ(qr_alignment_positions(version, pos), 6);
    unsigned state = 1;
    for (int y = pos[2] - 2; y <= pos[2] + 2; ++y) {
        for (int x = pos[2] - 2; x <= pos[2] + 2; ++x) {
            state = state * 1103515245u + 12345u;
            cells[size_t(y) * size + x] = (state >> 16) & 1;
        }
    }
    const Image img = render_matrix(cells.data(), size, module, 4);
    const auto grey = grey_of(img);
    // Finder centres of the upright symbol: 3.5 modules in from its corners.
    const double q = (4 + 3.5) * module, far = (4 + size - 3.5) * module;
    const qr_pt A{q, q}, B{far, q}, C{q, far};
    qr_grid_map fitted;
    ASSERT_TRUE(qr_grid_map_fit(grey.data(), img.width, img.height, A, B, C, module, module, module, version,
                                qr_grid_start::parallelogram, fitted));
    qr_grid_map old = fitted;
    ASSERT_TRUE(qr_grid_map_refine(grey.data(), img.width, img.height, A, B, C, module, old));
    EXPECT_EQ(old.found, 6 * 6 - 3);  // the noise among them
    EXPECT_GT(std::hypot(old.corr[2][2].x, old.corr[2][2].y), 1.0 * module);
    qr_grid_map grown = fitted;
    qr_lattice_stats ls;
    ASSERT_TRUE(qr_grid_map_grow(grey.data(), img.width, img.height, A, B, C, module, grown, &ls));
    EXPECT_EQ(grown.found, 6 * 6 - 4);
    int tries = 0;
    for (int k = 0; k < ls.trace_count; ++k) {
        if (ls.trace[k].i != 2 || ls.trace[k].j != 2) continue;
        ++tries;
        EXPECT_FALSE(ls.trace[k].accepted);
    }
    EXPECT_GE(tries, 1);
    const qr_pt got = grown.map(pos[2] + 0.5, pos[2] + 0.5);
    EXPECT_NEAR(got.x, (pos[2] + 0.5 + 4) * module, 0.25 * module);
    EXPECT_NEAR(got.y, (pos[2] + 0.5 + 4) * module, 0.25 * module);
}

// At two pixels a module the finders' sizes put a version 25 symbol's
// version three or four too low; its version information, read through the
// map of its own size, names it, and a map of another size does not. On a
// curled, turned and tilted version 30 symbol one read at the finders'
// estimate lands on version 26's codeword and the map at 30 itself reads
// nothing: the reads about the estimate outvote it.
TEST(GridLattice, VersionInformationNamesTheSize) {
    const std::string text = text_of_version(25);
    const Image img = upright(text, 2);
    const auto grey = grey_of(img);
    const double q = (4 + 3.5) * 2, far = (4 + 117 - 3.5) * 2;
    const qr_pt A{q, q}, B{far, q}, C{q, far};
    auto named = [&](int version) {
        qr_grid_map m;
        EXPECT_TRUE(qr_grid_map_fit(grey.data(), img.width, img.height, A, B, C, 2, 2, 2, version,
                                    qr_grid_start::parallelogram, m, false));
        return qr_version_info_through(grey.data(), img.width, img.height, m);
    };
    EXPECT_EQ(named(25), 25);
    EXPECT_NE(named(18), 18);
    const read_result r = read_perspective(img);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.stats.version, 25);

    const std::string text30 = text_of_version(30);
    const read_result r30 = read_perspective(curled(upright(text30, 2), 4 * 2, 25, 20));
    EXPECT_EQ(r30.ok, 1);
    EXPECT_EQ(r30.text, text30);
    EXPECT_EQ(r30.stats.version, 30);
}
