// qrcode_upscale.h: interpolated enlargements of a grey image, for the
// detector passes that read symbols whose modules are only a pixel or so
// wide. Pure functions: input pixels in, a new image out.
#pragma once

#include <cstddef>
#include <vector>

struct qr_grey_image {
    std::vector<unsigned char> px;  // w * h, row-major
    int w = 0, h = 0;
};

enum class qr_resample { bilinear, bicubic };

// The image scaled by factor (> 1) with the given kernel; pixel centres map
// to pixel centres ((x + 0.5) / factor - 0.5), edges clamp. An empty image
// when the result would be empty or its size overflows.
qr_grey_image qr_upscale(const unsigned char *gray, int w, int h, float factor, qr_resample kernel);
