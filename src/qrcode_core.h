// qrcode_core.h: what the reentrant core shares: the error sink that internal
// steps report into, the one guard around exported functions, and the lock
// that the process-wide entry points hold.
// Nothing here reads or writes process-wide state except qr_api_mutex.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

// ---------------------------------------------------------------- error sink
// An internal step that fails writes one "stage: problem" message here and
// returns its failure value. The first message wins: a caller that adds
// context uses set_prefix, never a second set.
struct qr_err {
    std::string msg;
    // The system's reason behind msg when a file was at fault ("cannot open
    // logo.png: No such file or directory"): the reentrant API and vqr show
    // it; the process-wide shims keep msg alone, since hosts match on it.
    std::string reason;
    bool failed() const { return !msg.empty(); }
    // Always returns -1, so a failing step can `return err.set(...)`.
    int set(std::string_view m) {
        if (msg.empty()) msg.assign(m.empty() ? std::string_view("unknown error") : m);
        return -1;
    }
    int setf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void clear() {
        msg.clear();
        reason.clear();
    }
};

// Copies a message into a caller's (err, cap) pair: NUL-terminated, cut to
// cap - 1 bytes at a UTF-8 boundary. NULL err or cap <= 0 writes nothing.
void qr_err_copy(const std::string &msg, char *err, int cap);

// Cuts s to at most max bytes without splitting a UTF-8 sequence.
size_t qr_utf8_cut(const char *s, size_t len, size_t max);

// ---------------------------------------------------------------- guard
// Every exported function whose body can throw runs through this: nothing
// escapes to the host. `report` receives the message for the two exception
// kinds (out of memory, anything else), prefixed with `fn`.
template <class R, class Report, class Body>
R qr_guard_with(const char *fn, R fail, Report &&report, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        std::string m = std::string(fn) + ": out of memory";
        try { report(m); } catch (...) {}
    } catch (...) {
        std::string m = std::string(fn) + ": internal error";
        try { report(m); } catch (...) {}
    }
    return fail;
}

// The process-wide entry points serialise on this lock for the whole call,
// so two threads misusing them cannot corrupt the shared records. The
// reentrant entry points never take it. Recursive: a process-wide entry
// point may call another.
std::recursive_mutex &qr_api_mutex();
