// qrcode_payload.h: payload texts (qrcode_payload.cpp) and their append routines.
// The builders write only into the caller's buffer (out, cap): never at or past
// index cap, so a NUL always fits; failures report through qr_set_error.
#pragma once

void escape_field(const char *src, char *out, int cap, int *pos);
int pct_encode(const char *src, const char *keep, char *out, int cap, int *pos);
void copy_field(const char *src, char *out, int cap, int *pos);

int qr_build_wifi(const char *ssid, const char *password, const char *security, char *out, int cap);
int qr_build_vcard(const char *name, const char *phone, const char *email, char *out, int cap);
int qr_build_email(const char *to, const char *subject, const char *body, char *out, int cap);
int qr_build_sms(const char *phone, const char *sms_text, char *out, int cap);
int qr_build_geo(double lat, double lon, char *out, int cap);
int ical_stamp(const char *src, char *out);
int qr_build_event(const char *title, const char *start_time, const char *end_time,
                   const char *location, char *out, int cap);
