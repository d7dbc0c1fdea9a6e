// Peers in the same process, for the ratios the encoder is held to:
//   vqr_bench --benchmark_filter='Peer|Ours'
// - libqrencode + libpng writing the same 370 x 370 RGBA image as
//   qr_encode_to_memory (38-byte URL, ECC M, module 10, margin 4), and its
//   usual 1-bit palette PNG (as the qrencode tool writes it: PLTE, tRNS,
//   pHYs) against our compact form of the same symbol;
// - zxing-cpp's writer plus an 8-bit grey PNG (libpng) for version 40 at
//   module 4, against qr_encode_to_memory.
// libpng runs with its defaults (adaptive filters, zlib level 6), as the
// peers' tools use it. The bytes counter is the file size.
#include <benchmark/benchmark.h>

#include <png.h>
#include <qrencode.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstring>
#include <string>
#include <vector>

#include "qrcode_encode.h"
#include "qrcode_internal.h"
#include "qrcode_png.h"
#include "veltrana_qrcode.h"

namespace {

constexpr char URL[] = "https://example.com/products/item?id=4";
constexpr int MODULE = 10, MARGIN = 4;

const std::string &v40_text() {
    static const std::string text(2300, 'q');  // version 40 at M in byte mode
    return text;
}

// ---------------------------------------------------------------- libpng
void to_vector(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void flush_nothing(png_structp) {}

// One PNG from rows of already packed samples; false on a libpng error.
bool libpng_write(std::vector<unsigned char> *out, int w, int h, int depth, int colour_type,
                  const std::vector<png_bytep> &rows, bool qrencode_chunks) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, to_vector, flush_nothing);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (qrencode_chunks) {
        // qrencode's writePNG: black on white, both opaque, 72 dpi.
        png_color palette[2] = {{255, 255, 255}, {0, 0, 0}};
        png_byte alpha[2] = {255, 255};
        png_set_PLTE(png, info, palette, 2);
        png_set_tRNS(png, info, alpha, 2, nullptr);
        png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---------------------------------------------------------------- peers
void BM_PeerQrencodeRgba(benchmark::State &state) {
    size_t bytes = 0;
    for (auto _ : state) {
        QRcode *qr = QRcode_encodeString(URL, 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        const int n = qr->width, side = (n + 2 * MARGIN) * MODULE;
        std::vector<unsigned char> px(size_t(side) * side * 4, 255);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                if (qr->data[y * n + x] & 1)
                    for (int dy = 0; dy < MODULE; dy++) {
                        unsigned char *p =
                            &px[(size_t((y + MARGIN) * MODULE + dy) * side + (x + MARGIN) * MODULE) * 4];
                        for (int dx = 0; dx < MODULE; dx++, p += 4) p[0] = p[1] = p[2] = 0;
                    }
        QRcode_free(qr);
        std::vector<png_bytep> rows(static_cast<size_t>(side));
        for (int y = 0; y < side; y++) rows[size_t(y)] = &px[size_t(y) * side * 4];
        std::vector<unsigned char> out;
        if (!libpng_write(&out, side, side, 8, PNG_COLOR_TYPE_RGBA, rows, false)) {
            state.SkipWithError("libpng failed");
            break;
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
}

void BM_PeerQrencode1Bit(benchmark::State &state) {
    size_t bytes = 0;
    for (auto _ : state) {
        QRcode *qr = QRcode_encodeString(URL, 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        const int n = qr->width, side = (n + 2 * MARGIN) * MODULE, row_bytes = (side + 7) / 8;
        // As qrencode's writePNG: each module row packed once, repeated.
        std::vector<unsigned char> packed(size_t(side) * row_bytes, 0);
        for (int y = 0; y < n; y++) {
            unsigned char *row = &packed[size_t((y + MARGIN) * MODULE) * row_bytes];
            for (int x = 0; x < n; x++)
                if (qr->data[y * n + x] & 1)
                    for (int dx = 0; dx < MODULE; dx++) {
                        const int px = (x + MARGIN) * MODULE + dx;
                        row[px / 8] |= (unsigned char)(0x80 >> (px % 8));
                    }
            for (int dy = 1; dy < MODULE; dy++) std::memcpy(row + size_t(dy) * row_bytes, row, size_t(row_bytes));
        }
        QRcode_free(qr);
        std::vector<png_bytep> rows(static_cast<size_t>(side));
        for (int y = 0; y < side; y++) rows[size_t(y)] = &packed[size_t(y) * row_bytes];
        std::vector<unsigned char> out;
        if (!libpng_write(&out, side, side, 1, PNG_COLOR_TYPE_PALETTE, rows, true)) {
            state.SkipWithError("libpng failed");
            break;
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
}

void BM_PeerZxingGrey(benchmark::State &state) {
    size_t bytes = 0;
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4 * 4).setEccLevel(2);
    const int side = (177 + 8) * 4;
    for (auto _ : state) {
        const ZXing::BitMatrix m = writer.encode(v40_text(), side, side);
        if (m.width() != side) {
            state.SkipWithError("zxing-cpp did not make a version 40 symbol at module 4");
            break;
        }
        std::vector<unsigned char> grey(size_t(side) * side);
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) grey[size_t(y) * side + x] = m.get(x, y) ? 0 : 255;
        std::vector<png_bytep> rows(static_cast<size_t>(side));
        for (int y = 0; y < side; y++) rows[size_t(y)] = &grey[size_t(y) * side];
        std::vector<unsigned char> out;
        if (!libpng_write(&out, side, side, 8, PNG_COLOR_TYPE_GRAY, rows, false)) {
            state.SkipWithError("libpng failed");
            break;
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
}

// ---------------------------------------------------------------- ours
void ours_to_memory(benchmark::State &state, const char *text, int module) {
    qr_init();
    int len = 0;
    for (auto _ : state) {
        unsigned char *png = qr_encode_to_memory(text, 1, module, MARGIN, &len);
        if (png == nullptr) {
            state.SkipWithError(qr_last_error());
            break;
        }
        benchmark::DoNotOptimize(png);
        qr_free_buffer(png);
    }
    state.counters["bytes"] = len;
}

void BM_OursRgba(benchmark::State &state) { ours_to_memory(state, URL, MODULE); }
void BM_OursV40Rgba(benchmark::State &state) { ours_to_memory(state, v40_text().c_str(), 4); }

// The steps of qr_make with "png": "auto" for the default style: symbol,
// canvas, compact PNG.
void BM_OursCompact(benchmark::State &state) {
    qr_style style;
    qr_style_set_default(&style);
    size_t bytes = 0;
    for (auto _ : state) {
        qr_symbol_req req;
        qr_matrix m;
        qr_owned_canvas canvas;
        qr_malloc_ptr<unsigned char> png;
        qr_err err;
        if (qr_symbol_build(URL, req, m, err) != 1 ||
            qr_raster_draw(style, m.modules.data(), m.size, MODULE, MARGIN, canvas, err) != 1 ||
            qr_png_encode(&canvas.c, QR_PNG_AUTO, &png, &bytes, err) != 0) {
            state.SkipWithError(err.msg.c_str());
            break;
        }
        benchmark::DoNotOptimize(png.get());
    }
    state.counters["bytes"] = double(bytes);
}

// The same image through qr_make's default "png": "auto" (verify off), as a
// host calls it: a plain style goes from the matrix to the compact PNG
// without drawing the canvas.
void BM_OursCompactMake(benchmark::State &state) {
    const std::string opts = "{\"module-size\":" + std::to_string(MODULE) +
                             ",\"margin\":" + std::to_string(MARGIN) + "}";
    int bytes = 0;
    for (auto _ : state) {
        unsigned char *out = nullptr;
        char msg[256];
        if (qr_make(URL, opts.c_str(), &out, &bytes, msg, sizeof msg) != 1) {
            state.SkipWithError(msg);
            break;
        }
        benchmark::DoNotOptimize(out);
        qr_free_buffer(out);
    }
    state.counters["bytes"] = double(bytes);
}

}  // namespace

BENCHMARK(BM_PeerQrencodeRgba)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursRgba)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerQrencode1Bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursCompact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursCompactMake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerZxingGrey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursV40Rgba)->Unit(benchmark::kMicrosecond);
