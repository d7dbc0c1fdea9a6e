// qrcode_logo.h: decoded logo images, shared. A logo file is decoded once
// and the pixels reused until the path, the file's size, its modification
// time or its identity (device, inode) change. The cache is the one piece of
// process-wide state here: a mutex around a small map of immutable images, so
// any number of threads may load logos at once.
#pragma once

#include <memory>

#include "qrcode_core.h"
#include "qrcode_internal.h"

// A decoded logo: RGBA8, straight alpha, row-major; never changed once made.
struct qr_logo_image {
    int width = 0;
    int height = 0;
    qr_malloc_ptr<unsigned char> rgba;  // width * height * 4 bytes
};

// The logo at path, decoded by the library's image reader (every format it
// reads). On failure returns NULL with the reader's message in err (for
// example QR_READ_FAILED); a failure is never cached.
std::shared_ptr<const qr_logo_image> qr_logo_load(const char *path, qr_err &err);

// Cache figures, for tests: entries held, and loads that decoded a file.
struct qr_logo_cache_stats {
    size_t entries;
    unsigned long long decodes;
};
qr_logo_cache_stats qr_logo_cache_stats_now();
