// Screening of encoded images before stb_image sees them. The stb_image of
// the system (Debian's 2022 snapshot) has faults that a few hostile bytes
// reach: a JPEG Huffman table with more than 256 codes overruns its tables
// (undefined behaviour inside the decoder's state); a run-length Radiance
// (HDR) image whose data ends early loops for ever, because the reader
// returns 0 past the end and a zero-length run never advances; and a PNM
// header can overflow an int, or select 16-bit samples that the reader
// converts wrongly and then reads past its block; and a Photoshop image with
// alpha whose colour lies below the white matte that the reader takes out
// converts a float of -1 or less to an unsigned char. All are refused here, by
// reading the bytes exactly as stb_image would; callers (stb_image's info
// calls included) must screen before they hand the bytes on.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qrcode_internal.h"

namespace {

// stb_image's memory reader: 0 past the end, never an error.
struct byte_reader {
    const unsigned char *data;
    size_t len;
    size_t pos;
    int get8() { return pos < len ? data[pos++] : 0; }
    bool at_eof() const { return pos >= len; }
};

// Every DHT segment that stb_image could process. Markers are looked for at
// every offset, since stb_image skips unknown bytes between segments.
bool jpeg_tables_safe(const unsigned char *data, size_t len) {
    size_t i = 0;
    while (i < len && data[i] == 0xFF) i++;
    if (i == 0 || i >= len || data[i] != 0xD8) return true;  // not a JPEG to stb_image
    for (size_t at = 0; at + 1 < len; at++) {
        if (data[at] != 0xFF || data[at + 1] != 0xC4) continue;
        byte_reader r{data, len, at + 2};
        int left = ((r.get8() << 8) | r.get8()) - 2;
        while (left > 0) {
            const int q = r.get8();
            if ((q >> 4) > 1 || (q & 15) > 3) break;  // stb_image refuses the segment
            int codes = 0;
            for (int k = 0; k < 16; k++) codes += r.get8();
            if (codes > 256) return false;
            for (int k = 0; k < codes; k++) r.get8();
            left -= 17 + codes;
        }
    }
    return true;
}

// stbi__hdr_gettoken: one line, at most 1023 bytes kept.
void hdr_token(byte_reader &r, char *buf) {
    int n = 0;
    int c = r.get8();
    while (!r.at_eof() && c != '\n') {
        buf[n++] = char(c);
        if (n == 1023) {
            while (!r.at_eof() && r.get8() != '\n') {
            }
            break;
        }
        c = r.get8();
    }
    buf[n] = 0;
}

bool hdr_safe(const unsigned char *data, size_t len) {
    static const char RADIANCE[] = "#?RADIANCE\n", RGBE[] = "#?RGBE\n";
    auto starts = [&](const char *sig) {
        const size_t n = std::strlen(sig);
        return len >= n && std::memcmp(data, sig, n) == 0;
    };
    if (!starts(RADIANCE) && !starts(RGBE)) return true;
    byte_reader r{data, len, 0};
    char token[1024];
    hdr_token(r, token);
    bool valid = false;
    for (;;) {
        hdr_token(r, token);
        if (token[0] == 0) break;
        if (std::strcmp(token, "FORMAT=32-bit_rle_rgbe") == 0) valid = true;
    }
    if (!valid) return true;
    hdr_token(r, token);
    if (std::strncmp(token, "-Y ", 3) != 0) return true;
    char *p = token + 3;
    const int height = int(std::strtol(p, &p, 10));  // as stb_image narrows it
    while (*p == ' ') p++;
    if (std::strncmp(p, "+X ", 3) != 0) return true;
    const int width = int(std::strtol(p + 3, nullptr, 10));
    if (width < 8 || width >= 32768 || height <= 0 || height > (1 << 24)) return true;  // no RLE loop
    for (int j = 0; j < height; j++) {
        const int c1 = r.get8(), c2 = r.get8();
        int n = r.get8();
        if (c1 != 2 || c2 != 2 || (n & 0x80)) return true;  // flat data from here on: bounded
        n = (n << 8) | r.get8();
        if (n != width) return true;  // refused by stb_image
        for (int k = 0; k < 4; k++) {
            int i = 0;
            while (i < width) {
                if (r.at_eof()) return false;  // every further count reads 0: no end
                int count = r.get8();
                if (count > 128) {
                    r.get8();
                    count -= 128;
                    if (count > width - i) return true;
                } else {
                    if (count > width - i) return true;
                    for (int z = 0; z < count; z++) r.get8();
                }
                i += count;
            }
        }
    }
    return true;
}

// stbi__pnm_info: the header's three numbers. A number too big for an int
// overflows in the reader (undefined behaviour), and a maximum value above
// 255 selects 16-bit samples, which the reader converts to four channels as
// if they were 8-bit and then reads twice the block that it allocated.
bool pnm_safe(const unsigned char *data, size_t len) {
    if (len < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return true;
    byte_reader r{data, len, 2};
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    char c = char(r.get8());
    auto skip = [&] {
        for (;;) {
            while (!r.at_eof() && space(c)) c = char(r.get8());
            if (r.at_eof() || c != '#') break;
            while (!r.at_eof() && c != '\n' && c != '\r') c = char(r.get8());
        }
    };
    // Returns -1 when the number would overflow an int.
    auto number = [&]() -> long {
        long value = 0;
        while (!r.at_eof() && c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > 2147483647L) return -1;
            c = char(r.get8());
        }
        return value;
    };
    skip();
    if (number() < 0) return false;
    skip();
    if (number() < 0) return false;
    skip();
    const long maxv = number();
    return maxv >= 0 && maxv <= 255;
}

// PNG: stb_image copies each IDAT chunk onto its growing buffer, which is
// still NULL while none had data; an empty first IDAT makes that a
// memcpy(NULL, ..., 0), undefined behaviour. Such files (valid, and never
// written by common encoders) are refused.
bool png_idat_safe(const unsigned char *data, size_t len) {
    static const unsigned char SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (len < 8 || std::memcmp(data, SIG, 8) != 0) return true;
    size_t at = 8;
    while (at + 8 <= len) {
        const uint32_t n = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                           data[at + 3];
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) return n != 0;
        if (n > len) return true;  // stb_image stops at the corrupt chunk
        at += 12 + size_t(n);
    }
    return true;
}

