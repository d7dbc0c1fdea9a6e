/*
 * veltrana-qrcode: styled QR codes (PNG, SVG) and a QR reader, as a flat C API.
 *
 * Contract for hosts:
 *  - Every function runs on the caller's thread; the library keeps process-wide
 *    state (style, last error, decoded text, SVG string), so call it from one
 *    thread at a time.
 *  - Functions that act return 1 on success and -1 on failure; the reason is in
 *    qr_last_error(). A success never clears an earlier message.
 *  - Bytes from qr_encode_to_memory belong to the caller (qr_free_buffer).
 *    Strings returned by qr_last_error, qr_encode_to_svg_string and the decode
 *    calls belong to the library: do not free them, copy them if needed.
 */
#ifndef VELTRANA_QRCODE_H
#define VELTRANA_QRCODE_H

#if defined(_WIN32)
#define QR_API
#else
#define QR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lifecycle and errors */
QR_API int qr_init(void);
QR_API void qr_cleanup(void);
QR_API const char *qr_last_error(void);

/* Style (clamped, never refused). Dot styles 0..5: square, rounded, circle,
 * leaf, leaf-large, rounded-large. Ring styles 0..5: square, circle, rounded,
 * rounded-large, rounded-small, rounded-soft. Centre styles 0..2: square,
 * circle, rounded. Gradient type 1 is radial, anything else linear. */
QR_API void qr_set_dot_style(int style);
QR_API void qr_set_dot_color(int r, int g, int b);
QR_API void qr_set_dot_gradient(int type, int r1, int g1, int b1, int r2, int g2, int b2, float angle);
QR_API void qr_set_corner_square_style(int style);
QR_API void qr_set_corner_square_color(int r, int g, int b);
QR_API void qr_set_corner_square_gradient(int type, int r1, int g1, int b1, int r2, int g2, int b2, float angle);
QR_API void qr_set_corner_dot_style(int style);
QR_API void qr_set_corner_dot_color(int r, int g, int b);
QR_API void qr_set_corner_dot_gradient(int type, int r1, int g1, int b1, int r2, int g2, int b2, float angle);
QR_API void qr_set_background_color(int r, int g, int b, int alpha);
QR_API void qr_set_background_gradient(int type, int r1, int g1, int b1, int r2, int g2, int b2, float angle);
QR_API void qr_set_logo(const char *path, float ratio, int padding);
QR_API void qr_reset_style(void);
/* "modern", "dots", "elegant", "neon", "corporate", "minimal" */
QR_API int qr_apply_preset(const char *preset_name);

/* Smallest version (1..40) for text at ecc 0..3 (L, M, Q, H), or 0. */
QR_API int qr_get_version(const char *text, int ecc);

/* Raster output (8-bit RGBA PNG) */
QR_API int qr_encode_to_file(const char *text, const char *path, int ecc, int module_size, int margin);
QR_API unsigned char *qr_encode_to_memory(const char *text, int ecc, int module_size, int margin, int *out_len);
QR_API void qr_free_buffer(void *buffer);

/* SVG output. The string stays valid until the next SVG call. */
QR_API const char *qr_encode_to_svg_string(const char *text, int ecc, int module_size, int margin);
QR_API int qr_encode_to_svg_file(const char *text, const char *path, int ecc, int module_size, int margin);

/* Structured payloads, written as PNG files (ECC Q, quiet zone 2) */
QR_API int qr_encode_wifi(const char *ssid, const char *password, const char *security, const char *path, int module_size);
QR_API int qr_encode_vcard(const char *name, const char *phone, const char *email, const char *path, int module_size);
QR_API int qr_encode_email(const char *to, const char *subject, const char *body, const char *path, int module_size);
QR_API int qr_encode_sms(const char *phone, const char *sms_text, const char *path, int module_size);
QR_API int qr_encode_geo(double lat, double lon, const char *path, int module_size);
QR_API int qr_encode_event(const char *title, const char *start_time, const char *end_time, const char *location, const char *path, int module_size);

