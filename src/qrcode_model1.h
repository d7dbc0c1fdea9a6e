// qrcode_model1.h: QR Code Model 1, the original symbology (versions 1 to
// 14, 21 to 73 modules) that zxing-cpp 1.4 does not read. Same finders,
// timing lines and format information layout as Model 2, but no alignment
// patterns, its own format mask, codeword placement and block table.
// Pure functions over a sampled cell grid.
#pragma once

#include <cstdint>
#include <vector>

#include "qrcode_read.h"

// Cell (x, y) is bit y*n + x of bits, LSB first, 1 dark. 1 and the code in
// out (symbology "qr-model1", corners in cell units 0..n) when the grid
// reads as a Model 1 symbol, 0 otherwise.
int qr_read_model1_cells(const unsigned char *bits, int n, qr_decoded &out);

// The pieces, for tests.
// Format word (15 bits as read, before the mask) to (level bits << 3 | mask),
// or -1 when no Model 1 format word lies within 3 bits of it.
int qr_model1_format(uint32_t raw);
// The codewords in reading order from an unmasked module grid (1 dark),
// n = 17 + 4 v; empty for a size that is not a Model 1 version.
std::vector<uint8_t> qr_model1_codewords(const unsigned char *cells, int n, int mask);
// Module (x, y) of bit b (0 = most significant) of codeword k in placement
// order; false when k is past the last codeword.
bool qr_model1_module_of(int n, int k, int b, int *x, int *y);
// Reed-Solomon over GF(256) (polynomial 0x11d, roots from alpha^0): corrects
// block (data then ec_len check bytes) in place; false when it cannot.
bool qr_rs_correct(uint8_t *block, int len, int ec_len);
// The check bytes of data, for building test symbols.
std::vector<uint8_t> qr_rs_check_bytes(const uint8_t *data, int len, int ec_len);
// Blocks of a version (1..14) and level index (0 L, 1 M, 2 Q, 3 H): check
// bytes per block, block count, data bytes per block.
struct qr_model1_blocks {
    int ec, count, data;
};
qr_model1_blocks qr_model1_blocks_of(int version, int level);
// Data mask bit of (x, y) for mask 0..7 (as Model 2).
bool qr_mask_bit(int mask, int x, int y);
