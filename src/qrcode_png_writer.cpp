// qrcode_png_writer.cpp: canvas to PNG bytes: signature, IHDR, PLTE/tRNS,
// one IDAT, IEND. Our own row filters, colour-type choice and deflater
// (qrcode_deflate.cpp); zlib, or ISA-L's igzip in a build with it, on request.
// Reentrant: no process-wide state; every buffer is owned by the call.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <zlib.h>
#ifdef VQR_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include "qrcode_deflate.h"
#include "qrcode_png.h"

// Chosen by bench/bench_encode.cpp (BM_PngTuning) on the flat, gradient,
// logo and version-40 canvases: our own deflater everywhere, rows
// unfiltered (on gradients "sub" and "up" made files a third larger and
// cost a pass). Against zlib it takes 64 us for the default 370 px RGBA
// symbol where zlib level 6 takes 3.8 ms (3.45 KB against 2.04 KB); 51 us
// and 547 bytes for its compact form where zlib level 6 takes 182 us for
// 549 bytes; gradients 0.9 ms and 25 KB against 5.5 ms and 19 KB. Hash
// effort 2 for RGBA (the qr_encode_* form, held to speed: on rounded dots
// with a radial gradient effort 0 was a quarter faster but wrote 80 KB,
// effort 2 40 KB, effort 4 38 KB), 4 for the compact forms. ISA-L (level 1)
// is as fast, but its output was seen to vary between threaded calls of the
// same image, so it is only there on request.
const qr_png_settings_pair QR_PNG_TUNING = {
    {QR_PNG_ROWS_NONE, true, QR_PNG_DEFLATE_OWN, 2},
    {QR_PNG_ROWS_NONE, true, QR_PNG_DEFLATE_OWN, 4},
    {QR_PNG_ROWS_NONE, true, QR_PNG_DEFLATE_OWN, 4},
};

