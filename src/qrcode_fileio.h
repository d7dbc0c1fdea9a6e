// qrcode_fileio.h: whole-file writes that never leave a partial file or write
// through a link, and bounded reads that refuse special files instead of
// blocking on them. No process-wide state: vqr compiles the same file.
// Messages name the path, quoted, and the system's reason (strerror):
// "cannot read 'logo.png': No such file or directory". Nothing here
// throws: running out of memory is a failure with "out of memory".
#pragma once

#include <cstddef>
#include <string>

#include "qrcode_core.h"

// What a failed qr_write_file_atomic could not do, so that a caller with
// fixed messages can tell them apart.
enum qr_write_result : int {
    QR_WRITE_OK = 1,
    QR_WRITE_OPEN_FAILED = -1,   // no temporary could be made, or it could not replace the target
    QR_WRITE_SHORT = -2,         // the bytes could not all be written (or synced)
};

// Writes data[0, len) as the whole content of path. The bytes go to a new
// file in path's directory (unnamed where the file system allows, so a
// process killed half way leaves nothing behind; otherwise a hidden name
// made with O_CREAT|O_EXCL), which is then renamed over path: readers see
// the old file or the new one, never a part. A new file is linked in
// straight from the unnamed one; a file that is replaced needs a hidden name
// for the instant before the rename, ".name.vqrK.tmp" (K a slot, 0 to 3),
// locked while its writer lives, and a write of path first removes what a
// killed writer left in those slots. A symlink or hard link at path is
// replaced by a regular file, never written through; a regular file that is
// replaced keeps its permission bits, a new one gets 0666 less the umask. With
// do_fsync, the file and then its directory are synced before success.
// Special files are written in place: a device or FIFO at path itself (a FIFO
// only when it has a reader), and the links in /dev and /proc/<pid>/fd
// (/dev/stdout). On failure the temporary is removed, path is as it was, the
// message is in err, the result says which step failed and errno holds the
// system's error (ENOSPC for a full disk), so that a caller can stop early.
int qr_write_file_atomic(const char *path, const void *data, size_t len, bool do_fsync,
                         qr_err &err) noexcept;

// The points of a write at which a test may stop the process (fork, then
// SIGKILL from the hook): what is on disk after each is the question.
enum qr_write_step : int {
    QR_WRITE_STEP_NAMED_EMPTY = 1,  // a named temporary made, nothing in it yet
    QR_WRITE_STEP_FILLED,           // the data written to the temporary
    QR_WRITE_STEP_NAMED,            // the temporary linked under its name (or the new file in place)
    QR_WRITE_STEP_RENAMED,          // renamed over the target
};
struct qr_write_hooks {
    void (*at)(int step, void *ctx);
    void *ctx;
};

// qr_write_file_atomic, or with unnamed_ok false always through a named
// temporary (the way taken where O_TMPFILE is not supported; for tests);
// hooks, when given, are called at each step (for tests).
int qr_write_file_with(const char *path, const void *data, size_t len, bool do_fsync,
                       bool unnamed_ok, qr_err &err, const qr_write_hooks *hooks = nullptr) noexcept;

// Reads the whole of path into out, which it replaces. The file is opened
// non-blocking and must be a regular file: a FIFO, socket, device or
// directory is refused at once with a message, before any read. More than
// limit bytes is refused too. Returns 0, or -1 with out empty and a message.
int qr_read_file_limited(const char *path, size_t limit, std::string &out, qr_err &err) noexcept;

// The same for an open descriptor of any kind (stdin): reads up to end of
// file, refusing more than limit bytes. `name` is what messages call it
// ("stdin"). The descriptor is left open.
int qr_read_fd_limited(int fd, const char *name, size_t limit, std::string &out,
                       qr_err &err) noexcept;

// Limits of the readers' callers. The most any QR symbol holds is 7089
// digits (version 40, level L, numeric mode); stdin text may end in CR LF.
constexpr size_t QR_IMAGE_FILE_LIMIT = size_t(64) << 20;
constexpr size_t QR_BATCH_JSON_LIMIT = size_t(256) << 20;
constexpr size_t QR_TEXT_LIMIT = 7089 + 2;

// "64 MiB" for whole mebibytes, otherwise "7091 bytes": for messages.
std::string qr_size_text(size_t bytes);
