// qrcode_decode_zxing.h: the decoder's one door to zxing-cpp: a read that
// never throws, and the conversion of its results into qr_decoded.
#pragma once

// Raw payload bytes and UTF-8 text; the switch also keeps the header quiet.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "qrcode_read.h"

// zxing-cpp's downscaled layer of a grey image: factor x factor boxes,
// each (factor^2 / 2 + sum) / factor^2, width / factor by height / factor
// (what ReadBarcodes builds for its own layers, byte for byte). Fills out
// and returns false when the layer would be empty.
bool qr_zxing_layer(const unsigned char *gray, int width, int height, int factor,
                    std::vector<unsigned char> &out, int *out_w, int *out_h);

// ReadBarcodes on a grey buffer; a detector failure (or an exception inside
// it) reads as no results.
ZXing::Results qr_zxing_read(const unsigned char *gray, int width, int height,
                             const ZXing::DecodeHints &hints);
// One valid result as a qr_decoded: text, bytes, utf8 flag, corners (image
// pixels of the buffer it was read from), version, level. False when the
// result is not a valid QR code.
bool qr_decoded_from_zxing(const ZXing::Result &r, qr_decoded &out);
// The version whose data capacity at level ecc ('L', 'M', 'Q', 'H') is
// data_codewords, or 0 when none is.
int qr_version_of_capacity(int data_codewords, char ecc);
// Whether bytes are well-formed UTF-8 (no overlongs, no surrogates, at most
// U+10FFFF).
bool qr_valid_utf8(const unsigned char *s, size_t len);
