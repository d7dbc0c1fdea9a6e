// The reentrant decoder: every code in an image, from caller pixels or
// encoded bytes. No process-wide state is read or written.
#include "qrcode_read.h"

#include "qrcode_decode_image.h"
#include "qrcode_decode_passes.h"

namespace {

int decode_gray_image(qr_gray_image &img, const qr_read_opts &opts, std::vector<qr_decoded> &out,
                      qr_err &err) {
    qr_decode_opts o;
    o.max = opts.max;
    o.fast = opts.fast;
    qr_decode_trace trace;
    return qr_decode_gray_all(img.px.get(), img.width, img.height, o, out, trace, err);
}

}  // namespace

int qr_decode_pixels_all(const unsigned char *pixels, int width, int height, int stride,
                         int channels, const qr_read_opts &opts, std::vector<qr_decoded> &out,
                         qr_err &err) {
    qr_gray_image img;
    if (qr_gray_from_pixels(pixels, width, height, stride, channels, "qr_read_pixels", img, err) != 0)
        return -1;
    return decode_gray_image(img, opts, out, err);
}

int qr_decode_bytes_all(const unsigned char *data, size_t len, const qr_read_opts &opts,
                        std::vector<qr_decoded> &out, qr_err &err) {
    qr_gray_image img;
    if (qr_gray_from_bytes(data, len, "qr_read", img, err) != 0) return -1;
    return decode_gray_image(img, opts, out, err);
}
