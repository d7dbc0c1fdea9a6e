// The whole-file writer and the bounded readers: links are replaced, not
// written through; a failed write leaves the old file and no temporary;
// special files are refused without blocking. Checked by the file system's
// state afterwards.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "qrcode_core.h"
#include "qrcode_fileio.h"
#include "qrcode_internal.h"
#include "veltrana_qrcode.h"
#include "test_support.h"

using vqr_test::read_file;
using vqr_test::TempDir;
using vqr_test::write_file;

namespace {

std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

mode_t lmode(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Both ways to a new file: unnamed (O_TMPFILE) and a named temporary.
class Writer : public ::testing::TestWithParam<bool> {
  protected:
    int write(const std::string &path, const std::string &bytes, qr_err &err) {
        return qr_write_file_with(path.c_str(), bytes.data(), bytes.size(), false, GetParam(), err);
    }
};

// Runs body in a child process and returns its exit status; for limits and
// identities that must not leak into the test program.
int in_child(const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST_P(Writer, NewFileGetsNormalMode) {
    TempDir d;
    const mode_t old = umask(022);
    qr_err err;
    EXPECT_EQ(QR_WRITE_OK, write(d.file("a.png"), "new", err)) << err.msg;
    umask(old);
    EXPECT_EQ("new", read_file(d.file("a.png")));
    EXPECT_EQ(S_IFREG | 0644u, lmode(d.file("a.png")));
    EXPECT_EQ(std::set<std::string>{"a.png"}, listing(d.path()));
}

TEST_P(Writer, ReplacedFileKeepsItsMode) {
    TempDir d;
    write_file(d.file("a.png"), "old");
    chmod(d.file("a.png").c_str(), 0600);
    qr_err err;
    EXPECT_EQ(QR_WRITE_OK, write(d.file("a.png"), "new", err)) << err.msg;
    EXPECT_EQ("new", read_file(d.file("a.png")));
    EXPECT_EQ(S_IFREG | 0600u, lmode(d.file("a.png")));
}

// A planted link with an item's name must not carry the write elsewhere.
TEST_P(Writer, LinksAreReplacedNotWrittenThrough) {
    TempDir d;
    mkdir(d.file("out").c_str(), 0755);
    write_file(d.file("victim"), "victim");
    ASSERT_EQ(0, symlink("../victim", d.file("out/link.png").c_str()));
    ASSERT_EQ(0, symlink("../absent", d.file("out/dangling.png").c_str()));
    ASSERT_EQ(0, link(d.file("victim").c_str(), d.file("out/hard.png").c_str()));
    for (const char *name : {"link.png", "dangling.png", "hard.png"}) {
        SCOPED_TRACE(name);
        qr_err err;
        EXPECT_EQ(QR_WRITE_OK, write(d.file("out/") + name, "new", err)) << err.msg;
        EXPECT_TRUE(S_ISREG(lmode(d.file("out/") + name)));
        EXPECT_EQ("new", read_file(d.file("out/") + name));
    }
    EXPECT_EQ("victim", read_file(d.file("victim")));
    EXPECT_FALSE(vqr_test::file_exists(d.file("absent")));
    EXPECT_EQ((std::set<std::string>{"dangling.png", "hard.png", "link.png"}), listing(d.file("out")));
}

TEST_P(Writer, FailuresNameThePathAndReason) {
    TempDir d;
    mkdir(d.file("sub").c_str(), 0755);
    write_file(d.file("sub/keep"), "x");
    struct Case {
        std::string path;
        int want;
        std::string msg;
    };
    const Case cases[] = {
        {d.file("missing/a.png"), QR_WRITE_OPEN_FAILED,
         "cannot write '" + d.file("missing/a.png") + "': No such file or directory"},
        {d.file("sub"), QR_WRITE_OPEN_FAILED, "cannot write '" + d.file("sub") + "': Is a directory"},
        {d.file("sub/"), QR_WRITE_OPEN_FAILED, "cannot write '" + d.file("sub/") + "': Is a directory"},
        {"", QR_WRITE_OPEN_FAILED, "cannot write '': No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        qr_err err;
        EXPECT_EQ(c.want, write(c.path, "new", err));
        EXPECT_EQ(c.msg, err.msg);
    }
    EXPECT_EQ((std::set<std::string>{"sub"}), listing(d.path()));
    EXPECT_EQ((std::set<std::string>{"keep"}), listing(d.file("sub")));
}

// Root ignores directory permissions, so the write runs as nobody then.
TEST_P(Writer, ReadOnlyDirectoryLeavesNoTemporary) {
    TempDir d;
    const std::string ro = d.file("ro");
    mkdir(ro.c_str(), 0755);
    write_file(ro + "/a.png", "old");
    chmod(ro.c_str(), 0555);
    chmod(d.path().c_str(), 0755);
    const bool named = !GetParam();
    const int rc = in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
        qr_err err;
        const std::string bytes = "new";
        const int r = qr_write_file_with((ro + "/a.png").c_str(), bytes.data(), bytes.size(), false,
                                         !named, err);
        return r == QR_WRITE_OPEN_FAILED && err.msg.find("Permission denied") != std::string::npos ? 0 : 1;
    });
    chmod(ro.c_str(), 0755);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("old", read_file(ro + "/a.png"));
    EXPECT_EQ(std::set<std::string>{"a.png"}, listing(ro));
}

// A write that runs out of room (RLIMIT_FSIZE here, a small tmpfs below)
// leaves the old file as it was, and nothing else.
TEST_P(Writer, OldFileSurvivesAFileSizeLimit) {
    TempDir d;
    write_file(d.file("a.png"), "old");
    const bool unnamed = GetParam();
    const std::string path = d.file("a.png");
    const int rc = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        const std::string big(100000, 'x');
        qr_err err;
        const int r = qr_write_file_with(path.c_str(), big.data(), big.size(), true, unnamed, err);
        return r == QR_WRITE_SHORT && err.msg == "cannot write '" + path + "': File too large" ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    EXPECT_EQ("old", read_file(path));
    EXPECT_EQ(std::set<std::string>{"a.png"}, listing(d.path()));
}

TEST_P(Writer, OldFileSurvivesAFullDisk) {
    TempDir d;
    const std::string mnt = d.file("mnt");
    mkdir(mnt.c_str(), 0755);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (" << strerror(errno) << "); needs root";
    write_file(mnt + "/a.png", "old");
    const std::string big(200000, 'x');
    qr_err err;
    EXPECT_EQ(QR_WRITE_SHORT, write(mnt + "/a.png", big, err));
    EXPECT_EQ(ENOSPC, errno);  // what vqr batch stops all workers on
    EXPECT_EQ("cannot write '" + mnt + "/a.png': No space left on device", err.msg);
    EXPECT_EQ("old", read_file(mnt + "/a.png"));
    EXPECT_EQ(std::set<std::string>{"a.png"}, listing(mnt));
    umount(mnt.c_str());
}

// A writer killed (SIGKILL, from a hook at each step of the write) leaves
// the old file or the new one at the path, never a part. The only other
// name it can leave is its locked slot ".a.png.vqrK.tmp", holding the whole
// new data: always for a named temporary, and for an unnamed one only when
// it replaced a file and was killed between naming and renaming (new files
// are linked straight in). The next write of the path removes it.
TEST_P(Writer, KilledWriterLeavesOldOrNewAndTheNextWriteCleansUp) {
    const bool unnamed = GetParam();
    struct Case {
        int step;
        bool exists;
        const char *file;  // what the path holds after the kill ("" absent)
        bool leftover;
    };
    const Case cases[] = {
        {QR_WRITE_STEP_NAMED_EMPTY, true, "old", !unnamed}, {QR_WRITE_STEP_FILLED, true, "old", !unnamed},
        {QR_WRITE_STEP_NAMED, true, "old", true},           {QR_WRITE_STEP_RENAMED, true, "new", false},
        {QR_WRITE_STEP_NAMED_EMPTY, false, "", !unnamed},   {QR_WRITE_STEP_FILLED, false, "", !unnamed},
        {QR_WRITE_STEP_NAMED, false, unnamed ? "new" : "", !unnamed},
        {QR_WRITE_STEP_RENAMED, false, "new", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + (c.exists ? ", replacing" : ", new file"));
        TempDir d;
        const std::string path = d.file("a.png");
        if (c.exists) write_file(path, "old");
        int step = c.step;
        const int rc = in_child([&] {
            const qr_write_hooks hooks = {[](int at, void *want) {
                                              if (at == *static_cast<int *>(want)) raise(SIGKILL);
                                          },
                                          &step};
            qr_err err;
            const std::string bytes = "new";
            qr_write_file_with(path.c_str(), bytes.data(), bytes.size(), false, unnamed, err, &hooks);
            return 0;  // the step was not on this way
        });
        const bool reached = rc == 100 + SIGKILL;
        ASSERT_TRUE(reached || (unnamed && c.step == QR_WRITE_STEP_NAMED_EMPTY)) << rc;
        if (!reached) continue;
        EXPECT_EQ(c.file, vqr_test::file_exists(path) ? read_file(path) : "");
        std::set<std::string> want;
        if (c.file[0]) want.insert("a.png");
        if (c.leftover) want.insert(".a.png.vqr0.tmp");
        EXPECT_EQ(want, listing(d.path()));
        if (c.leftover && c.step != QR_WRITE_STEP_NAMED_EMPTY)
            EXPECT_EQ("new", read_file(d.file(".a.png.vqr0.tmp")));
        qr_err err;
        EXPECT_EQ(QR_WRITE_OK, write(path, "next", err)) << err.msg;
        EXPECT_EQ("next", read_file(path));
        EXPECT_EQ(std::set<std::string>{"a.png"}, listing(d.path()));
    }
}

// What a cleaning write leaves alone in the slots: a live writer's file (it
// holds a lock), a link (never followed), a file of another user, and names
// that only look alike.
TEST_P(Writer, CleaningSparesLiveWritersLinksAndOthersFiles) {
    TempDir d;
    write_file(d.file("victim"), "victim");
    write_file(d.file(".a.png.vqr0.tmp"), "live");
    const int live = open(d.file(".a.png.vqr0.tmp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(live, F_OFD_SETLK, &fl));
    ASSERT_EQ(0, symlink("victim", d.file(".a.png.vqr1.tmp").c_str()));
    write_file(d.file(".a.png.vqr2.tmp"), "other");
    ASSERT_EQ(0, chown(d.file(".a.png.vqr2.tmp").c_str(), 65534, 65534));
    write_file(d.file(".a.png.vqr.tmp"), "unlike");
    write_file(d.file(".b.png.vqr0.tmp"), "other target");
    write_file(d.file("a.png"), "old");
    const std::set<std::string> before = listing(d.path());
    qr_err err;
    EXPECT_EQ(QR_WRITE_OK, write(d.file("a.png"), "new", err)) << err.msg;  // through slot 3
    EXPECT_EQ("new", read_file(d.file("a.png")));
    EXPECT_EQ(before, listing(d.path()));
    EXPECT_EQ("victim", read_file(d.file("victim")));
    EXPECT_EQ("live", read_file(d.file(".a.png.vqr0.tmp")));
    close(live);  // the writer is gone: its file is a leftover now
    EXPECT_EQ(QR_WRITE_OK, write(d.file("a.png"), "again", err)) << err.msg;
    std::set<std::string> after = before;
    after.erase(".a.png.vqr0.tmp");
    EXPECT_EQ(after, listing(d.path()));
}

INSTANTIATE_TEST_SUITE_P(Ways, Writer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Unnamed" : "Named"; });

// Devices and FIFOs are written in place, never replaced: /dev/null stays a
// device, /dev/full reports its error, a FIFO without a reader fails at once.
TEST(WriterSpecial, DevicesAndFifosInPlace) {
    qr_err err;
    EXPECT_EQ(QR_WRITE_OK, qr_write_file_atomic("/dev/null", "x", 1, false, err)) << err.msg;
    EXPECT_TRUE(S_ISCHR(lmode("/dev/null")));
    err.clear();
    EXPECT_EQ(QR_WRITE_SHORT, qr_write_file_atomic("/dev/full", "x", 1, false, err));
    EXPECT_EQ("cannot write '/dev/full': No space left on device", err.msg);
    EXPECT_TRUE(S_ISCHR(lmode("/dev/full")));

    TempDir d;
    ASSERT_EQ(0, mkfifo(d.file("fifo").c_str(), 0644));
    err.clear();
    EXPECT_EQ(QR_WRITE_OPEN_FAILED, qr_write_file_atomic(d.file("fifo").c_str(), "x", 1, false, err));
    EXPECT_EQ("cannot write '" + d.file("fifo") + "': No such device or address", err.msg);
    EXPECT_TRUE(S_ISFIFO(lmode(d.file("fifo"))));
}

// ---------------------------------------------------------------- readers
TEST(Reader, RefusesSpecialFilesWithoutBlocking) {
    TempDir d;
    ASSERT_EQ(0, mkfifo(d.file("fifo").c_str(), 0644));
    struct Case {
        std::string path;
        std::string msg;
    };
    const Case cases[] = {
        {d.file("fifo"), "cannot read '" + d.file("fifo") + "': not a regular file (a FIFO)"},
        {d.path(), "cannot read '" + d.path() + "': Is a directory"},
        {"/dev/zero", "cannot read '/dev/zero': not a regular file (a character device)"},
        {"/dev/stdin", ""},  // whatever stdin is, the answer comes at once
        {d.file("missing"), "cannot read '" + d.file("missing") + "': No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string out = "poison";
        qr_err err;
        const int rc = qr_read_file_limited(c.path.c_str(), 1 << 20, out, err);
        if (c.msg.empty()) continue;
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(c.msg, err.msg);
        EXPECT_EQ("", out);
    }
}

TEST(Reader, LimitIsExact) {
    TempDir d;
    write_file(d.file("f"), std::string(1000, 'a'));
    std::string out;
    qr_err err;
    EXPECT_EQ(0, qr_read_file_limited(d.file("f").c_str(), 1000, out, err)) << err.msg;
    EXPECT_EQ(std::string(1000, 'a'), out);
    EXPECT_EQ(-1, qr_read_file_limited(d.file("f").c_str(), 999, out, err));
    EXPECT_EQ("cannot read '" + d.file("f") + "': more than 999 bytes", err.msg);
    EXPECT_EQ("", out);
    write_file(d.file("empty"), "");
    err.clear();
    EXPECT_EQ(0, qr_read_file_limited(d.file("empty").c_str(), 10, out, err)) << err.msg;
    EXPECT_EQ("", out);
}

// An endless descriptor (a pipe fed from /dev/zero) stops at the limit.
TEST(Reader, DescriptorStopsAtTheLimit) {
    const size_t limit = size_t(3) << 20;
    for (size_t feed : {size_t(1) << 20, size_t(0)}) {  // 0: endless
        SCOPED_TRACE(feed);
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string chunk(65536, 'z');
            for (size_t sent = 0; feed == 0 || sent < feed; sent += chunk.size())
                if (::write(fds[1], chunk.data(), chunk.size()) < 0) break;
            _exit(0);
        }
        close(fds[1]);
        std::string out;
        qr_err err;
        const int rc = qr_read_fd_limited(fds[0], "stdin", limit, out, err);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        if (feed) {
            EXPECT_EQ(0, rc) << err.msg;
            EXPECT_EQ(feed, out.size());
        } else {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ("cannot read stdin: more than 3 MiB", err.msg);
        }
    }
}

// ---------------------------------------------------------------- the library's files
// Every file the specified functions write goes through the writer: a link
// in the way is replaced, a failed write keeps the old file, and the
// messages hosts match on are unchanged.
TEST(LibraryFiles, OutputsReplaceLinksAndKeepOldFiles) {
    TempDir d;
    write_file(d.file("victim"), "victim");
    qr_init();
    const std::string out = d.file("out");
    mkdir(out.c_str(), 0755);
    const std::string json = "[{\"text\":\"b\",\"filename\":\"batch.png\"}]";
    const std::function<int(const std::string &)> writers[] = {
        [](const std::string &p) { return qr_encode_to_file("a", p.c_str(), 1, 4, 4); },
        [](const std::string &p) { return qr_encode_to_svg_file("a", p.c_str(), 1, 4, 4); },
        [](const std::string &p) { return qr_encode_geo(1, 2, p.c_str(), 4); },
        [&](const std::string &p) { return qr_encode_batch(json.c_str(), p.substr(0, p.rfind('/')).c_str(), 1, 4, 4) == 1 ? 1 : -1; },
    };
    for (const auto &w : writers) {
        const std::string link = out + "/batch.png";
        unlink(link.c_str());
        ASSERT_EQ(0, symlink("../victim", link.c_str()));
        EXPECT_EQ(1, w(link)) << qr_last_error();
        EXPECT_TRUE(S_ISREG(lmode(link)));
        EXPECT_EQ("victim", read_file(d.file("victim")));
    }
    EXPECT_EQ(std::set<std::string>{"batch.png"}, listing(out));

    // A write that fails half way (RLIMIT_FSIZE) keeps the old file.
    const std::string path = out + "/batch.png";
    const std::string before = read_file(path);
    const int rc = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64, 64};
        setrlimit(RLIMIT_FSIZE, &lim);
        const bool png = qr_encode_to_file("long enough to pass 64 bytes", path.c_str(), 1, 8, 4) == -1 &&
                         std::string(qr_last_error()) == "qr_encode_to_file: short write";
        const bool svg = qr_encode_to_svg_file("x", path.c_str(), 1, 8, 4) == -1 &&
                         std::string(qr_last_error()) == "qr_encode_to_svg_file: short write";
        return png && svg ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    EXPECT_EQ(before, read_file(path));
    EXPECT_EQ(std::set<std::string>{"batch.png"}, listing(out));
}

// A FIFO as the logo or the image to decode fails at once with the
// reader's usual message instead of waiting in open() for a writer.
TEST(LibraryFiles, FifoInputsFailAtOnce) {
    TempDir d;
    ASSERT_EQ(0, mkfifo(d.file("fifo").c_str(), 0644));
    qr_init();
    EXPECT_STREQ("", qr_decode_from_file(d.file("fifo").c_str()));
    EXPECT_STREQ("qr_png_read_file: stbi_load failed (not a valid PNG?)", qr_last_error());
    qr_init();
    qr_set_logo(d.file("fifo").c_str(), 0.2f, 4);
    int len = 0;
    EXPECT_EQ(nullptr, qr_encode_to_memory("x", 1, 4, 4, &len));
    EXPECT_STREQ("qr_png_read_file: stbi_load failed (not a valid PNG?)", qr_last_error());
    EXPECT_EQ(nullptr, qr_encode_to_svg_string("x", 1, 4, 4));
    qr_init();
    EXPECT_STREQ("", qr_decode_from_file("/dev/zero"));
    EXPECT_STREQ("qr_png_read_file: stbi_load failed (not a valid PNG?)", qr_last_error());
    qr_cleanup();
}

// The reentrant API names the logo file and the system's reason where the
// process-wide one keeps its fixed text.
TEST(LibraryFiles, MakeNamesTheLogoFileAndReason) {
    TempDir d;
    ASSERT_EQ(0, mkfifo(d.file("fifo").c_str(), 0644));
    write_file(d.file("text.png"), "not an image");
    struct Case {
        std::string logo;
        std::string msg;
    };
    const Case cases[] = {
        {d.file("missing.png"), "qr_make: logo: cannot read '" + d.file("missing.png") + "': No such file or directory"},
        {d.file("fifo"), "qr_make: logo: cannot read '" + d.file("fifo") + "': not a regular file (a FIFO)"},
        {d.path(), "qr_make: logo: cannot read '" + d.path() + "': Is a directory"},
        {d.file("text.png"), "qr_make: logo: qr_png_read_file: stbi_load failed (not a valid PNG?)"},
    };
    for (const Case &c : cases) {
        for (const char *format : {"png", "svg"}) {
            SCOPED_TRACE(c.logo + " " + format);
            const std::string opts = R"({"format":")" + std::string(format) + R"(","logo":")" + c.logo + "\"}";
            unsigned char *out = reinterpret_cast<unsigned char *>(1);
            int len = -1;
            char err[512] = "poison";
            EXPECT_EQ(-1, qr_make("x", opts.c_str(), &out, &len, err, sizeof err));
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ(c.msg, err);
        }
    }
}

// A valid image too large for the memory left says so, instead of "not a
// valid PNG?". The address-space limit does not work under AddressSanitizer.
TEST(LibraryFiles, OutOfMemoryIsNotAnInvalidImage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "RLIMIT_AS cannot be used under AddressSanitizer";
#else
    TempDir d;
    const std::string path = d.file("big.png");
    // 4000 x 4000 RGBA: 64 MB of pixels from a small file.
    const int rc = in_child([&] {
        qr_canvas c{};
        if (qr_canvas_init(&c, 4000, 4000) != 0) return 2;
        unsigned char *png = nullptr;
        int len = 0;
        const int w = qr_png_write_mem(&c, &png, &len);
        qr_canvas_free(&c);
        if (w != 0) return 3;
        write_file(path, std::string(reinterpret_cast<char *>(png), size_t(len)));
        std::free(png);
        return 0;
    });
    ASSERT_EQ(0, rc);
    const int oom = in_child([&] {
        rlimit cur{};
        getrlimit(RLIMIT_AS, &cur);
        // What the process maps now, plus room for the file but not the pixels.
        std::string maps = read_file("/proc/self/statm");
        const size_t pages = std::stoul(maps);
        rlimit lim{pages * size_t(sysconf(_SC_PAGESIZE)) + (size_t(24) << 20), cur.rlim_max};
        setrlimit(RLIMIT_AS, &lim);
        qr_init();
        const std::string file = std::string(qr_decode_from_file(path.c_str()));
        const std::string m1 = qr_last_error();
        qr_init();
        qr_set_logo(path.c_str(), 0.2f, 4);
        int len = 0;
        unsigned char *png = qr_encode_to_memory("x", 1, 4, 4, &len);
        const std::string m2 = qr_last_error();
        std::free(png);
        const bool ok = file.empty() && m1 == "qr_png_read_file: out of memory" && m2 == m1;
        if (!ok) std::fprintf(stderr, "decode: [%s], logo: [%s]\n", m1.c_str(), m2.c_str());
        return ok ? 0 : 1;
    });
    EXPECT_EQ(0, oom);
#endif
}