// Photoshop (8BPS): with four channels or more, stb_image takes a white
// matte out of every pixel whose alpha a is neither 0 nor 255, as the float
// c / a' + 255 (1 - 1 / a') with a' = a / 255, and stores it as an unsigned
// char; a colour below 255 (1 - a') makes that -1 or less, whose conversion
// is undefined. The planes are walked here run by run as the reader decodes
// them (raw, or PackBits), so the work is bounded by the file's bytes, not by
// the size that it declares: past the end every sample reads 0.
struct psd_plane {
    byte_reader r;
    int stride;            // bytes per sample (16-bit samples: their high byte comes first)
    bool rle;
    uint64_t plane_left;   // samples of this plane not yet in a run
    uint64_t run_left = 0;
    bool literal = false;  // samples at r.pos, else value
    int value = 0;

    // Starts the next run; false when the reader would refuse the data.
    bool next() {
        if (r.pos >= r.len) {  // everything from here on reads 0
            literal = false, value = 0, run_left = plane_left;
        } else if (!rle) {
            literal = true, run_left = std::min<uint64_t>(plane_left, (r.len - r.pos + stride - 1) / stride);
        } else {
            int n = r.get8();
            if (n == 128) return true;  // a no-op: run_left stays 0
            if (n < 128) {
                literal = true, run_left = uint64_t(n) + 1;
            } else {
                literal = false, run_left = uint64_t(257 - n), value = r.get8();
            }
            if (run_left > plane_left) return false;  // "bad RLE data"
        }
        plane_left -= run_left;
        return true;
    }
    int sample() const { return literal ? (r.pos < r.len ? r.data[r.pos] : 0) : value; }
    void advance(uint64_t n) {
        run_left -= n;
        if (literal) r.pos += size_t(n) * size_t(stride);
    }
    // Consumes the whole plane, for the offset of the next one.
    bool skip() {
        for (;;) {
            advance(run_left);
            if (plane_left == 0 || r.pos >= r.len) return true;  // past the end it stays there
            if (!next()) return false;
        }
    }
};

