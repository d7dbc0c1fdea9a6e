// The options parser of qr_make, the batch and vqr on any bytes: it either
// accepts the object or refuses it with one "stage: problem" message, and
// the same text always gives the same verdict. Keys come from the dictionary
// (fuzz_options.dict), so most inputs reach the value parsers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qrcode_options.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "options check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string json(reinterpret_cast<const char *>(data), size);
    qr_make_opts a;
    qr_err ea;
    const int ra = qr_options_parse(json.c_str(), a, ea);
    check(ra == 0 || ra == -1, "result is 0 or -1");
    check((ra == 0) == ea.msg.empty(), "a refusal has a message, an acceptance none");
    if (ra != 0) {
        check(ea.msg.find(": ") != std::string::npos, "message reads stage: problem");
        check(ea.msg.size() < 4096, "message is short");
    } else {
        check(a.ecc >= 0 && a.ecc <= 3, "ecc in 0..3");
        check(a.module_size >= 1 && a.margin >= 0, "sizes in range");
        check(a.style.logo_path[sizeof a.style.logo_path - 1] == 0, "logo path terminated");
    }
    qr_make_opts b;
    qr_err eb;
    check(qr_options_parse(json.c_str(), b, eb) == ra && eb.msg == ea.msg, "same text, same verdict");
    return 0;
}
