// qrcode_verify.h: reading our own output back before it is handed out, as
// it is and after the degradations that stand for a phone camera.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qrcode_core.h"
#include "qrcode_internal.h"

enum qr_degradation : int {
    QR_DEGRADE_NONE = 0,
    QR_DEGRADE_DOWNSCALE,  // area-averaged down to 2 px per module
    QR_DEGRADE_BLUR,       // Gaussian blur 0.6 module wide at half height
    QR_DEGRADE_NOISE,      // noise of sigma 24 and 16 grey levels, as a cheap camera gives
    QR_DEGRADE_TILT,       // the sheet turned 20 degrees away about its vertical axis
    QR_DEGRADE_COUNT
};

// "as drawn", "downscaled to 2 px per module", ...: for messages and reports.
const char *qr_degradation_name(int which);

// Pixels per module at most of the blurred, noisy and tilted images.
constexpr int QR_DEGRADE_MODULE_PX = 4;

// The canvas as a grey image over white (a page shows transparent pixels
// as white), then degraded (blur, noise and tilt at no more than
// QR_DEGRADE_MODULE_PX); width and height of the result in *w, *h.
std::vector<unsigned char> qr_degraded_grey(const qr_canvas &canvas, int module_px, int which,
                                            int *w, int *h);

// Pixels per module of the copy that the plain read-back tries first (a
// phone's view of a code is about this coarse).
constexpr int QR_VERIFY_READ_PX = 3;

// The canvas as grey over white, area-averaged to QR_VERIFY_READ_PX per
// module (as it is when its modules are no larger): the copy that the
// read-back tries first. Equal to qr_degraded_grey(..., QR_DEGRADE_NONE, ...)
// area-averaged by the same factor, without the full-size copy.
std::vector<unsigned char> qr_verify_small_grey(const qr_canvas &canvas, int module_px, int *w, int *h);

// True when our decoder reads `text` back from the canvas after `which`
// (as drawn: the small copy through the first pass first).
bool qr_reads_back(const qr_canvas &canvas, int module_px, int which, std::string_view text);

// Reads the canvas back as drawn and after each degradation, working from
// one grey copy: out[d] for each. Stops at the first failure with
// first_failure_only, and always when it does not read as drawn (the
// degradations are then false). Returns the first degradation that failed,
// or -1 when every one read.
int qr_reads_back_each(const qr_canvas &canvas, int module_px, std::string_view text,
                       bool first_failure_only, bool out[QR_DEGRADE_COUNT]);

// "read": 1 when the canvas reads back as drawn, else -1 with
// "verify: the code does not read back"; "robust" also after every
// degradation, naming the first one that breaks it.
int qr_verify_canvas(const qr_canvas &canvas, int module_px, std::string_view text, bool robust,
                     qr_err &err);
