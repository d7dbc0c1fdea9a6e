/* A minimal C host of veltrana-qrcode: prints the library's answer for the
 * smallest version of a text and, when the raster API is present, writes a
 * styled PNG and an SVG of it and reads the PNG back.
 *
 *   vqr_example [TEXT] [OUTPUT_PREFIX]
 */
#include <stdio.h>
#include <string.h>

#include "veltrana_qrcode.h"

int main(int argc, char **argv) {
    const char *text = argc > 1 ? argv[1] : "https://example.com/veltrana-qrcode";
    const char *prefix = argc > 2 ? argv[2] : "veltrana-example";
    char path[4096];
    int version;

    qr_init();
    version = qr_get_version(text, 1);
    if (version == 0) {
        fprintf(stderr, "text does not fit in any QR version\n");
        return 1;
    }
    printf("text: %s\nversion at ECC M: %d (%d x %d modules)\n", text, version,
           17 + 4 * version, 17 + 4 * version);

    /* Default style: black squares on white. */
    snprintf(path, sizeof path, "%s-default.png", prefix);
    if (qr_encode_to_file(text, path, 1, 10, 4) != 1) {
        fprintf(stderr, "encode failed: %s\n", qr_last_error());
        return 1;
    }
    printf("wrote %s, decodes as: %s\n", path, qr_decode_from_file(path));

    /* A styled look made with the setters: rounded dots in a diagonal
     * gradient, circular finder patterns. */
    qr_set_dot_style(1);
    qr_set_dot_gradient(0, 26, 54, 93, 124, 58, 237, 45.0f);
    qr_set_corner_square_style(2);
    qr_set_corner_square_color(26, 54, 93);
    qr_set_corner_dot_style(1);
    qr_set_corner_dot_color(124, 58, 237);
    qr_set_background_color(247, 249, 252, 255);
    snprintf(path, sizeof path, "%s-styled.png", prefix);
    if (qr_encode_to_file(text, path, 1, 10, 4) != 1) {
        fprintf(stderr, "encode failed: %s\n", qr_last_error());
        return 1;
    }
    printf("wrote %s, decodes as: %s\n", path, qr_decode_from_file(path));

    snprintf(path, sizeof path, "%s-styled.svg", prefix);
    if (qr_encode_to_svg_file(text, path, 1, 10, 4) != 1) {
        fprintf(stderr, "svg failed: %s\n", qr_last_error());
        return 1;
    }
    printf("wrote %s\n", path);
    qr_cleanup();
    return 0;
}
