// qrcode_modules.h: the two module-matrix rules that every drawing of a
// symbol shares (the raster driver, the SVG writers): which modules belong to
// a finder pattern's 7 x 7 area, and the neighbour mask that selects a dot
// figure. modules is n x n bytes, row-major, nonzero dark.
#pragma once

#include "qrcode_internal.h"

// The three finder areas (top-left, top-right, bottom-left) are drawn as
// rings and centres, never as dot figures.
inline bool qr_in_finder_area(int row, int col, int n) {
    return (row <= 6 && col <= 6) || (row <= 6 && col >= n - 7) || (row >= n - 7 && col <= 6);
}

// QR_NEIGHBOR_* bits of the dark 4-neighbours; outside the matrix is light.
inline int qr_module_mask(const unsigned char *modules, int n, int row, int col) {
    const unsigned char *at = modules + size_t(row) * size_t(n) + size_t(col);
    int mask = 0;
    if (col > 0 && at[-1]) mask |= QR_NEIGHBOR_LEFT;
    if (row > 0 && at[-n]) mask |= QR_NEIGHBOR_UP;
    if (col + 1 < n && at[1]) mask |= QR_NEIGHBOR_RIGHT;
    if (row + 1 < n && at[n]) mask |= QR_NEIGHBOR_DOWN;
    return mask;
}