bool qr_png_have_isal() {
#ifdef VQR_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

namespace {

// PNG colour types.
enum : uint8_t { CT_GREY = 0, CT_RGB = 2, CT_PALETTE = 3, CT_GREY_ALPHA = 4, CT_RGBA = 6 };
enum : uint8_t { FILTER_NONE = 0, FILTER_SUB = 1, FILTER_UP = 2 };

inline uint32_t load_px(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t rgba_of(uint32_t v, int c) { return (v >> (8 * c)) & 0xffu; }  // little endian

inline void put_be32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

uint32_t crc32_of(const unsigned char *p, size_t n) {
#ifdef VQR_HAVE_ISAL
    return crc32_gzip_refl(0, p, uint64_t(n));
#else
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const uInt step = uInt(std::min<size_t>(n, 1u << 30));
        c = crc32(c, p, step);
        p += step;
        n -= step;
    }
    return uint32_t(c);
#endif
}

// ---------------------------------------------------------------- colours
// The distinct colours of an image, up to 256, in order of first appearance;
// a small open-addressed table maps a colour to its index.
class colour_table {
  public:
    static constexpr int MAX = 256;
    // Index of c, adding it when new; -1 once a 257th colour turns up.
    int add(uint32_t c) {
        unsigned h = slot_of(c);
        while (used_[h]) {
            if (keys_[h] == c) return idx_[h];
            h = (h + 1) & (SLOTS - 1);
        }
        if (n_ == MAX) return -1;
        used_[h] = 1;
        keys_[h] = c;
        idx_[h] = uint8_t(n_);
        colours_[n_] = c;
        return n_++;
    }
    // Index of a colour known to be in the table.
    int find(uint32_t c) const {
        unsigned h = slot_of(c);
        while (keys_[h] != c || !used_[h]) h = (h + 1) & (SLOTS - 1);
        return idx_[h];
    }
    int size() const { return n_; }
    uint32_t colour(int i) const { return colours_[i]; }
    // Renumbers the colours to follow `order` (a permutation of 0..n-1).
    void reorder(const int *order) {
        const std::array<uint32_t, MAX> was = colours_;
        std::array<uint8_t, MAX> new_of;
        for (int i = 0; i < n_; i++) {
            colours_[i] = was[order[i]];
            new_of[order[i]] = uint8_t(i);
        }
        for (unsigned h = 0; h < SLOTS; h++)
            if (used_[h]) idx_[h] = new_of[idx_[h]];
    }

  private:
    static constexpr unsigned SLOTS = 1024;
    static unsigned slot_of(uint32_t c) { return (c * 0x9E3779B1u) >> 22; }
    std::array<uint32_t, SLOTS> keys_;
    std::array<uint8_t, SLOTS> idx_;
    std::array<uint8_t, SLOTS> used_{};
    std::array<uint32_t, MAX> colours_;
    int n_ = 0;
};

// The encoding that qr_png_encode settled on.
struct png_form {
    uint8_t colour_type = CT_RGBA;
    uint8_t depth = 8;
    int channels = 4;     // samples per pixel
    int filter_bpp = 4;   // bytes per pixel for the sub filter (1 below 8 bits)
    int grey_step = 1;    // grey: 8-bit level = sample * grey_step
    int palette_len = 0;  // CT_PALETTE: entries in PLTE
    int trns_len = 0;     // CT_PALETTE: entries in tRNS (the translucent ones come first)
    size_t row_bytes = 0;
};

// same[y] is 1 when canvas row y repeats row y - 1 byte for byte: such a row
// is written as "up" zeros without being packed or filtered, and the colour
// scan skips it.
std::vector<uint8_t> repeated_rows(const qr_canvas *c) {
    const size_t stride = size_t(c->width) * 4;
    std::vector<uint8_t> same(size_t(c->height), 0);
    for (int y = 1; y < c->height; y++) {
        const unsigned char *row = c->pixels + size_t(y) * stride;
        same[size_t(y)] = std::memcmp(row, row - stride, stride) == 0;
    }
    return same;
}

// Collects the colours of the rows that are not repeats; false when there
// are more than 256. Symbols are mostly two colours: blocks of 16 pixels in
// the first two seen are passed over by one vectorisable test.
bool scan_colours(const qr_canvas *c, const std::vector<uint8_t> &same, colour_table *t) {
    constexpr size_t BLOCK = 16;
    const size_t w = size_t(c->width);
    const uint32_t c0 = load_px(c->pixels);
    uint32_t c1 = c0;
    t->add(c0);
    for (int y = 0; y < c->height; y++) {
        if (same[size_t(y)]) continue;
        const unsigned char *row = c->pixels + size_t(y) * w * 4;
        for (size_t x = 0; x < w;) {
            if (x + BLOCK <= w) {
                unsigned other = 0;
                for (size_t k = 0; k < BLOCK; k++) {
                    const uint32_t v = load_px(row + (x + k) * 4);
                    other |= unsigned(v != c0) & unsigned(v != c1);
                }
                if (!other) {
                    x += BLOCK;
                    continue;
                }
            }
            const size_t end = std::min(w, x + BLOCK);
            for (; x < end; x++) {
                const uint32_t v = load_px(row + x * 4);
                if (v == c0 || v == c1) continue;
                if (t->add(v) < 0) return false;
                if (c1 == c0) c1 = v;
            }
        }
    }
    return true;
}

// For more than 256 colours: whether every pixel is opaque, and whether
// every pixel is grey (r = g = b). Written as plain reductions so that the
// compiler vectorises them.
void scan_flags(const qr_canvas *c, const std::vector<uint8_t> &same, bool *opaque, bool *grey) {
    const size_t w = size_t(c->width);
    uint32_t all_alpha = 0xffu, any_tint = 0;
    for (int y = 0; y < c->height; y++) {
        if (same[size_t(y)]) continue;
        const unsigned char *row = c->pixels + size_t(y) * w * 4;
        for (size_t x = 0; x < w; x++) {
            const unsigned char *p = row + x * 4;
            all_alpha &= p[3];
            any_tint |= uint32_t(p[0] ^ p[1]) | uint32_t(p[1] ^ p[2]);
        }
    }
    *opaque = all_alpha == 0xffu;
    *grey = any_tint == 0;
}

int palette_depth(int n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8; }

// The smallest grey depth whose levels hold every colour exactly (they are
// all opaque greys), 0 when none does.
int grey_depth(const colour_table &t) {
    for (int d : {1, 2, 4, 8}) {
        const uint32_t step = 255u / ((1u << d) - 1u);
        bool fits = true;
        for (int i = 0; i < t.size() && fits; i++) fits = rgba_of(t.colour(i), 0) % step == 0;
        if (fits) return d;
    }
    return 0;
}

void set_bytes(png_form *f, int width) {
    const size_t bits = size_t(width) * size_t(f->channels) * f->depth;
    f->row_bytes = (bits + 7) / 8;
    f->filter_bpp = f->depth < 8 ? 1 : f->channels * f->depth / 8;
}

// The form for an image whose colours (at most 256) are t's, in order of
// first appearance; palettes are renumbered here (translucent entries first).
png_form form_of_colours(colour_table *t, int width) {
    png_form f;
    const int n = t->size();
    bool opaque_greys = true;
    for (int i = 0; i < n && opaque_greys; i++) {
        const uint32_t v = t->colour(i);
        opaque_greys = rgba_of(v, 3) == 255 && rgba_of(v, 0) == rgba_of(v, 1) &&
                       rgba_of(v, 1) == rgba_of(v, 2);
    }
    const int pd = palette_depth(n);
    const int gd = opaque_greys ? grey_depth(*t) : 0;
    if (gd != 0 && gd <= pd) {
        // Same bits per pixel or fewer, and no PLTE chunk.
        f.colour_type = CT_GREY;
        f.depth = uint8_t(gd);
        f.channels = 1;
        f.grey_step = int(255u / ((1u << gd) - 1u));
    } else {
        // Translucent entries first, so that tRNS stops at the last one.
        int order[colour_table::MAX];
        int k = 0;
        for (int i = 0; i < n; i++)
            if (rgba_of(t->colour(i), 3) != 255) order[k++] = i;
        f.trns_len = k;
        for (int i = 0; i < n; i++)
            if (rgba_of(t->colour(i), 3) == 255) order[k++] = i;
        t->reorder(order);
        f.colour_type = CT_PALETTE;
        f.depth = uint8_t(pd);
        f.channels = 1;
        f.palette_len = n;
    }
    set_bytes(&f, width);
    return f;
}

png_form choose_form(const qr_canvas *c, const std::vector<uint8_t> &same, colour_table *t) {
    if (scan_colours(c, same, t)) return form_of_colours(t, c->width);
    png_form f;
    bool opaque = false, grey = false;
    scan_flags(c, same, &opaque, &grey);
    // Opaque greys have at most 256 levels, so they never get here.
    if (grey) {
        f.colour_type = CT_GREY_ALPHA;
        f.channels = 2;
    } else if (opaque) {
        f.colour_type = CT_RGB;
        f.channels = 3;
    }
    set_bytes(&f, c->width);
    return f;
}

// One canvas row in the form's samples, unfiltered. For the sub-byte forms
// the pixels go through the colour table (or the grey step).
template <int DEPTH>
void pack_indexed(const unsigned char *src, int width, const png_form &f, const colour_table &t,
                  unsigned char *dst) {
    std::memset(dst, 0, f.row_bytes);
    constexpr int PER_BYTE = 8 / DEPTH;
    uint32_t last = load_px(src) ^ 1u;  // no pixel matches: the first one looks up
    unsigned sample = 0;
    const bool grey = f.colour_type == CT_GREY;
    for (int x = 0; x < width; x++) {
        const uint32_t v = load_px(src + size_t(x) * 4);
        if (v != last) {
            last = v;
            sample = grey ? rgba_of(v, 0) / unsigned(f.grey_step) : unsigned(t.find(v));
        }
        if constexpr (DEPTH == 8) {
            dst[x] = (unsigned char)sample;
        } else {
            const int shift = 8 - DEPTH * (x % PER_BYTE + 1);
            dst[x / PER_BYTE] |= (unsigned char)(sample << shift);
        }
    }
}

// One bit per pixel: set where the pixel is `one`, the colour of sample 1.
void pack_1bit(const unsigned char *src, int width, uint32_t one, unsigned char *dst) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        unsigned b = 0;
        for (int k = 0; k < 8; k++) b |= unsigned(load_px(src + size_t(x + k) * 4) == one) << (7 - k);
        dst[x / 8] = (unsigned char)b;
    }
    if (x < width) {
        unsigned b = 0;
        for (int k = 0; x + k < width; k++)
            b |= unsigned(load_px(src + size_t(x + k) * 4) == one) << (7 - k);
        dst[x / 8] = (unsigned char)b;
    }
}

