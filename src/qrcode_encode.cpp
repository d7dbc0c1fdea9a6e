// Text to module matrix (over qrcodegen) and the raster pipeline from a text
// to PNG bytes and files.
#include <cstring>

#include <qrcodegen/qrcodegen.h>

#include "qrcode_internal.h"

int qr_encode_matrix(const char *text, int ecc, unsigned char *modules, int *size) {
    if (text == nullptr || modules == nullptr || size == nullptr) {
        qr_set_error("qr_encode_matrix: NULL argument");
        return -1;
    }
    if (text[0] == 0) {
        qr_set_error("qr_encode_matrix: empty text");
        return -1;
    }
    // A logo hides modules, so raise the level first; the range mapping comes
    // after, which is why an ecc of 4 or more still ends as M with a logo.
    if (g_style.logo_path[0] != 0 && ecc < 3) ecc = 3;
    if (ecc < 0 || ecc > 3) ecc = 1;
    static const qrcodegen_Ecc LEVELS[4] = {qrcodegen_Ecc_LOW, qrcodegen_Ecc_MEDIUM,
                                            qrcodegen_Ecc_QUARTILE, qrcodegen_Ecc_HIGH};
    uint8_t temp[qrcodegen_BUFFER_LEN_MAX];
    uint8_t qrcode[qrcodegen_BUFFER_LEN_MAX];
    if (!qrcodegen_encodeText(text, temp, qrcode, LEVELS[ecc], qrcodegen_VERSION_MIN,
                              qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, false)) {
        qr_set_error("qr_encode: text too long to fit in any QR version (max 40)");
        return -1;
    }
    const int n = qrcodegen_getSize(qrcode);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            modules[y * n + x] = qrcodegen_getModule(qrcode, x, y) ? 1 : 0;
    *size = n;
    return 1;
}
