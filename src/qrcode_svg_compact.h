// qrcode_svg_compact.h: the compact SVG document of a symbol. One <path> per
// fill, merged squares, the raster's figures, its gradient boxes and its logo
// plate, in a viewBox of module units. Pure: reads only its arguments (and
// the logo file the style names), so any number of threads may call it.
#pragma once

#include <string>

#include "qrcode_core.h"
#include "qrcode_internal.h"

// modules: n x n bytes, row-major, 1 dark. module_size < 1 counts as 1 and a
// negative margin as 0, as in the raster pipeline. The document replaces
// out. Returns 1, or -1 with a message in err (out is then unspecified).
int qr_svg_compact(const qr_style &style, const unsigned char *modules, int n, int module_size,
                   int margin, std::string &out, qr_err &err);
