// qrcode_text.h: a symbol drawn as text: terminal half blocks (plain or in
// the style's colours) and rows of 0/1. Pure: everything comes in as
// arguments, nothing process-wide is read or written.
#pragma once

#include <string>
#include <string_view>

#include "qrcode_core.h"
#include "qrcode_internal.h"

struct qr_style;

// Draws the n x n module matrix (nonzero = dark, row-major) with `margin`
// light modules of quiet zone on every side into out (replaced, not
// appended to).
//   "utf8": two module rows per line with the half blocks U+2580, U+2584,
//           U+2588 and spaces; a block is drawn where a module is light, so
//           the code reads the right way round on the usual dark terminal.
//   "ansi": the same cells as U+2580 with a 24-bit foreground (upper module)
//           and background (lower module) colour taken from the style's
//           fills; a transparent background is drawn white, since a reader
//           needs a light quiet zone. Every line ends with a reset.
//   "ansi256": as "ansi" with each colour the nearest of xterm's 256-colour
//           palette (SGR 38;5;N / 48;5;N), for terminals without 24-bit
//           colour.
//   "txt":  one line per module row, '1' dark and '0' light.
// Returns 0, or -1 with a message in err (bad size, margin or kind); out is
// then empty.
// The xterm-256 index nearest to c by squared RGB distance, among the
// 6 x 6 x 6 cube (16..231) and the grey ramp (232..255); the 16 system
// colours (0..15) are left out, as every terminal theme changes them. On a
// tie the lower index wins.
int qr_xterm256_index(qr_rgb c);

int qr_text_render(const unsigned char *modules, int n, int margin, const qr_style &style,
                   std::string_view kind, std::string &out, qr_err &err);