void pack_row(const unsigned char *src, int width, const png_form &f, const colour_table &t,
              unsigned char *dst) {
    switch (f.colour_type) {
    case CT_GREY:
    case CT_PALETTE:
        switch (f.depth) {
        case 1: {
            // Grey at one bit holds black and opaque white; a palette of one
            // colour never matches the complement of its entry.
            const uint32_t one = f.colour_type == CT_GREY ? 0xffffffffu
                                 : t.size() == 2      ? t.colour(1)
                                                      : ~t.colour(0);
            return pack_1bit(src, width, one, dst);
        }
        case 2: return pack_indexed<2>(src, width, f, t, dst);
        case 4: return pack_indexed<4>(src, width, f, t, dst);
        default: return pack_indexed<8>(src, width, f, t, dst);
        }
    case CT_GREY_ALPHA:
        for (int x = 0; x < width; x++) {
            dst[2 * x] = src[4 * x];
            dst[2 * x + 1] = src[4 * x + 3];
        }
        return;
    case CT_RGB:
        for (int x = 0; x < width; x++) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
        return;
    default:
        std::memcpy(dst, src, f.row_bytes);
    }
}

// Writes one filtered row (filter byte, then row_bytes) from the unfiltered
// row cur and the unfiltered row above it, prev (NULL on the first row).
void filter_row(int rows, const unsigned char *cur, const unsigned char *prev, size_t n,
                size_t bpp, unsigned char *out) {
    if (rows == QR_PNG_ROWS_SUB) {
        out[0] = FILTER_SUB;
        std::memcpy(out + 1, cur, std::min(bpp, n));
        for (size_t i = bpp; i < n; i++) out[1 + i] = (unsigned char)(cur[i] - cur[i - bpp]);
    } else if (rows == QR_PNG_ROWS_UP && prev != nullptr) {
        out[0] = FILTER_UP;
        for (size_t i = 0; i < n; i++) out[1 + i] = (unsigned char)(cur[i] - prev[i]);
    } else {
        out[0] = FILTER_NONE;
        std::memcpy(out + 1, cur, n);
    }
}

