// zxing-cpp glue for every decoder stage: the guarded read and the result
// conversion (text and charset, corners, version, level).
#include "qrcode_decode_zxing.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Error-correction codewords per block and block counts, by level (L, M, Q,
// H) and version, as the symbol standard tabulates them; with the module
// count they give each version's data capacity.
constexpr signed char ECC_PER_BLOCK[4][41] = {
    {-1, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr signed char BLOCKS[4][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

int raw_data_modules(int ver) {
    int result = (16 * ver + 128) * ver + 64;
    if (ver >= 2) {
        const int align = ver / 7 + 2;
        result -= (25 * align - 10) * align - 55;
        if (ver >= 7) result -= 36;
    }
    return result;
}

int level_index(char ecc) {
    switch (ecc) {
        case 'L': return 0;
        case 'M': return 1;
        case 'Q': return 2;
        case 'H': return 3;
        default: return -1;
    }
}

// ISO 8859-1 read as UTF-8: what zxing-cpp makes of bytes when it guesses no
// other character set.
std::string latin1_to_utf8(const unsigned char *s, size_t len) {
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        if (s[i] < 0x80) {
            out += char(s[i]);
        } else {
            out += char(0xC0 | (s[i] >> 6));
            out += char(0x80 | (s[i] & 0x3F));
        }
    }
    return out;
}

}  // namespace

namespace {

// Micro QR data codewords (M1 and M3 end in a half codeword, counted whole)
// by version and level: M1 detects errors only.
int micro_version_of_capacity(int data_codewords, char ecc) {
    struct row {
        int version;
        char ecc;
        int words;
    };
    static const row ROWS[] = {{1, 'L', 3}, {1, 'M', 3}, {1, '?', 3}, {2, 'L', 5},  {2, 'M', 4},
                               {3, 'L', 11}, {3, 'M', 9}, {4, 'L', 16}, {4, 'M', 14}, {4, 'Q', 10}};
    for (const row &r : ROWS)
        if (r.words == data_codewords && (r.ecc == ecc || r.version == 1)) return r.version;
    return 0;
}

}  // namespace

int qr_version_of_capacity(int data_codewords, char ecc) {
    const int e = level_index(ecc);
    if (e < 0) return 0;
    for (int v = 1; v <= 40; ++v) {
        if (raw_data_modules(v) / 8 - ECC_PER_BLOCK[e][v] * BLOCKS[e][v] == data_codewords) return v;
    }
    return 0;
}

bool qr_valid_utf8(const unsigned char *s, size_t len) {
    size_t i = 0;
    while (i < len) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        if (len - i <= size_t(n)) return false;
        for (int k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(n) + 1;
    }
    return true;
}

bool qr_zxing_layer(const unsigned char *gray, int width, int height, int factor,
                    std::vector<unsigned char> &out, int *out_w, int *out_h) {
    if (gray == nullptr || factor < 2) return false;
    const int lw = width / factor, lh = height / factor;
    *out_w = lw, *out_h = lh;
    if (lw <= 0 || lh <= 0) return false;
    out.resize(size_t(lw) * size_t(lh));
    const int area = factor * factor;
    if (factor == 3) {
        // The default factor: the three rows' column sums first (a loop the
        // compiler vectorises), then each box from three of them.
        std::vector<uint16_t> cols(static_cast<size_t>(lw) * 3);
        uint16_t *c = cols.data();
        const int n = lw * 3;
        for (int y = 0; y < lh; ++y) {
            const unsigned char *r0 = gray + size_t(3 * y) * size_t(width), *r1 = r0 + width, *r2 = r1 + width;
            for (int i = 0; i < n; ++i) c[i] = uint16_t(r0[i] + r1[i] + r2[i]);
            unsigned char *dst = out.data() + size_t(y) * size_t(lw);
            for (int x = 0; x < lw; ++x) dst[x] = uint8_t((4 + c[3 * x] + c[3 * x + 1] + c[3 * x + 2]) / 9);
        }
        return true;
    }
    std::vector<int> sums(static_cast<size_t>(lw));
    for (int y = 0; y < lh; ++y) {
        // Column sums of the factor rows first, then each box of them.
        std::fill(sums.begin(), sums.end(), area / 2);
        for (int ty = 0; ty < factor; ++ty) {
            const unsigned char *src = gray + size_t(y * factor + ty) * size_t(width);
            for (int x = 0; x < lw; ++x) {
                int s = 0;
                for (int tx = 0; tx < factor; ++tx) s += src[x * factor + tx];
                sums[size_t(x)] += s;
            }
        }
        unsigned char *dst = out.data() + size_t(y) * size_t(lw);
        for (int x = 0; x < lw; ++x) dst[x] = uint8_t(sums[size_t(x)] / area);
    }
    return true;
}

ZXing::Results qr_zxing_read(const unsigned char *gray, int width, int height,
                             const ZXing::DecodeHints &hints) {
    try {
        ZXing::ImageView view(gray, width, height, ZXing::ImageFormat::Lum);
        return ZXing::ReadBarcodes(view, hints);
    } catch (...) {
        return {};  // a detector failure is a pass that found nothing
    }
}

bool qr_decoded_from_zxing(const ZXing::Result &r, qr_decoded &out) {
    const bool micro = r.format() == ZXing::BarcodeFormat::MicroQRCode;
    if (!r.isValid() || (r.format() != ZXing::BarcodeFormat::QRCode && !micro)) return false;
    const ZXing::ByteArray &b = r.bytes();
    out.bytes.assign(reinterpret_cast<const char *>(b.data()), b.size());
    const auto *raw = reinterpret_cast<const unsigned char *>(out.bytes.data());
    // Text: the bytes themselves when they are UTF-8 and no ECI says
    // otherwise; zxing-cpp's conversion when an ECI or its guess names
    // another character set (Shift_JIS, GB18030, ...); otherwise the ISO
    // 8859-1 rendering, marked as not exact.
    const bool valid = qr_valid_utf8(raw, out.bytes.size());
    if (valid && !r.hasECI()) {
        out.text = out.bytes;
        out.utf8 = true;
    } else {
        const std::string converted = r.text();
        const std::string latin1 = latin1_to_utf8(raw, out.bytes.size());
        const bool known = r.hasECI() || converted != latin1;
        if (known && qr_valid_utf8(reinterpret_cast<const unsigned char *>(converted.data()),
                                   converted.size())) {
            out.text = converted;
            out.utf8 = true;
        } else {
            out.text = latin1;
            out.utf8 = false;
        }
    }
    const std::string level = r.ecLevel();
    out.ecc = level.size() == 1 ? level[0] : '?';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // zxing-cpp 1.4 reports no version; its raw bytes are the data codewords,
    // whose count at the known level names it.
    out.version = micro ? micro_version_of_capacity(int(r.rawBytes().size()), out.ecc)
                        : qr_version_of_capacity(int(r.rawBytes().size()), out.ecc);
#pragma GCC diagnostic pop
    if (micro) out.symbology = "micro-qr";
    const ZXing::Position &p = r.position();
    const ZXing::PointI pts[4] = {p.topLeft(), p.topRight(), p.bottomRight(), p.bottomLeft()};
    for (int i = 0; i < 4; ++i) {
        out.corners[i][0] = float(pts[i].x);
        out.corners[i][1] = float(pts[i].y);
    }
    out.seq_index = r.sequenceIndex();
    out.seq_size = r.sequenceSize() > 0 ? r.sequenceSize() : 0;
    if (out.seq_size == 0) out.seq_index = -1;
    out.seq_parity = out.seq_index >= 0 ? std::atoi(r.sequenceId().c_str()) : 0;
    return true;
}
