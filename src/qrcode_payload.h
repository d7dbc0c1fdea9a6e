// qrcode_payload.h: payload texts (qrcode_payload.cpp) and their append routines.
// The qr_build_* builders write only into the caller's buffer (out, cap): never
// at or past index cap; a text that does not fit is refused, never cut.
// They report through qr_set_error; qr_payload_text is the reentrant form.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "qrcode_core.h"

void escape_field(const char *src, char *out, int cap, int *pos);
int pct_encode(const char *src, const char *keep, char *out, int cap, int *pos);
void copy_field(const char *src, char *out, int cap, int *pos);

int qr_build_wifi(const char *ssid, const char *password, const char *security, char *out, int cap);
int qr_build_vcard(const char *name, const char *phone, const char *email, char *out, int cap);
int qr_build_email(const char *to, const char *subject, const char *body, char *out, int cap);
int qr_build_sms(const char *phone, const char *sms_text, char *out, int cap);
int qr_build_geo(double lat, double lon, char *out, int cap);
// A date or time as the event builder accepts it (ISO 8601, extended or
// basic form): a date, a floating local time, or a UTC time (Z, or an offset
// already applied). local_* keep the date as written, before that conversion.
enum : int { QR_WHEN_DATE = 1, QR_WHEN_FLOATING = 2, QR_WHEN_UTC = 3 };
struct qr_when {
    int kind;
    int year, month, day, hour, minute, second;
    int local_year, local_month, local_day;
};
// 0 and w filled, or -1 and why saying what is wrong (the accepted forms, or
// the field that is out of range). Reentrant.
int qr_parse_when(std::string_view src, qr_when &w, std::string &why);
// YYYYMMDD, YYYYMMDDTHHMMSS or YYYYMMDDTHHMMSSZ and a NUL.
void qr_when_stamp(const qr_when &w, char out[17]);
// qr_parse_when and qr_when_stamp on a C string: 0, or -1 when refused.
int ical_stamp(const char *src, char *out);
int qr_build_event(const char *title, const char *start_time, const char *end_time,
                   const char *location, char *out, int cap);

// The payload text of kind ("wifi", "vcard", "mecard", "email", "sms", "tel",
// "geo", "event", "epc") from a JSON object of its fields (lower-case names,
// dashes between words). 1 and the text in out, or -1, out empty and one
// "qr_payload: kind: problem" message in err. Reentrant: no process-wide
// state is read or written, so any number of threads may call it. An
// event's DTSTAMP and UID name the instant it was made, so two calls a
// second apart give different event texts; clock, when given, is that
// instant instead of the clock's (for tests).
int qr_payload_text(std::string_view kind, std::string_view fields_json, std::string &out, qr_err &err,
                    const std::time_t *clock = nullptr);
