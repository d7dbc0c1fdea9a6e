// qrcode_check.h: the scannability report of a style: findings with a level
// and one sentence of advice each. No process-wide state.
#pragma once

#include <string>
#include <vector>

#include "qrcode_core.h"
#include "qrcode_options.h"

enum qr_level : int { QR_LEVEL_OK = 0, QR_LEVEL_WARN = 1, QR_LEVEL_FAIL = 2 };

struct qr_finding {
    std::string check;   // "contrast", "inverted", "logo", "quiet-zone", "module-size", "finder-shapes", "read", "robust:<degradation>"
    int level = QR_LEVEL_OK;
    std::string value;   // a JSON value: number, boolean or string (already encoded)
    std::string advice;  // one plain sentence
};

// Share of the symbol's codewords (data and error correction) that a logo
// plate covers, for an n x n QR symbol drawn at module_px with margin modules
// of quiet zone and the style's logo ratio and padding.
double qr_logo_codeword_share(int n, int module_px, int margin, float logo_ratio);

// Every finding for text drawn with o; 1, or -1 with err (a text that does
// not encode, a logo that cannot be read).
int qr_check_style(const char *text, const qr_make_opts &o, std::vector<qr_finding> &out,
                   qr_err &err);

// The report as JSON: {"level": worst, "findings": [{check, level, value, advice}...]}.
std::string qr_findings_json(const std::vector<qr_finding> &findings);
