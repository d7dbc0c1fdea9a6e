// qrcode_symbol.h: qrcodegen's symbol with its automatic mask found fast.
// qrcodegen builds and scores all eight masks through bit-level module reads
// (about 90 % of a small symbol's time); these build the symbol once, score
// the masks on a byte matrix with the same penalty rules, and apply the one
// qrcodegen would choose. Reentrant: everything lives in the arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qrcodegen/qrcodegen.h>

// Drop-in for qrcodegen_encodeSegmentsAdvanced: the same arguments, results
// and buffer contents byte for byte (mask -1 is qrcodegen_Mask_AUTO).
bool qr_encode_segments_fast(const qrcodegen_Segment segs[], size_t len, qrcodegen_Ecc ecl,
                             int min_version, int max_version, int mask, bool boost_ecl,
                             uint8_t temp[], uint8_t qrcode[]);

// Drop-in for qrcodegen_encodeText, in the same way.
bool qr_encode_text_fast(const char *text, uint8_t temp[], uint8_t qrcode[], qrcodegen_Ecc ecl,
                         int min_version, int max_version, int mask, bool boost_ecl);

// Re-masks a symbol built with mask 0 (any version, any level) to the mask
// that qrcodegen's automatic choice gives; returns that mask.
int qr_symbol_remask_auto(uint8_t qrcode[]);

// qrcodegen's penalty score of a size x size matrix of 0/1 bytes (row-major),
// for the tests.
long qr_symbol_penalty(const uint8_t *modules, int size);