// ---------------------------------------------------------------- deflate
// A zlib stream fed in pieces into a block that grows as needed, after
// `head` bytes kept for the chunks before IDAT's data. Feeding pieces keeps
// the filtered rows in a small block that stays in cache (and on pages
// already mapped) instead of a second copy of the image. igzip loads words
// past the end of its input and reads its output block: both are zeroed
// (the input's slack, and each stretch of output block as it is added), or
// the stream of one canvas differs from call to call.
class zstream_sink {
  public:
    zstream_sink(const qr_png_tuning &t, size_t head, size_t first_cap)
        : head_(head), cap_(first_cap) {
#ifdef VQR_HAVE_ISAL
        isal_ = t.deflater == QR_PNG_DEFLATE_ISAL;
#endif
        level_ = t.level;
    }
    ~zstream_sink() {
        if (z_open_) deflateEnd(&z_);
    }
    zstream_sink(const zstream_sink &) = delete;
    zstream_sink &operator=(const zstream_sink &) = delete;

    bool open() {
        buf_.reset(static_cast<unsigned char *>(std::calloc(1, head_ + cap_)));
        if (!buf_) return false;
#ifdef VQR_HAVE_ISAL
        if (isal_) return open_isal();
#endif
        // Without ISA-L its levels (0..3, all fast) map to zlib's fastest.
        if (deflateInit2(&z_, std::clamp(isal_ ? 1 : level_, 1, 9), Z_DEFLATED, 15, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        z_open_ = true;
        return true;
    }
    // Compresses n bytes at p; last ends the stream.
    bool put(const unsigned char *p, size_t n, bool last) {
        if (n > UINT32_MAX) return false;
#ifdef VQR_HAVE_ISAL
        if (isal_) {
            isal_zstream *s = stream();
            s->next_in = const_cast<unsigned char *>(p);
            s->avail_in = uint32_t(n);
            s->end_of_stream = last ? 1 : 0;
            s->flush = NO_FLUSH;
            for (;;) {
                s->next_out = buf_.get() + head_ + done_;
                s->avail_out = uint32_t(std::min<size_t>(cap_ - done_, UINT32_MAX));
                const uint32_t room = s->avail_out;
                if (isal_deflate(s) != COMP_OK) return false;
                done_ += room - s->avail_out;
                const bool finished = last ? s->internal_state.state == ZSTATE_END : s->avail_in == 0;
                if (finished) return true;
                if (s->avail_out != 0) return false;  // stopped with room left
                if (!grow()) return false;
            }
        }
#endif
        z_.next_in = const_cast<unsigned char *>(p);
        z_.avail_in = uInt(n);
        for (;;) {
            z_.next_out = buf_.get() + head_ + done_;
            z_.avail_out = uInt(std::min<size_t>(cap_ - done_, UINT32_MAX));
            const uInt room = z_.avail_out;
            const int rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            done_ += room - z_.avail_out;
            if (rc == Z_STREAM_END) return last;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            if (!last && z_.avail_in == 0) return true;
            if (z_.avail_out != 0) return false;  // no progress with room left
            if (!grow()) return false;
        }
    }
    size_t total() const { return done_; }
    // The whole block (head, then the stream); room for `tail` more bytes
    // after the stream is made first.
    unsigned char *block() { return buf_.get(); }
    bool reserve_tail(size_t tail) {
        while (cap_ - done_ < tail)
            if (!grow()) return false;
        return true;
    }
    qr_malloc_ptr<unsigned char> release() { return std::move(buf_); }

  private:
    bool grow() {
        // Files stay under 2 GiB; the block at most doubles.
        const size_t more = std::max<size_t>(cap_, 4096);
        if (cap_ + more > size_t(INT32_MAX)) return false;
        void *p = std::realloc(buf_.get(), head_ + cap_ + more);
        if (p == nullptr) return false;
        (void)buf_.release();
        buf_.reset(static_cast<unsigned char *>(p));
        std::memset(buf_.get() + head_ + cap_, 0, more);
        cap_ += more;
        return true;
    }
#ifdef VQR_HAVE_ISAL
    isal_zstream *stream() { return reinterpret_cast<isal_zstream *>(work_.get()); }
    bool open_isal() {
        const int level = std::clamp(level_, ISAL_DEF_MIN_LEVEL, ISAL_DEF_MAX_LEVEL);
        static constexpr uint32_t LEVEL_BUF[] = {0, ISAL_DEF_LVL1_MEDIUM, ISAL_DEF_LVL2_DEFAULT,
                                                 ISAL_DEF_LVL3_DEFAULT};
        // The stream (about 80 KiB) and the level buffer in one zeroed block:
        // igzip reads hash entries it never wrote. The medium level buffer
        // was as fast as the larger default, with the same files.
        const size_t work_len = sizeof(isal_zstream) + LEVEL_BUF[level];
        work_.reset(static_cast<unsigned char *>(std::malloc(work_len)));
        if (!work_) return false;
        std::memset(work_.get(), 0, work_len);
        isal_zstream *s = stream();
        isal_deflate_init(s);
        s->level = uint32_t(level);
        s->level_buf = LEVEL_BUF[level] ? work_.get() + sizeof(isal_zstream) : nullptr;
        s->level_buf_size = LEVEL_BUF[level];
        s->gzip_flag = IGZIP_ZLIB;
        return true;
    }
    qr_malloc_ptr<unsigned char> work_;
#endif
    qr_malloc_ptr<unsigned char> buf_;
    size_t head_, cap_, done_ = 0;
    bool isal_ = false;
    int level_ = 1;
    z_stream z_ = {};
    bool z_open_ = false;
};

// Filters the image row by row (each row's filter byte, then its samples)
// into a block of about 64 KiB, handing the block to sink whenever the next
// row would not fit.
bool deflate_image(const qr_canvas *c, const std::vector<uint8_t> &same, const png_form &f,
                   const colour_table &t, int rows, bool copy_repeats, zstream_sink &sink) {
    const size_t stride = size_t(c->width) * 4, n = f.row_bytes;
    const bool direct = f.colour_type == CT_RGBA;
    // Below 8 bits per sample, and for palettes, the filters do not pay.
    if (f.depth < 8 || f.colour_type == CT_PALETTE) rows = QR_PNG_ROWS_NONE;
    const size_t block_rows = std::max<size_t>(1, (size_t(64) << 10) / (n + 1));
    // Zeroed slack after the rows: igzip loads whole words past its input.
    constexpr size_t SLACK = 64;
    std::vector<unsigned char> block(block_rows * (n + 1) + SLACK);
    // RGBA rows are filtered straight from the canvas: no scratch rows (and
    // no pointer arithmetic on the empty vector's null data).
    std::vector<unsigned char> scratch(direct ? 0 : 2 * n);
    unsigned char *cur = scratch.data(), *prev = direct ? nullptr : cur + n;
    const unsigned char *prev_row = nullptr;
    size_t used = 0;
    for (int y = 0; y < c->height; y++) {
        if (used == block_rows * (n + 1)) {
            if (!sink.put(block.data(), used, false)) return false;
            used = 0;
        }
        unsigned char *out = block.data() + used;
        used += n + 1;
        if (same[size_t(y)]) {
            // The row above unfiltered is the same, so it stays prev_row.
            if (copy_repeats && prev_row != nullptr) {
                out[0] = FILTER_NONE;
                std::memcpy(out + 1, prev_row, n);
            } else {
                out[0] = FILTER_UP;
                std::memset(out + 1, 0, n);
            }
            continue;
        }
        const unsigned char *src = c->pixels + size_t(y) * stride;
        const unsigned char *row = src;
        if (!direct) {
            std::swap(cur, prev);
            pack_row(src, c->width, f, t, cur);
            row = cur;
        }
        filter_row(rows, row, prev_row, n, size_t(f.filter_bpp), out);
        prev_row = row;
    }
    return sink.put(block.data(), used, true);
}

// Our own deflater, reading rows in place: unfiltered RGBA rows straight
// from the canvas, other rows packed and filtered once each into one block
// (the encoder matches against any earlier row). A repeated row is the row
// above again (its pointer), or for "up" a shared row of zeros, and is
// marked so that the encoder takes it whole without comparing. The zlib
// stream is appended to out.
// `pixels` (RGBA rows of `stride` bytes) is read in place for the RGBA
// form; every other form's rows come from pack(y, dst), which writes row y
// unfiltered.
template <class Pack>
bool deflate_own(size_t h, const unsigned char *pixels, size_t stride, const uint8_t *same,
                 const png_form &f, int rows, int effort, Pack &&pack,
                 std::vector<unsigned char> &out) {
    const size_t n = f.row_bytes;
    const bool direct = f.colour_type == CT_RGBA;
    if (f.depth < 8 || f.colour_type == CT_PALETTE) rows = QR_PNG_ROWS_NONE;
    std::vector<const unsigned char *> row(h);
    std::vector<unsigned char> lead(h, FILTER_NONE);
    std::vector<uint8_t> repeat(h, 0);
    std::vector<unsigned char> block;  // the rows that are not read in place
    if (direct && rows == QR_PNG_ROWS_NONE) {
        for (size_t y = 0; y < h; y++) {
            row[y] = pixels + y * stride;
            repeat[y] = same[y];
        }
    } else {
        size_t distinct = 0;
        for (size_t y = 0; y < h; y++) distinct += !same[y];
        // Each distinct row: its filter byte, then its samples.
        block.assign(distinct * (n + 1) + (rows == QR_PNG_ROWS_UP ? n : 0), 0);
        const unsigned char *zeros = block.data() + distinct * (n + 1);
        std::vector<unsigned char> scratch(direct ? 0 : 2 * n);
        unsigned char *cur = scratch.data(), *prev = direct ? nullptr : cur + n;
        const unsigned char *prev_row = nullptr;
        unsigned char *slot = block.data();
        for (size_t y = 0; y < h; y++) {
            if (same[y]) {
                // "none" and "sub" rows depend on the row alone.
                if (rows != QR_PNG_ROWS_UP) {
                    row[y] = row[y - 1];
                    lead[y] = lead[y - 1];
                    repeat[y] = 1;
                } else {
                    row[y] = zeros;
                    lead[y] = FILTER_UP;
                    repeat[y] = y >= 2 && same[y - 1];
                }
                continue;
            }
            const unsigned char *src = direct ? pixels + y * stride : nullptr;
            if (!direct) {
                std::swap(cur, prev);
                pack(y, cur);
                src = cur;
            }
            filter_row(rows, src, prev_row, n, size_t(f.filter_bpp), slot);
            lead[y] = slot[0];
            row[y] = slot + 1;
            slot += n + 1;
            prev_row = src;
        }
    }
    qr_deflate_rows in;
    in.row = row.data();
    in.lead = lead.data();
    in.row_len = n;
    in.rows = h;
    in.repeat = repeat.data();
    in.bpp = size_t(f.filter_bpp);
    in.effort = effort;
    return qr_deflate_zlib(in, out);
}

// ---------------------------------------------------------------- chunks
// Writes a chunk whose data are already at p + 8; returns the end.
unsigned char *close_chunk(unsigned char *p, const char type[4], size_t len) {
    put_be32(p, uint32_t(len));
    std::memcpy(p + 4, type, 4);
    put_be32(p + 8 + len, crc32_of(p + 4, len + 4));
    return p + 12 + len;
}

size_t head_bytes(const png_form &form) {
    size_t head = 8 + 25;
    if (form.palette_len) head += 12 + 3 * size_t(form.palette_len);
    if (form.trns_len) head += 12 + size_t(form.trns_len);
    return head;
}

// The own deflater's stream z (head_bytes(form) + 8 bytes before it) into a
// block with room for the chunks after it.
bool own_block(const std::vector<unsigned char> &z, size_t head, qr_malloc_ptr<unsigned char> *png,
               size_t *zlen) {
    *zlen = z.size() - (head + 8);
    if (*zlen > size_t(INT32_MAX) - head - 28) return false;
    png->reset(static_cast<unsigned char *>(std::malloc(z.size() + 4 + 12)));
    if (!*png) return false;
    std::memcpy(png->get(), z.data(), z.size());
    return true;
}

// Writes the chunks around the zlen bytes of stream at png + head + 8.
int finish_png(const png_form &form, const colour_table &table, int width, int height,
               qr_malloc_ptr<unsigned char> png, size_t zlen, qr_malloc_ptr<unsigned char> *out,
               size_t *out_len, qr_err &err) {
    const size_t head = head_bytes(form);
    // One IDAT chunk, whose length field holds at most 2^31 - 1.
    if (zlen == 0 || zlen > size_t(INT32_MAX) - head - 28) return err.set(QR_PNG_FAILED);

    unsigned char *p = png.get();
    std::memcpy(p, "\x89PNG\r\n\x1a\n", 8);
    p += 8;
    unsigned char *d = p + 8;
    put_be32(d, uint32_t(width));
    put_be32(d + 4, uint32_t(height));
    d[8] = form.depth;
    d[9] = form.colour_type;
    d[10] = d[11] = d[12] = 0;  // deflate, adaptive filters, no interlace
    p = close_chunk(p, "IHDR", 13);
    if (form.palette_len) {
        d = p + 8;
        for (int i = 0; i < form.palette_len; i++)
            for (int k = 0; k < 3; k++) d[3 * i + k] = (unsigned char)rgba_of(table.colour(i), k);
        p = close_chunk(p, "PLTE", 3 * size_t(form.palette_len));
    }
    if (form.trns_len) {
        d = p + 8;
        for (int i = 0; i < form.trns_len; i++) d[i] = (unsigned char)rgba_of(table.colour(i), 3);
        p = close_chunk(p, "tRNS", size_t(form.trns_len));
    }
    p = close_chunk(p, "IDAT", zlen);
    p = close_chunk(p, "IEND", 0);

    const size_t total = size_t(p - png.get());
    // Give back the unused room; a failed shrink keeps the block.
    if (void *shrunk = std::realloc(png.get(), total)) {
        (void)png.release();
        png.reset(static_cast<unsigned char *>(shrunk));
    }
    *out = std::move(png);
    *out_len = total;
    return 0;
}

const qr_png_tuning &auto_tuning(const png_form &form) {
    return form.depth < 8 ? QR_PNG_TUNING.auto_bits : QR_PNG_TUNING.auto_bytes;
}

// tuning NULL: QR_PNG_TUNING's entry for the form chosen.
int encode_png(const qr_canvas *canvas, int mode, const qr_png_tuning *forced,
               qr_malloc_ptr<unsigned char> *out, size_t *out_len, qr_err &err) {
    if (canvas == nullptr || canvas->pixels == nullptr || out == nullptr || out_len == nullptr)
        return err.set(QR_PNG_BAD_ARGS);
    if (canvas->width <= 0 || canvas->height <= 0 || (mode != QR_PNG_RGBA && mode != QR_PNG_AUTO))
        return err.set(QR_PNG_FAILED);

    const std::vector<uint8_t> same = repeated_rows(canvas);
    colour_table table;
    png_form form;
    if (mode == QR_PNG_AUTO) form = choose_form(canvas, same, &table);
    else set_bytes(&form, canvas->width);

    const size_t raw_len = size_t(canvas->height) * (form.row_bytes + 1);
    const qr_png_tuning &tuning = forced != nullptr      ? *forced
                                  : mode == QR_PNG_RGBA ? QR_PNG_TUNING.rgba
                                                        : auto_tuning(form);
    const size_t head = head_bytes(form);
    const size_t stride = size_t(canvas->width) * 4;
    qr_malloc_ptr<unsigned char> png;
    size_t zlen = 0;
    if (tuning.deflater == QR_PNG_DEFLATE_OWN) {
        std::vector<unsigned char> z(head + 8, 0);
        auto pack = [&](size_t y, unsigned char *dst) {
            pack_row(canvas->pixels + y * stride, canvas->width, form, table, dst);
        };
        if (!deflate_own(size_t(canvas->height), canvas->pixels, stride, same.data(), form,
                         tuning.rows, tuning.level, pack, z) ||
            !own_block(z, head, &png, &zlen))
            return err.set(QR_PNG_FAILED);
    } else {
        // A first guess at the stream's size (repeated rows all but vanish);
        // the block grows when the guess is short.
        zstream_sink sink(tuning, head + 8, raw_len / 8 + 4096);
        if (!sink.open() ||
            !deflate_image(canvas, same, form, table, tuning.rows, tuning.copy_repeats, sink) ||
            !sink.reserve_tail(4 + 12))
            return err.set(QR_PNG_FAILED);
        zlen = sink.total();
        png = sink.release();
    }
    return finish_png(form, table, canvas->width, canvas->height, std::move(png), zlen, out,
                      out_len, err);
}

// One row of colour indexes as the form's samples (sample[i] for index i),
// DEPTH bits each, the spare low bits of the last byte 0 as pack_row leaves them.
template <int DEPTH>
void pack_samples(const unsigned char *idx, int width, const unsigned char *sample,
                  unsigned char *dst) {
    constexpr int PER_BYTE = 8 / DEPTH;
    int x = 0, o = 0;
    for (; x + PER_BYTE <= width; x += PER_BYTE) {
        unsigned b = 0;
        for (int k = 0; k < PER_BYTE; k++) b = (b << DEPTH) | sample[idx[x + k]];
        dst[o++] = (unsigned char)b;
    }
    if (x < width) {
        unsigned b = 0;
        int k = 0;
        for (; x + k < width; k++) b = (b << DEPTH) | sample[idx[x + k]];
        dst[o] = (unsigned char)(b << (DEPTH * (PER_BYTE - k)));
    }
}

}  // namespace

int qr_png_encode(const qr_canvas *canvas, int mode, qr_malloc_ptr<unsigned char> *out,
                  size_t *out_len, qr_err &err) {
    return encode_png(canvas, mode, nullptr, out, out_len, err);
}

int qr_png_encode_with(const qr_canvas *canvas, int mode, const qr_png_tuning &tuning,
                       qr_malloc_ptr<unsigned char> *out, size_t *out_len, qr_err &err) {
    return encode_png(canvas, mode, &tuning, out, out_len, err);
}

int qr_png_encode_indexed(const qr_png_indexed &img, qr_malloc_ptr<unsigned char> *out,
                          size_t *out_len, qr_err &err) {
    if (out == nullptr || out_len == nullptr || img.rows == nullptr || img.same == nullptr ||
        img.colours == nullptr)
        return err.set(QR_PNG_BAD_ARGS);
    if (img.width <= 0 || img.height <= 0 || img.colour_count < 1 ||
        img.colour_count > colour_table::MAX)
        return err.set(QR_PNG_FAILED);
    colour_table table;
    for (int i = 0; i < img.colour_count; i++)
        if (table.add(img.colours[i]) != i) return err.set(QR_PNG_FAILED);  // a repeated colour
    const png_form form = form_of_colours(&table, img.width);
    const qr_png_tuning &tuning = auto_tuning(form);
    if (tuning.deflater != QR_PNG_DEFLATE_OWN) return 1;  // that deflater reads a canvas
    // The sample of each index, as pack_row gives it for that colour.
    unsigned char sample[colour_table::MAX];
    for (int i = 0; i < img.colour_count; i++)
        sample[i] = (unsigned char)(form.colour_type == CT_GREY
                                        ? rgba_of(img.colours[i], 0) / unsigned(form.grey_step)
                                        : unsigned(table.find(img.colours[i])));
    const size_t head = head_bytes(form);
    std::vector<unsigned char> z(head + 8, 0);
    auto pack = [&](size_t y, unsigned char *dst) {
        const unsigned char *idx = img.rows[y];
        switch (form.depth) {
        case 1: return pack_samples<1>(idx, img.width, sample, dst);
        case 2: return pack_samples<2>(idx, img.width, sample, dst);
        case 4: return pack_samples<4>(idx, img.width, sample, dst);
        default: return pack_samples<8>(idx, img.width, sample, dst);
        }
    };
    qr_malloc_ptr<unsigned char> png;
    size_t zlen = 0;
    if (!deflate_own(size_t(img.height), nullptr, 0, img.same, form, tuning.rows, tuning.level,
                     pack, z) ||
        !own_block(z, head, &png, &zlen))
        return err.set(QR_PNG_FAILED);
    return finish_png(form, table, img.width, img.height, std::move(png), zlen, out, out_len,
                      err);
}
