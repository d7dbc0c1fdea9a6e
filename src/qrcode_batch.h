// qrcode_batch.h: the JSON batch encoder's internal pieces (qrcode_batch.cpp).
// The batch reads no process-wide state except through qr_encode_file and
// reports through qr_set_error; the parser owns all of its memory.
#pragma once

#include <cstddef>
#include <cstring>

// Items one qr_encode_batch call accepts.
constexpr size_t QR_BATCH_MAX_ITEMS = 10000;

// The file name inside the output directory, from an item's "filename" (NULL
// or empty: qr.png). Path separators, colons and line feeds become '_', so a
// name cannot leave the directory; at most 255 bytes, cut at a UTF-8
// character boundary; ".png" is added to a name without a dot when it fits
// in 254. Returns false, with name unset, when the name holds any other
// control byte (C0 or DEL): those would reach listings and terminals raw.
// Inline, so that vqr groups items by exactly the names the library writes.
inline bool batch_file_name(const char *given, char (&name)[256]) {
    if (given == nullptr || given[0] == 0) {
        std::memcpy(name, "qr.png", sizeof "qr.png");
        return true;
    }
    size_t n = 0;
    while (n < sizeof name - 1 && given[n] != 0) n++;
    // Back off over a character that the cut would split.
    if (given[n] != 0)
        while (n > 0 && (static_cast<unsigned char>(given[n]) & 0xC0) == 0x80) n--;
    bool has_dot = false;
    for (size_t i = 0; i < n; i++) {
        char c = given[i];
        if (c == '\n' || c == '/' || c == ':' || c == '\\') c = '_';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        has_dot = has_dot || c == '.';
        name[i] = c;
    }
    name[n] = 0;
    if (!has_dot && n <= 250) std::memcpy(name + n, ".png", sizeof ".png");
    return true;
}
