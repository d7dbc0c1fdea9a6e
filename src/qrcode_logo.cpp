// Logo compositing: a square plate of background in the middle of the image,
// then the logo scaled to fit inside the plate less its padding, resampled
// bilinearly straight from the decoded image and blended over the plate.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "qrcode_internal.h"
#include "qrcode_logo.h"

namespace {

// One axis of the bilinear lookup: the first source index and the weight of
// the second, for target index i. A logo one pixel wide or tall has no second
// column or row; the clamps below then give index 0 and a weight of 0, and
// the caller steps 0 instead of 1 to the "second" one.
struct axis_sample {
    int i0;
    float f;
};

inline axis_sample axis_at(int i, float scale, int len) {
    const float s = std::min(float(i) / scale, float(len) - 1.001f);
    int i0 = int(s);
    if (i0 < 0) i0 = 0;
    if (i0 >= len - 1) i0 = std::max(len, 2) - 2;
    // For len 1, i0 is 0 and the weight is s itself, as the formula gives.
    return axis_sample{i0, std::clamp(s - float(i0), 0.0f, 1.0f)};
}

// Bilinear sample between the pixels at a, a + dx, a + dy, a + dx + dy,
// unpremultiplied, in the order fixed for the library: along x, then y.
inline void lerp4(const unsigned char *a, size_t dx, size_t dy, float fx, float fy,
                  unsigned char out[4]) {
    const unsigned char *p00 = a, *p10 = a + dx, *p01 = a + dy, *p11 = a + dy + dx;
    for (int c = 0; c < 4; c++) {
        const float top = float(p00[c]) + float(int(p10[c]) - int(p00[c])) * fx;
        const float bottom = float(p01[c]) + float(int(p11[c]) - int(p01[c])) * fx;
        out[c] = (unsigned char)int((bottom - top) * fy + top + 0.5f);
    }
}

enum plate_kind { PLATE_SOLID, PLATE_LINEAR, PLATE_RADIAL };

template <plate_kind K>
void paint_plate(qr_canvas *canvas, const qr_fill *bg, unsigned char alpha, int x0, int y0, int x1,
                 int y1) {
    const int cw = canvas->width, ch = canvas->height;
    const qr_linear_dir dir = qr_linear_dir_of(bg);
    for (int y = y0; y < y1; y++) {
        unsigned char *p = canvas->pixels + (size_t(y) * cw + x0) * 4;
        for (int x = x0; x < x1; x++, p += 4) {
            int r = bg->color.r, g = bg->color.g, b = bg->color.b;
            if constexpr (K != PLATE_SOLID) {
                const float t = K == PLATE_RADIAL ? qr_radial_t_at(x, y, cw, ch)
                                                  : qr_linear_t_dir(dir, x, y, cw, ch);
                qr_gradient_rgb(bg, &r, &g, &b, t);
            }
            p[0] = (unsigned char)r;
            p[1] = (unsigned char)g;
            p[2] = (unsigned char)b;
            p[3] = alpha;
        }
    }
}

}  // namespace

qr_logo_place qr_logo_placement(const qr_style &style, int cw, int ch, int symbol_px, int lw,
                                int lh) {
    qr_logo_place p;
    // The setter keeps the ratio at most 0.5; a larger one still cannot make
    // the plate wider than the canvas, which is all the plate loop visits.
    float box_f = float(symbol_px) * style.logo_ratio + 0.5f;
    if (box_f > float(INT32_MAX / 2)) box_f = float(INT32_MAX / 2);
    const int box = int(box_f);
    int inner = box - 2 * std::min(style.logo_padding, box);
    if (inner < 8) inner = 8;
    float scale = float(inner) / float(lw);
    if (scale * float(lh) > float(inner)) scale = float(inner) / float(lh);
    if (scale < 0.05f) scale = 0.05f;
    int dw = int(scale * float(lw) + 0.5f);
    int dh = int(scale * float(lh) + 0.5f);
    if (dw <= 0) dw = 1;
    if (dh <= 0) dh = 1;
    p.scale = scale;
    p.dw = dw;
    p.dh = dh;
    p.px0 = std::max((cw - box) / 2, 0);
    p.py0 = std::max((ch - box) / 2, 0);
    p.px1 = int(std::min<int64_t>(int64_t(p.px0) + box, cw));
    p.py1 = int(std::min<int64_t>(int64_t(p.py0) + box, ch));
    p.lx0 = (cw - dw) / 2;
    p.ly0 = (ch - dh) / 2;
    return p;
}

void qr_logo_resample(const unsigned char *logo, int lw, int lh, const qr_logo_place &p,
                      unsigned char *out) {
    const size_t step_x = lw > 1 ? 4 : 0;
    const size_t step_y = lh > 1 ? size_t(lw) * 4 : 0;
    for (int j = 0; j < p.dh; j++) {
        const axis_sample ay = axis_at(j, p.scale, lh);
        const unsigned char *row = logo + size_t(ay.i0) * size_t(lw) * 4;
        for (int i = 0; i < p.dw; i++, out += 4) {
            const axis_sample ax = axis_at(i, p.scale, lw);
            lerp4(row + size_t(ax.i0) * 4, step_x, step_y, ax.f, ay.f, out);
        }
    }
}

// ---------------------------------------------------------------- cache
namespace {

// What identifies the bytes of a file without reading them: the file
// (device, inode), its size and its modification time to the nanosecond.
// A file rewritten in place with the same size within one tick of the file
// system's clock is the one change this misses.
struct file_key {
    dev_t dev;
    ino_t ino;
    off_t size;
    long long mtime_sec, mtime_nsec;
    bool operator==(const file_key &o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime_sec == o.mtime_sec &&
               mtime_nsec == o.mtime_nsec;
    }
};

bool key_of(const char *path, file_key *k) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *k = {st.st_dev, st.st_ino, st.st_size, (long long)st.st_mtim.tv_sec,
          (long long)st.st_mtim.tv_nsec};
    return true;
}

