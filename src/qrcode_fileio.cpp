// qrcode_fileio.cpp: the one whole-file writer (temporary + rename) and the
// bounded readers of files and descriptors.
// No process-wide state and no other part of the library: vqr compiles this
// file too. Every failure closes what it opened and removes what it made.
#include "qrcode_fileio.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct fd_owner {
    int fd = -1;
    explicit fd_owner(int f) : fd(f) {}
    ~fd_owner() {
        const int saved = errno;  // callers report the failure's errno, not close's
        if (fd >= 0) ::close(fd);
        errno = saved;
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    // close() can report a delayed write error (NFS, quotas), so its result counts.
    int close_checked() {
        const int f = fd;
        fd = -1;
        return ::close(f);
    }
};

// strerror_r: readers run on any thread (qr_make's logo, qr_read's files).
std::string errno_text(int e) {
    char buf[128];
    return strerror_r(e, buf, sizeof buf);
}

// "cannot read 'path': reason": the path quoted, since it may hold spaces.
int fail_errno(qr_err &err, int code, const char *what, const char *path, int e) {
    std::string m = what;
    m += '\'';
    m += path;
    m += "': ";
    m += errno_text(e);
    err.set(m);
    return code;
}

int fail_open(qr_err &err, const char *path, int e) {
    return fail_errno(err, QR_WRITE_OPEN_FAILED, "cannot write ", path, e);
}

int fail_short(qr_err &err, const char *path, int e) {
    return fail_errno(err, QR_WRITE_SHORT, "cannot write ", path, e);
}

