/* A C99 host: only the public header, compiled as C, linked with the shared
 * library. A few calls, each checked; exits non-zero on the first failure.
 *
 *   host_c99 DIR        (DIR: an existing directory for the output files) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrana_qrcode.h"

/* Failed checks add up here while the run goes on; main turns a non-zero count into exit status 1. */
static int failures = 0;

/* The condition is evaluated before the call, so qr_last_error is read here after the tested call
   has run. The reentrant calls put their message in err instead, so for them the text printed here
   need not describe the failure. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s (last error: %s)\n", what, qr_last_error());
        failures++;
    }
}

/* The reentrant calls: qr_make and qr_make_bytes to PNG, qr_read back, every
 * result freed; a refusal leaves *out NULL and its message in err. */
static void reentrant_calls(void) {
    /* The NUL would end a C string after three bytes, and 0xff can't occur in UTF-8, so the data
       comes back whole only if the length is honoured, and it must be reported with utf8 false. */
    static const unsigned char raw[] = {'C', '9', '9', 0, 0xff, 'x'};
    unsigned char *png = NULL;
    char *json = NULL;
    char err[256];
    int len = 0, n;

    check(qr_make("C99 reentrant", "{\"preset\":\"dots\",\"module-size\":4}", &png, &len, err,
                  (int)sizeof err) == 1,
          "qr_make");
    check(png != NULL && len > 8 && memcmp(png, "\x89PNG", 4) == 0, "qr_make gives PNG bytes");
    if (png != NULL) {
        n = qr_read(png, len, NULL, &json, err, (int)sizeof err);
        check(n == 1 && json != NULL && strstr(json, "\"text\":\"C99 reentrant\"") != NULL,
              "qr_read reads qr_make's image");
        qr_free_buffer(json);
        /* Cleared so that the freed pointer can't satisfy the next json != NULL check or be freed
           a second time. */
        json = NULL;
    }
    qr_free_buffer(png);
    png = NULL;

    /* "Qzk5AP94" is base64 of the six bytes. */
    check(qr_make_bytes(raw, (int)sizeof raw, NULL, &png, &len, err, (int)sizeof err) == 1,
          "qr_make_bytes");
    if (png != NULL) {
        n = qr_read(png, len, "{\"fast\":true}", &json, err, (int)sizeof err);
        check(n == 1 && json != NULL && strstr(json, "\"bytes\":\"Qzk5AP94\"") != NULL &&
                  strstr(json, "\"utf8\":false") != NULL,
              "qr_read gives the bytes back, NUL and 0xFF included");
        qr_free_buffer(json);
        json = NULL;
    }
    qr_free_buffer(png);
    png = NULL;

    /* After a successful qr_make_bytes, len still holds that image's length, so len == 0 shows
       that the refusal resets it. */
    check(qr_make("x", "{\"dots\":\"sqare\"}", &png, &len, err, (int)sizeof err) == -1 && png == NULL &&
              len == 0,
          "qr_make refuses a bad option");
    check(strcmp(err, "options: unknown dots 'sqare' (did you mean 'square'?)") == 0, "qr_make's message");
    check(qr_read((const unsigned char *)"12345678", 8, NULL, &json, err, (int)sizeof err) == -1 &&
              json == NULL && err[0] != 0,
          "qr_read refuses bytes that are no image");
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

    /* Overwrites c99.png, so the plain text has to be read back before this call. The payload
       carries six decimals: 48.8584 comes back as 48.858400. */
    check(qr_encode_geo(48.8584, 2.2945, png_path, 4) == 1, "geo payload");
    check(strcmp(qr_decode_from_file(png_path), "geo:48.858400,2.294500") == 0, "geo payload reads back");

    check(qr_encode_to_file(text, NULL, 1, 4, 4) == -1, "NULL path refused");
    /* Has to follow the refused call directly, since a later failing call could replace the
       message. */
    check(strcmp(qr_last_error(), "qr_encode_to_file: NULL output path") == 0, "NULL path message");
    check(qr_get_version("HELLO", 0) == 1, "version query");

    reentrant_calls();

    qr_cleanup();
    printf("host_c99: %d failed\n", failures);
    /* The count itself isn't returned, because a POSIX exit status keeps only the low eight bits:
       256 failures would look like 0. */
    return failures ? 1 : 0;
}