// A few logos, least recently used out first; an image larger than the
// whole budget is decoded every time rather than held.
constexpr size_t CACHE_ENTRIES = 16;
constexpr size_t CACHE_BYTES = size_t(64) << 20;

struct logo_cache {
    struct entry {
        file_key key;
        std::shared_ptr<const qr_logo_image> image;
        unsigned long long used;
    };
    std::mutex mutex;
    std::map<std::string, entry> entries;
    size_t bytes = 0;
    unsigned long long clock = 0, decodes = 0;

    static size_t size_of(const qr_logo_image &i) { return size_t(i.width) * size_t(i.height) * 4; }
    void erase(std::map<std::string, entry>::iterator it) {
        bytes -= size_of(*it->second.image);
        entries.erase(it);
    }
};

logo_cache &the_cache() {
    static logo_cache cache;
    return cache;
}

}  // namespace

std::shared_ptr<const qr_logo_image> qr_logo_load(const char *path, qr_err &err) {
    logo_cache &cache = the_cache();
    file_key before{};
    const bool known = path != nullptr && key_of(path, &before);
    if (known) {
        std::lock_guard lock(cache.mutex);
        const auto it = cache.entries.find(path);
        if (it != cache.entries.end()) {
            if (it->second.key == before) {
                it->second.used = ++cache.clock;
                return it->second.image;
            }
            cache.erase(it);  // the file changed
        }
    }
    // Decoded outside the lock, so that threads wait only for the map.
    unsigned char *raw = nullptr;
    int w = 0, h = 0;
    if (qr_png_read_file(path, &raw, &w, &h, err) != 0) return nullptr;
    auto image = std::make_shared<qr_logo_image>();
    image->rgba.reset(raw);
    image->width = w;
    image->height = h;
    file_key after{};
    std::lock_guard lock(cache.mutex);
    cache.decodes++;
    // Held only when the file did not change while it was read.
    const size_t bytes = logo_cache::size_of(*image);
    if (known && key_of(path, &after) && after == before && bytes <= CACHE_BYTES) {
        const auto old = cache.entries.find(path);
        if (old != cache.entries.end()) cache.erase(old);  // another thread's copy
        while (!cache.entries.empty() &&
               (cache.entries.size() >= CACHE_ENTRIES || cache.bytes + bytes > CACHE_BYTES)) {
            auto oldest = cache.entries.begin();
            for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            cache.erase(oldest);
        }
        cache.entries.emplace(path, logo_cache::entry{before, image, ++cache.clock});
        cache.bytes += bytes;
    }
    return image;
}

qr_logo_cache_stats qr_logo_cache_stats_now() {
    logo_cache &cache = the_cache();
    std::lock_guard lock(cache.mutex);
    return {cache.entries.size(), cache.decodes};
}

int qr_logo_composite(qr_canvas *canvas, const qr_style *style, int symbol_px, qr_err &err) {
    if (style->logo_path[0] == 0 || !(style->logo_ratio > 0.0f) || symbol_px <= 0) return 0;
    // Decoded once per file version, shared with other calls and threads.
    const std::shared_ptr<const qr_logo_image> image = qr_logo_load(style->logo_path, err);
    if (!image) return -1;
    const int lw = image->width, lh = image->height;
    const unsigned char *const logo_px = image->rgba.get();

    const int cw = canvas->width, ch = canvas->height;
    const qr_logo_place place = qr_logo_placement(*style, cw, ch, symbol_px, lw, lh);
    const float scale = place.scale;
    const int dw = place.dw, dh = place.dh;

    // Plate: overwritten, not blended, so it reads exactly as the background
    // would there, whatever the modules left.
    const qr_fill *bg = &style->background_fill;
    const unsigned char alpha = (unsigned char)style->background_alpha;
    const int px0 = place.px0, py0 = place.py0, px1 = place.px1, py1 = place.py1;
    if (bg->kind == QR_FILL_SOLID)
        paint_plate<PLATE_SOLID>(canvas, bg, alpha, px0, py0, px1, py1);
    else if (bg->kind == QR_FILL_RADIAL)
        paint_plate<PLATE_RADIAL>(canvas, bg, alpha, px0, py0, px1, py1);
    else
        paint_plate<PLATE_LINEAR>(canvas, bg, alpha, px0, py0, px1, py1);

    // Logo, resampled straight from the decoded image; pixels that fall
    // outside the canvas are not worked out at all.
    const int lx0 = place.lx0, ly0 = place.ly0;
    const int i0 = std::max(0, -lx0), j0 = std::max(0, -ly0);
    const int i1 = int(std::min<int64_t>(dw, int64_t(cw) - lx0));
    const int j1 = int(std::min<int64_t>(dh, int64_t(ch) - ly0));
    const size_t step_x = lw > 1 ? 4 : 0;
    const size_t step_y = lh > 1 ? size_t(lw) * 4 : 0;
    unsigned char s[4];
    for (int j = j0; j < j1; j++) {
        const axis_sample ay = axis_at(j, scale, lh);
        const unsigned char *row = logo_px + size_t(ay.i0) * size_t(lw) * 4;
        for (int i = i0; i < i1; i++) {
            const axis_sample ax = axis_at(i, scale, lw);
            lerp4(row + size_t(ax.i0) * 4, step_x, step_y, ax.f, ay.f, s);
            blend_px(canvas, lx0 + i, ly0 + j, s[0], s[1], s[2], s[3]);
        }
    }
    return 0;
}
