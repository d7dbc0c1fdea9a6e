// The render steps with the process-wide style and message, for tests written
// against the style setters: each forwards to the core step with g_style and
// copies a failure into qr_last_error, as the process-wide entry points do.
#pragma once

#include "qrcode_internal.h"

inline void qr_render_background(qr_canvas *canvas) { qr_render_background(canvas, g_style); }

inline int qr_render_styled(qr_canvas *canvas, const unsigned char *modules, int size,
                            int quiet_px) {
    qr_err err;
    const int rc = qr_render_styled(canvas, g_style, modules, size, quiet_px, err);
    if (rc != 0) qr_set_error(err.msg.c_str());
    return rc;
}

inline int qr_render_styled_direct(qr_canvas *canvas, const unsigned char *modules, int size,
                                   int quiet_px) {
    qr_err err;
    const int rc = qr_render_styled_direct(canvas, g_style, modules, size, quiet_px, err);
    if (rc != 0) qr_set_error(err.msg.c_str());
    return rc;
}

inline int qr_logo_composite(qr_canvas *canvas, const qr_style *style, int symbol_px) {
    qr_err err;
    const int rc = qr_logo_composite(canvas, style, symbol_px, err);
    if (rc != 0) qr_set_error(err.msg.c_str());
    return rc;
}

inline int bg_rect(qr_strbuf *sb, int x, int y, int w, int h, int grad_id) {
    return bg_rect(sb, g_style, x, y, w, h, grad_id);
}
