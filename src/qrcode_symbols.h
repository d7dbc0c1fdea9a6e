// qrcode_symbols.h: the symbols that qrcodegen does not make, built by
// libqrencode: Micro QR (M1..M4) and structured-append sequences. The
// results are plain module matrices, drawn by the same renderers as QR.
#pragma once

#include <string_view>
#include <vector>

#include "qrcode_core.h"
#include "qrcode_encode.h"

// Micro QR for text at level 0..2 (L, M, Q; M1 has error detection only and
// takes L); version 0 picks the smallest of M1..M4 that holds it, 1..4 is
// exact. 1, or -1 with err.
int qr_micro_build(const char *text, int ecc, int version, qr_matrix &out, qr_err &err);

// Structured append: text split into `count` parts (at UTF-8 boundaries,
// balanced by bytes), each in the smallest QR version that holds it with its
// header; count -1 picks the fewest symbols (up to 16) that hold the text.
// Returns the number of symbols, or -1 with err.
int qr_sequence_build(const char *text, int ecc, int count, std::vector<qr_matrix> &out,
                      qr_err &err);

// The same two for bytes (NUL and invalid UTF-8 included): byte mode exactly,
// and a sequence split anywhere, not only at UTF-8 boundaries.
int qr_micro_build_bytes(std::string_view data, int ecc, int version, qr_matrix &out,
                         qr_err &err);
int qr_sequence_build_bytes(std::string_view data, int ecc, int count,
                            std::vector<qr_matrix> &out, qr_err &err);

// Symbols smaller than 21 modules are Micro QR: one finder, at the top left.
inline bool qr_is_micro_size(int size) { return size < 21; }
