/* An outside host built against the installed library. */
#include <stdio.h>

#include <veltrana_qrcode.h>

int main(int argc, char **argv) {
    qr_init();
    printf("version %d\n", qr_get_version(argc > 1 ? argv[1] : "HELLO", 0));
    return 0;
}
