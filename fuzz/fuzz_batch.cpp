// Any text as the JSON batch, written into a fresh directory inside a
// private temporary root. After each run nothing may exist in the root but
// that directory (file names cannot climb out of it), the directory holds
// only regular files, a success wrote at least one of them, and a failure
// carries one of the batch's own messages.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qrcode_internal.h"

namespace {

std::string g_root, g_out;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "batch check failed: %s\n", what);
        std::abort();
    }
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    check(d != nullptr, "cannot list a directory");
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

const char *const MESSAGES[] = {
    "qr_encode_batch: NULL argument",
    "qr_encode_batch: invalid JSON input",
    "qr_encode_batch: JSON input must be an array of {text,filename}",
    "qr_encode_batch: empty array",
    "qr_encode_batch: array too large (max 10000)",
    "qr_encode_batch: item missing string \"text\"",
    "qr_encode_batch: item with empty text",
    "qr_encode_batch: encode failed for an item (see message before this)",
    "qr_encode_batch: file name holds a control character",
};

bool batch_message(const char *e) {
    for (const char *m : MESSAGES)
        if (std::strcmp(e, m) == 0) return true;
    // The implementation may name the non-object and over-long path cases
    // with a batch message of its own.
    return std::strncmp(e, "qr_encode_batch: ", 17) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/vqr-fuzz-batch-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    g_root = tmpl;
    g_out = g_root + "/out";
    check(mkdir(g_out.c_str(), 0700) == 0, "mkdir");
    std::atexit([] {
        rmdir(g_out.c_str());
        rmdir(g_root.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string json(reinterpret_cast<const char *>(data), size);
    g_last_error[0] = 0;
    const int rc = qr_encode_batch(json.c_str(), g_out.c_str(), 0, 1, 0);

    const auto top = entries(g_root);
    check(top.size() == 1 && top[0] == "out", "a file was written outside the output directory");
    const auto files = entries(g_out);
    for (const auto &name : files) {
        struct stat st;
        const std::string path = g_out + "/" + name;
        check(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "the batch made something that is not a file");
        check(name.size() <= 255, "file name longer than 255 bytes");
        unlink(path.c_str());
    }
    if (rc == -1) {
        check(batch_message(qr_last_error()), "failure without a batch message");
    } else {
        check(rc >= 1 && rc <= 10000, "batch result out of range");
        check(!files.empty(), "success without a file");
    }
    return 0;
}
