/* Soak: one process encodes PNG and SVG, builds payloads and decodes, over and
 * over, and prints its resident memory (VmRSS) at intervals. Only the public
 * header; linked with the shared library.
 *
 *   vqr_soak DIR [ITERATIONS [INTERVAL]]     (defaults 100000, 10000)
 *
 * Exits 1 when a round trip fails or when the resident memory at the end is
 * more than 4 MiB above its level after the first interval (the warm-up:
 * allocator pools and the library's buffers reach their working size). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrana_qrcode.h"

static long rss_kib(void) {
    char line[256];
    long kib = -1;
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
    fclose(f);
    return kib;
}

int main(int argc, char **argv) {
    static const char *const PRESETS[] = {"modern", "dots", "elegant", "neon", "corporate", "minimal"};
    char png_path[4096], payload_path[4096], logo_path[4096], text[128];
    long iterations = 100000, interval = 10000, i, failures = 0, baseline = -1, last = -1;
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [ITERATIONS [INTERVAL]]\n", argv[0]);
        return 2;
    }
    if (argc > 2) iterations = atol(argv[2]);
    if (argc > 3) interval = atol(argv[3]);
    if (interval < 1) interval = 1;
    snprintf(png_path, sizeof png_path, "%s/soak.png", argv[1]);
    snprintf(payload_path, sizeof payload_path, "%s/payload.png", argv[1]);
    snprintf(logo_path, sizeof logo_path, "%s/logo.png", argv[1]);

    qr_init();
    if (qr_encode_to_file("logo", logo_path, 0, 2, 0) != 1) {
        fprintf(stderr, "cannot write the logo: %s\n", qr_last_error());
        return 1;
    }
    printf("%10s %12s\n", "iteration", "VmRSS_kB");
    printf("%10d %12ld\n", 0, rss_kib());
    for (i = 1; i <= iterations; i++) {
        int len = 0;
        unsigned char *png;
        const char *svg;

        /* A style that changes with i, a logo on every eighth round. */
        qr_apply_preset(PRESETS[i % 6]);
        if (i % 8 == 0) qr_set_logo(logo_path, 0.2f, 1);
        snprintf(text, sizeof text, "soak %ld https://example.com/item/%ld", i, i * 7919);

        png = qr_encode_to_memory(text, (int)(i % 4), 2, 2, &len);
        if (png == NULL) {
            failures++;
        } else {
            /* Presets with light-on-dark colours are read by the inverted
             * pass; either way the text must come back. */
            if (strcmp(qr_decode_from_memory(png, len), text) != 0) failures++;
            qr_free_buffer(png);
        }
        svg = qr_encode_to_svg_string(text, 1, 2, 2);
        if (svg == NULL || strncmp(svg, "<?xml", 5) != 0) failures++;

        switch (i % 6) {
        case 0: if (qr_encode_wifi("soak", "secret;1", "WPA", payload_path, 1) != 1) failures++; break;
        case 1: if (qr_encode_vcard("Ada Lovelace", "+44 20 7946 0000", "ada@example.com", payload_path, 1) != 1) failures++; break;
        case 2: if (qr_encode_email("x@example.com", "soak", "body text", payload_path, 1) != 1) failures++; break;
        case 3: if (qr_encode_sms("+1 555 0100", "hello", payload_path, 1) != 1) failures++; break;
        case 4: if (qr_encode_geo(48.8584, 2.2945, payload_path, 1) != 1) failures++; break;
        default: if (qr_encode_event("Soak", "2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z", "Here", payload_path, 1) != 1) failures++; break;
        }
        /* A failing call now and then, so the error paths soak too. */
        if (qr_decode_from_memory((const unsigned char *)"not an image", 12)[0] != 0) failures++;
        if (qr_encode_to_file(text, NULL, 1, 2, 2) != -1) failures++;

        if (i % interval == 0) {
            last = rss_kib();
            if (baseline < 0) baseline = last;
            printf("%10ld %12ld\n", i, last);
            fflush(stdout);
        }
    }
    qr_cleanup();
    printf("failures: %ld\n", failures);
    if (baseline >= 0) printf("growth after warm-up: %ld kB\n", last - baseline);
    if (failures) return 1;
    if (baseline >= 0 && last - baseline > 4096) return 1;
    return 0;
}