bool psd_safe(const unsigned char *data, size_t len) {
    if (len < 4 || std::memcmp(data, "8BPS", 4) != 0) return true;
    byte_reader r{data, len, 4};
    auto get16 = [&] { return (r.get8() << 8) | r.get8(); };
    auto get32 = [&] { return uint32_t(get16()) << 16 | uint32_t(get16()); };
    auto skip = [&](int n) { r.pos = n < 0 ? len : r.pos + size_t(n); };  // stbi__skip
    if (get16() != 1) return true;
    skip(6);
    const int channels = get16();
    const int h = int(get32()), w = int(get32());
    const int depth = get16();
    if (channels < 4 || channels > 16 || (depth != 8 && depth != 16) || get16() != 3) return true;  // no matte step
    for (int k = 0; k < 3; k++) skip(int(get32()));  // mode data, resources, reserved
    const int compression = get16();
    if (compression > 1 || w < 0 || h < 0 || w > (1 << 24) || h > (1 << 24) ||
        uint64_t(w) * uint64_t(h) * 4 > uint64_t(INT32_MAX))
        return true;  // refused by the reader
    const uint64_t count = uint64_t(w) * uint64_t(h);
    if (count == 0) return true;
    if (compression == 1) skip(h * channels * 2);  // the per-row byte counts
    // PackBits samples are single bytes even at 16 bits (as the reader has them).
    const int stride = compression == 0 && depth == 16 ? 2 : 1;
    psd_plane planes[4] = {
        {r, stride, compression == 1, count}, {r, stride, compression == 1, count},
        {r, stride, compression == 1, count}, {r, stride, compression == 1, count}};
    for (int c = 1; c < 4; c++) {
        psd_plane &p = planes[c];
        if (compression == 0) {
            const uint64_t at = uint64_t(planes[0].r.pos) + uint64_t(c) * count * uint64_t(stride);
            p.r.pos = at > len ? len : size_t(at);
        } else {
            psd_plane before = planes[c - 1];
            if (!before.skip()) return true;  // the reader fails on that plane
            p.r.pos = before.r.pos;
        }
    }
    // The four planes side by side, a stretch of pixels with one value in
    // every plane at a time.
    uint64_t left = count;
    while (left > 0) {
        uint64_t step = left;
        bool any_literal = false;
        for (psd_plane &p : planes) {
            while (p.run_left == 0)
                if (!p.next()) return true;
            step = std::min(step, p.run_left);
            any_literal = any_literal || p.literal;
        }
        if (any_literal) step = 1;
        const int a = planes[3].sample();
        if (a != 0 && a != 255) {
            const float ra = 1.0f / (float(a) / 255.0f), inv_a = 255.0f * (1 - ra);
            // -0.9 leaves room for a compiler that rounds the reader's
            // expression differently (a fused multiply-add).
            for (int c = 0; c < 3; c++)
                if (float(planes[c].sample()) * ra + inv_a <= -0.9f) return false;
        }
        for (psd_plane &p : planes) p.advance(step);
        left -= step;
    }
    return true;
}

}  // namespace

bool qr_image_bytes_safe(const unsigned char *data, size_t len) {
    if (data == nullptr) return false;
    return jpeg_tables_safe(data, len) && hdr_safe(data, len) && pnm_safe(data, len) &&
           png_idat_safe(data, len) && psd_safe(data, len);
}
