// qrcode_batch.h: the JSON batch encoder's internal pieces (qrcode_batch.cpp).
// The batch reads no process-wide state except through qr_encode_file and
// reports through qr_set_error; the parser owns all of its memory.
#pragma once

#include <cstddef>

// Items one qr_encode_batch call accepts.
constexpr size_t QR_BATCH_MAX_ITEMS = 10000;

// The file name inside the output directory, from an item's "filename" (NULL
// or empty: qr.png). Path separators, colons and line feeds become '_', so a
// name cannot leave the directory; at most 255 bytes; ".png" is added to a
// name without a dot when it fits in 254.
void batch_file_name(const char *given, char (&name)[256]);
