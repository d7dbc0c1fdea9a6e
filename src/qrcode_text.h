// qrcode_text.h: a symbol drawn as text: terminal half blocks (plain or in
// the style's colours) and rows of 0/1. Pure: everything comes in as
// arguments, nothing process-wide is read or written.
#pragma once

#include <string>
#include <string_view>

#include "qrcode_core.h"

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
//   "txt":  one line per module row, '1' dark and '0' light.
// Returns 0, or -1 with a message in err (bad size, margin or kind); out is
// then empty.
int qr_text_render(const unsigned char *modules, int n, int margin, const qr_style &style,
                   std::string_view kind, std::string &out, qr_err &err);
