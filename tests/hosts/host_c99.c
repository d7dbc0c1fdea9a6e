/* A C99 host: only the public header, compiled as C, linked with the shared
 * library. A few calls, each checked; exits non-zero on the first failure.
 *
 *   host_c99 DIR        (DIR: an existing directory for the output files) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrana_qrcode.h"

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s (last error: %s)\n", what, qr_last_error());
        failures++;
    }
}

int main(int argc, char **argv) {
    char png_path[4096], svg_path[4096];
    const char *text = "C99 host";
    unsigned char *png;
    int len = 0;
    const char *svg;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    snprintf(png_path, sizeof png_path, "%s/c99.png", argv[1]);
    snprintf(svg_path, sizeof svg_path, "%s/c99.svg", argv[1]);

    check(qr_init() == 1, "qr_init");
    check(qr_apply_preset("modern") == 1, "preset");

    png = qr_encode_to_memory(text, 1, 4, 4, &len);
    check(png != NULL && len > 8 && memcmp(png, "\x89PNG", 4) == 0, "PNG in memory");
    if (png != NULL) check(strcmp(qr_decode_from_memory(png, len), text) == 0, "PNG reads back from memory");
    qr_free_buffer(png);

    check(qr_encode_to_file(text, png_path, 1, 4, 4) == 1, "PNG file");
    check(strcmp(qr_decode_from_file(png_path), text) == 0, "PNG file reads back");

    svg = qr_encode_to_svg_string(text, 1, 4, 4);
    check(svg != NULL && strncmp(svg, "<?xml", 5) == 0, "SVG string");
    check(qr_encode_to_svg_file(text, svg_path, 1, 4, 4) == 1, "SVG file");

    check(qr_encode_geo(48.8584, 2.2945, png_path, 4) == 1, "geo payload");
    check(strcmp(qr_decode_from_file(png_path), "geo:48.858400,2.294500") == 0, "geo payload reads back");

    check(qr_encode_to_file(text, NULL, 1, 4, 4) == -1, "NULL path refused");
    check(strcmp(qr_last_error(), "qr_encode_to_file: NULL output path") == 0, "NULL path message");
    check(qr_get_version("HELLO", 0) == 1, "version query");

    qr_cleanup();
    printf("host_c99: %d failed\n", failures);
    return failures ? 1 : 0;
}
