// qrcode_encode.h: the symbol and raster steps as the reentrant core uses
// them: a matrix from a text and a request, a canvas from a matrix and a style.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qrcodegen/qrcodegen.h>

#include "qrcode_core.h"
#include "qrcode_internal.h"

struct qr_symbol_req {
    int ecc = 1;           // 0..3: L, M, Q, H
    int min_version = 1;   // 1..40
    bool exact = false;    // only min_version
    int mask = -1;         // 0..7, -1 automatic
    bool boost = false;    // raise the level while the version stays
    bool eci_utf8 = false; // UTF-8 ECI designator, the text as bytes
    bool logo_raised = false;  // for the message: a logo raised the level to H
};

struct qr_matrix {
    uint8_t qrcode[qrcodegen_BUFFER_LEN_MAX];  // qrcodegen's symbol
    std::vector<unsigned char> modules;        // size x size, 1 = dark
    int size = 0;
    std::string text;  // a sequence part: the text this symbol holds
};

// Builds the symbol for text; 1, or -1 with the reason in err.
int qr_symbol_build(const char *text, const qr_symbol_req &req, qr_matrix &out, qr_err &err);
// The same for bytes (NUL and invalid UTF-8 included), always in byte mode,
// as `qrencode -8` encodes them.
int qr_symbol_build_bytes(std::string_view data, const qr_symbol_req &req, qr_matrix &out,
                          qr_err &err);

struct qr_owned_canvas {
    qr_canvas c = {0, 0, nullptr};
    qr_owned_canvas() = default;
    qr_owned_canvas(const qr_owned_canvas &) = delete;
    qr_owned_canvas &operator=(const qr_owned_canvas &) = delete;
    ~qr_owned_canvas() { qr_canvas_free(&c); }
};

// Background, modules, finders and logo of style on a new canvas (module
// size below 1 drawn as 1, a negative margin as 0); 1, or -1 with err.
int qr_raster_draw(const qr_style &style, const unsigned char *modules, int n, int module_size,
                   int margin, qr_owned_canvas &canvas, qr_err &err);