/* Payload text of kind "wifi", "vcard", "mecard", "email", "sms", "tel", "geo",
 * "event" or "epc" from fields, a JSON object (lower-case names, e.g.
 * {"ssid":"Home","password":"x","hidden":true}); NULL fields is {}. Writes the
 * text and a NUL into out (cap bytes) and returns its length; -1 on failure,
 * with out "" and the message in err (NUL-terminated, cut to err_cap - 1
 * bytes; err may be NULL). A text that does not fit cap is refused, never cut.
 * Reentrant: touches no process-wide state and may run on any thread. */
QR_API int qr_payload(const char *kind, const char *fields, char *out, int cap, char *err, int err_cap);

/* JSON array of {"text", "filename"} to one PNG per item in out_dir. */
QR_API int qr_encode_batch(const char *json, const char *out_dir, int ecc, int module_size, int margin);

/* Decoding. Always returns the library's result buffer: "" on failure. */
QR_API const char *qr_decode_from_file(const char *path);
QR_API const char *qr_decode_from_memory(const unsigned char *data, int len);

/* Reentrant API: no process-wide state is read or written, so any number of
 * threads may call these at once; the style comes with each call.
 *  - options: a JSON object whose keys are vqr's long options without the
 *    dashes ("preset", "dots", "ring", "centre", "dot-color", "dot-gradient",
 *    "background", "logo", "logo-ratio", "logo-padding", "ecc", "module-size",
 *    "margin", "format", "version", "version-exact", "mask", "boost-ecc", ...);
 *    NULL or "" for the defaults. Nothing is clamped: a bad value is an error.
 *  - err: when not NULL and err_cap > 0, receives the failure message,
 *    NUL-terminated and cut to err_cap - 1 bytes ("stage: problem").
 *  - Returned buffers belong to the caller: release them with qr_free_buffer. */

/* text (bytes up to the NUL) to one image: 1, or -1 with *out = NULL. */
QR_API int qr_make(const char *text, const char *options, unsigned char **out, int *out_len,
                   char *err, int err_cap);

/* qr_make for len bytes at data, NUL and invalid UTF-8 included, always in
 * byte mode (as `qrencode -8`); qr_read gives them back in "bytes". The same
 * options and result as qr_make; len 0 (data may then be NULL) is an empty
 * text, refused unless the options hold a "payload". */
QR_API int qr_make_bytes(const unsigned char *data, int len, const char *options,
                         unsigned char **out, int *out_len, char *err, int err_cap);

/* The scannability report of text drawn with options (the same options as
 * qr_make): a JSON object {"level": "ok"|"warn"|"fail", "findings": [{"check",
 * "level", "value", "advice"}, ...]} in *json (release with qr_free_buffer).
 * Returns the worst level, 0 ok, 1 warn, 2 fail, or -1 with the message in err. */
QR_API int qr_check(const char *text, const char *options, char **json, char *err, int err_cap);

/* Reentrant reading: every QR code in an image. No process-wide state is read
 * or written; any number of threads may call at once. qr_read takes the bytes
 * of an image file (PNG, JPEG, BMP, GIF, TGA, PNM, HDR, PSD); qr_read_pixels
 * takes width x height pixels, `stride` bytes per row, `channels` 1 (grey),
 * 3 (RGB) or 4 (RGBA, composited over white).
 * Returns the number of codes found (0: none, *json is "[]"), or -1 on failure
 * (*json = NULL, message in err). *json is a caller-owned JSON array
 * (qr_free_buffer) of objects in reading order:
 *   {"text": UTF-8 text, "bytes": base64 of the raw payload, "utf8": whether
 *    text renders the bytes exactly, "corners": [[x,y] x 4] (top-left,
 *    top-right, bottom-right, bottom-left of the symbol, image pixels),
 *    "version": 1..40, "ecc": "L"|"M"|"Q"|"H", "inverted": light on dark,
 *    "symbology": "qr"}
 * options: NULL, "" or a JSON object with "max" (codes to return, integer
 * >= 0, 0 = all) and "fast" (true: the first pass only). err may be NULL or
 * err_cap 0; otherwise the message is written NUL-terminated, cut to
 * err_cap - 1 bytes. */
QR_API int qr_read(const unsigned char *data, int len, const char *options, char **json, char *err,
                   int err_cap);
QR_API int qr_read_pixels(const unsigned char *pixels, int width, int height, int stride,
                          int channels, const char *options, char **json, char *err, int err_cap);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANA_QRCODE_H */
