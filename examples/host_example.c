/* A minimal C host of veltrana-qrcode: prints the library's answer for the
 * smallest version of a text and, 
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

    qr_cleanup();
    return 0;
}