bool write_all(int fd, const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        // Large writes in pieces keep a signal from costing more than one piece.
        const size_t piece = len < (size_t(1) << 30) ? len : (size_t(1) << 30);
        const ssize_t n = ::write(fd, p, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

// Twelve hex digits from the kernel's generator; the clock and the pid when
// that fails, since O_EXCL settles any clash anyway.
std::string random_tag() {
    unsigned char b[6] = {};
    if (::getrandom(b, sizeof b, GRND_NONBLOCK) != ssize_t(sizeof b)) {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const unsigned long long v =
            (unsigned long long)ts.tv_nsec ^ ((unsigned long long)::getpid() << 24) ^
            (unsigned long long)(uintptr_t)&ts;
        std::memcpy(b, &v, sizeof b);
    }
    static const char HEX[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += HEX[c >> 4];
        s += HEX[c & 15];
    }
    return s;
}

// The target's name cut to 64 bytes at a character boundary, so that
// listings show it whole and a temporary's name stays within NAME_MAX.
std::string name_stem(const std::string &base) {
    size_t keep = base.size() < 64 ? base.size() : 64;
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        keep--;
    return base.substr(0, keep);
}

// "dir/.name.<tag>.tmp": hidden, in the target's directory (so rename never
// crosses a file system). Used only when every slot (below) is taken.
std::string temp_name(const std::string &dir, const std::string &base) {
    return dir + "/." + name_stem(base) + "." + random_tag() + ".tmp";
}

// Replacing a file needs a name for the new data before the rename (no call
// links an unnamed file over an existing one), so a kill between the two
// leaves that name behind. The names are fixed per target, "dir/.name.vqrK.tmp"
// for K below QR_TEMP_SLOTS, so that the next write of the target finds what
// an earlier, killed writer left (without listing the directory); and the
// writer holds a lock on its file while it has a name (an open file
// description lock, which the kernel drops when the process dies), so that a
// leftover is told from a live writer's file by whether it can be locked.
constexpr int QR_TEMP_SLOTS = 4;

std::string slot_name(const std::string &dir, const std::string &base, int k) {
    return dir + "/." + name_stem(base) + ".vqr" + char('0' + k) + ".tmp";
}

// Locks the open file for as long as it stays open. False only when
// another process holds a lock on it; a file system without locks counts
// as locked (its leftovers are then never cleaned, as nothing can tell).
bool lock_file(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the leftovers of killed writers of this target: regular files of
// ours in the slots that no live writer holds. Links and other users' files
// are left alone; nothing is followed.
void clean_slots(const std::string &dir, const std::string &base) {
    for (int k = 0; k < QR_TEMP_SLOTS; k++) {
        const std::string name = slot_name(dir, base, k);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_nlink != 1)
            continue;
        int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        short type = F_RDLCK;
        if (fd < 0 && errno == EACCES) {  // a write-only mode kept from the target
            fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            type = F_WRLCK;
        }
        if (fd < 0) continue;
        fd_owner f(fd);
        struct stat fst {}, again {};
        if (::fstat(f.fd, &fst) != 0 || !same_file(st, fst)) continue;
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        if (::fcntl(f.fd, F_OFD_SETLK, &fl) != 0) continue;  // a live writer's, or no locks here
        // Still the file that was locked (not renamed away, nor made anew).
        if (::lstat(name.c_str(), &again) == 0 && same_file(again, fst)) ::unlink(name.c_str());
    }
}

// The links that stand for open descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) live in /dev and /proc: writing to one means writing to
// what it names, and replacing it would break the system.
bool in_system_dir(const std::string &dir) {
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr) return false;
    return std::strcmp(real, "/dev") == 0 || std::strncmp(real, "/proc/", 6) == 0;
}

int write_in_place(const char *path, const void *data, size_t len, bool do_fsync, qr_err &err) {
    // Non-blocking open: a FIFO without a reader fails at once (ENXIO)
    // instead of waiting for one.
    fd_owner f(::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0) return fail_open(err, path, errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail_open(err, path, errno);
    if (S_ISDIR(st.st_mode)) return fail_open(err, path, EISDIR);
    if (S_ISREG(st.st_mode) && ::ftruncate(f.fd, 0) != 0) return fail_open(err, path, errno);
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!write_all(f.fd, data, len)) return fail_short(err, path, errno);
    if (do_fsync && S_ISREG(st.st_mode) && ::fsync(f.fd) != 0) return fail_short(err, path, errno);
    if (f.close_checked() != 0) return fail_short(err, path, errno);
    return QR_WRITE_OK;
}

struct file_content {
    const void *data;
    size_t len;
    bool keep_mode;  // give the new file `mode` (that of the file it replaces)
    mode_t mode;
    bool do_fsync;
};

// Writes, sets the mode and syncs a new file; the caller names it.
int fill(fd_owner &f, const char *path, const file_content &c, qr_err &err) {
    if (!write_all(f.fd, c.data, c.len)) return fail_short(err, path, errno);
    if (c.keep_mode && ::fchmod(f.fd, c.mode) != 0) return fail_open(err, path, errno);
    if (c.do_fsync && ::fsync(f.fd) != 0) return fail_short(err, path, errno);
    return QR_WRITE_OK;
}

// A name this call made: unlinked on every way out unless name is cleared
// (the file is in place, or the name was never made).
struct committed_name {
    std::string name;
    explicit committed_name(std::string n) : name(std::move(n)) {}
    ~committed_name() {
        const int saved = errno;
        if (!name.empty()) ::unlink(name.c_str());
        errno = saved;
    }
    committed_name(const committed_name &) = delete;
    committed_name &operator=(const committed_name &) = delete;
};

void sync_dir(const std::string &dir) {
    fd_owner d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
}

void at_step(const qr_write_hooks *hooks, int step) {
    if (hooks != nullptr && hooks->at != nullptr) hooks->at(step, hooks->ctx);
}

// close() of a duplicate: what a file system would report at close (a
// delayed write error, NFS) comes now, while the file still has no name.
bool flush_checked(int fd) {
    const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return d >= 0 && ::close(d) == 0;
}

// Closes the new file (a delayed write error counts) and, when `made` is a
// temporary, renames it over path; `made` is kept only on success. The
// rename comes straight after the step that named the file.
int finish(fd_owner &f, committed_name &made, const char *path, const std::string &dir,
           bool do_fsync, const qr_write_hooks *hooks, qr_err &err) {
    at_step(hooks, QR_WRITE_STEP_NAMED);
    if (made.name != path && ::rename(made.name.c_str(), path) != 0)
        return fail_open(err, path, errno);
    made.name.clear();
    at_step(hooks, QR_WRITE_STEP_RENAMED);
    if (f.close_checked() != 0) return fail_short(err, path, errno);
    if (do_fsync) sync_dir(dir);
    return QR_WRITE_OK;
}

constexpr int NAME_TRIES = 16;

// The message when a string could not be allocated: set() may fail the same
// way, and then the caller sees an empty sink with a failure result.
int out_of_memory(qr_err &err, int code) noexcept {
    try {
        err.set("out of memory");
    } catch (...) {
    }
    return code;
}


int write_file(const char *path, const void *data, size_t len, bool do_fsync, bool unnamed_ok,
               const qr_write_hooks *hooks, qr_err &err) {
    if (path == nullptr || path[0] == 0) return fail_open(err, "", ENOENT);
    const std::string p = path;
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return fail_open(err, path, EISDIR);

    struct stat lst {};
    const bool exists = ::lstat(path, &lst) == 0;
    if (exists) {
        const mode_t t = lst.st_mode & S_IFMT;
        if (t == S_IFCHR || t == S_IFBLK || t == S_IFIFO || t == S_IFSOCK ||
            (t == S_IFLNK && in_system_dir(dir)))
            return write_in_place(path, data, len, do_fsync, err);
        if (t == S_IFDIR) return fail_open(err, path, EISDIR);
        // A file its owner made read-only is not replaced behind their back,
        // as opening it for writing would not have been allowed either.
        if (t == S_IFREG && ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
            return fail_open(err, path, errno);
    }
    const bool keep_mode = exists && S_ISREG(lst.st_mode);
    const file_content c = {data, len, keep_mode, mode_t(lst.st_mode & 07777), do_fsync};
    clean_slots(dir, base);

    // Unnamed first: until it is linked in, a crash or a kill leaves nothing.
    if (unnamed_ok) {
        fd_owner f(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (f.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail_open(err, path, errno);
        if (f.fd >= 0) {
            const int rc = fill(f, path, c, err);
            if (rc != QR_WRITE_OK) return rc;
            at_step(hooks, QR_WRITE_STEP_FILLED);
            if (!flush_checked(f.fd)) return fail_short(err, path, errno);
            lock_file(f.fd, F_WRLCK);  // held until the file is in place
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f.fd);
            // A new name can be linked straight in: no temporary name at all.
            if (!exists && ::linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
                committed_name made(path);
                return finish(f, made, path, dir, do_fsync, hooks, err);
            }
            for (int i = 0; i < QR_TEMP_SLOTS + NAME_TRIES; i++) {
                committed_name tmp(i < QR_TEMP_SLOTS ? slot_name(dir, base, i) : temp_name(dir, base));
                if (::linkat(AT_FDCWD, proc, AT_FDCWD, tmp.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                    tmp.name.clear();
                    if (errno == EEXIST) continue;
                    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) break;  // no /proc
                    return fail_open(err, path, errno);
                }
                return finish(f, tmp, path, dir, do_fsync, hooks, err);
            }
            if (::access("/proc/self/fd", F_OK) == 0) return fail_open(err, path, EEXIST);
        }
    }

    // Named temporary: file systems without O_TMPFILE, or no /proc to link
    // from. The name exists while the data is written, so it is locked at
    // once; a cleaner that took the fresh file for a leftover (it could lock
    // it first) has removed it, and the next slot is tried.
    for (int i = 0; i < QR_TEMP_SLOTS + NAME_TRIES; i++) {
        committed_name tmp(i < QR_TEMP_SLOTS ? slot_name(dir, base, i) : temp_name(dir, base));
        fd_owner f(::open(tmp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0666));
        if (f.fd < 0) {
            tmp.name.clear();
            if (errno == EEXIST) continue;
            return fail_open(err, path, errno);
        }
        struct stat fst {}, named {};
        if (!lock_file(f.fd, F_WRLCK) || ::fstat(f.fd, &fst) != 0 ||
            ::lstat(tmp.name.c_str(), &named) != 0 || !same_file(fst, named)) {
            tmp.name.clear();  // the name is no longer this file's
            continue;
        }
        at_step(hooks, QR_WRITE_STEP_NAMED_EMPTY);
        const int rc = fill(f, path, c, err);
        if (rc != QR_WRITE_OK) return rc;
        at_step(hooks, QR_WRITE_STEP_FILLED);
        if (!flush_checked(f.fd)) return fail_short(err, path, errno);
        return finish(f, tmp, path, dir, do_fsync, hooks, err);
    }
    return fail_open(err, path, EEXIST);
}

// "cannot read <shown>: detail", shown being "stdin" or a quoted path.
int fail_read(qr_err &err, const std::string &shown, const std::string &detail) {
    return err.set("cannot read " + shown + ": " + detail);
}

int read_fd(int fd, const std::string &shown, size_t limit, std::string &out, qr_err &err) {
    out.clear();
    if (limit > SIZE_MAX / 2) limit = SIZE_MAX / 2;  // so that limit + 1 cannot wrap
    struct stat st {};
    size_t cap = 65536;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        cap = size_t(st.st_size) + 1;  // + 1: the read that sees the end
    if (cap > limit + 1) cap = limit + 1;
    std::string buf(cap, '\0');
    size_t got = 0;
    for (;;) {
        if (got == buf.size()) {
            if (got > limit) return fail_read(err, shown, "more than " + qr_size_text(limit));
            const size_t grown = buf.size() * 2;
            buf.resize(grown > limit + 1 ? limit + 1 : grown);
        }
        const ssize_t n = ::read(fd, &buf[got], buf.size() - got);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a descriptor left non-blocking
            pollfd p = {fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return fail_read(err, shown, errno_text(errno));
    }
    buf.resize(got);
    out = std::move(buf);
    return 0;
}

int read_file(const char *path, size_t limit, std::string &out, qr_err &err) {
    out.clear();
    if (path == nullptr) return err.set("cannot read a file: NULL path");
    std::string shown(1, '\'');  // built in steps: GCC 12 warns falsely on "'" + std::string
    shown += path;
    shown += '\'';
    // Non-blocking, so that opening a FIFO returns at once; fstat then
    // refuses it before any read could wait.
    fd_owner f(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0) return fail_read(err, shown, errno_text(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail_read(err, shown, errno_text(errno));
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return fail_read(err, shown, errno_text(EISDIR));
        const char *kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                                                  : "a special file";
        return fail_read(err, shown, std::string("not a regular file (") + kind + ")");
    }
    if (uint64_t(st.st_size) > uint64_t(limit))
        return fail_read(err, shown, "more than " + qr_size_text(limit));
    return read_fd(f.fd, shown, limit, out, err);
}

}  // namespace

std::string qr_size_text(size_t bytes) {
    constexpr size_t MIB = size_t(1) << 20;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

int qr_write_file_atomic(const char *path, const void *data, size_t len, bool do_fsync,
                         qr_err &err) noexcept {
    return qr_write_file_with(path, data, len, do_fsync, true, err);
}

int qr_write_file_with(const char *path, const void *data, size_t len, bool do_fsync,
                       bool unnamed_ok, qr_err &err, const qr_write_hooks *hooks) noexcept {
    try {
        return write_file(path, data, len, do_fsync, unnamed_ok, hooks, err);
    } catch (...) {  // the names are strings: only allocation can throw
        return out_of_memory(err, QR_WRITE_OPEN_FAILED);
    }
}

int qr_read_fd_limited(int fd, const char *name, size_t limit, std::string &out,
                       qr_err &err) noexcept {
    try {
        return read_fd(fd, name == nullptr ? std::string("input") : std::string(name), limit, out, err);
    } catch (...) {
        out.clear();
        return out_of_memory(err, -1);
    }
}

int qr_read_file_limited(const char *path, size_t limit, std::string &out, qr_err &err) noexcept {
    try {
        return read_file(path, limit, out, err);
    } catch (...) {
        out.clear();
        return out_of_memory(err, -1);
    }
}
