// Any rows into our deflate encoder: zlib must inflate its stream back to
// exactly the rows (leads included), and a second call must give the same
// bytes. The first bytes choose the shape, the rest fill the rows; rows the
// input marks as repeats are made equal to the row above, as the PNG writer
// does before it passes the hint.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "qrcode_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // Short rows mostly; a high bit asks for rows of up to ~2 KB.
    const size_t row_len = 1 + data[0] % 64 + (data[1] & 0x80 ? data[1] * 8u : 0u);
    const size_t bpp = 1 + data[1] % 8;
    const int effort = (data[2] & 0x7F) % 70;
    const bool with_lead = data[2] & 0x80;
    const bool with_repeat = data[3] & 1;
    const uint8_t *body = data + 4;
    const size_t body_len = size - 4;
    // The body's bytes are used in turn, cycling, so that short inputs still
    // make long, repetitive images: the case the encoder is built for.
    const size_t rows = 1 + (body_len / row_len) % 200 + (data[3] >> 4);
    std::vector<std::vector<unsigned char>> pixels(rows, std::vector<unsigned char>(row_len));
    std::vector<unsigned char> lead(rows);
    std::vector<uint8_t> repeat(rows, 0);
    size_t k = 0;
    for (size_t y = 0; y < rows; y++) {
        if (with_repeat && y > 0 && body_len > 0 && (body[(y * 7) % body_len] & 3) == 0) {
            pixels[y] = pixels[y - 1];
            lead[y] = lead[y - 1];
            repeat[y] = 1;
            continue;
        }
        lead[y] = body_len ? body[k++ % body_len] % 5 : 0;
        for (size_t x = 0; x < row_len; x++) pixels[y][x] = body_len ? body[k++ % body_len] : 0;
    }
    std::vector<const unsigned char *> ptrs(rows);
    for (size_t y = 0; y < rows; y++) ptrs[y] = pixels[y].data();

    qr_deflate_rows in;
    in.row = ptrs.data();
    in.lead = with_lead ? lead.data() : nullptr;
    in.row_len = row_len;
    in.rows = rows;
    in.repeat = with_repeat ? repeat.data() : nullptr;
    in.bpp = bpp;
    in.effort = effort;

    std::vector<unsigned char> a, b;
    if (!qr_deflate_zlib(in, a) || !qr_deflate_zlib(in, b)) std::abort();
    if (a != b) std::abort();  // the same bytes on every call

    std::vector<unsigned char> want;
    for (size_t y = 0; y < rows; y++) {
        if (with_lead) want.push_back(lead[y]);
        want.insert(want.end(), pixels[y].begin(), pixels[y].end());
    }
    std::vector<unsigned char> got(want.size() + 1);
    uLongf got_len = got.size();
    if (uncompress(got.data(), &got_len, a.data(), a.size()) != Z_OK) std::abort();
    if (got_len != want.size() || std::memcmp(got.data(), want.data(), want.size()) != 0)
        std::abort();
    return 0;
}
