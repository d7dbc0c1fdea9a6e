// vqr against special files, links, a full disk and kills: every run ends
// with a message instead of blocking or reading without end, outputs replace
// links instead of writing through them, and whatever a failed or killed
// batch leaves is complete files only (each decodes) and no temporary.
// Checked by the file system's state afterwards, not by timers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

using vqr_test::file_exists;
using vqr_test::read_file;
using vqr_test::TempDir;
using vqr_test::write_file;

namespace {

std::string quote(const std::string &arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct result {
    int rc;
    std::string err;
};

// Runs vqr in dir with a shell redirection for stdin (`< /dev/zero`).
result vqr(const TempDir &dir, const std::string &args, const std::string &in = "< /dev/null") {
    const std::string cmd = "cd " + quote(dir.path()) + " && " + quote(VQR_CLI) + " " + args + " " + in +
                            " >/dev/null 2>" + quote(dir.file(".stderr"));
    const int status = vqr_test::run_command(cmd);
    return {status, read_file(dir.file(".stderr"))};
}

std::vector<std::string> names(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Every file in dir is a whole PNG that decodes to its item's text (ZBar),
// and no temporary (a hidden name) is there.
void expect_only_whole_files(const std::string &dir, const std::string &prefix) {
    for (const std::string &n : names(dir)) {
        SCOPED_TRACE(n);
        EXPECT_NE('.', n[0]) << "a temporary was left";
        const std::string path = dir + "/" + n;
        struct stat st {};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 0);
        const auto got = vqr_test::zbar_decode_file(path);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(prefix + n.substr(0, n.size() - 4), got[0]);
    }
}

// After a kill during a batch that replaces files: every visible file is
// whole and decodes; the only other names are writers' slots
// (".fN.png.vqrK.tmp", left by a kill between link and rename), whole too.
void expect_whole_files_or_slots(const std::string &dir, const std::string &prefix) {
    for (const std::string &n : names(dir)) {
        SCOPED_TRACE(n);
        std::string item = n;
        if (n[0] == '.') {
            const size_t at = n.rfind(".png.vqr");
            ASSERT_TRUE(at != std::string::npos && n.size() == at + 13 && n.compare(at + 9, 4, ".tmp") == 0 &&
                        n[at + 8] >= '0' && n[at + 8] <= '3')
                << "a temporary that is not a writer's slot";
            item = n.substr(1, at + 3);
        }
        const auto got = vqr_test::zbar_decode_file(dir + "/" + n);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(prefix + item.substr(0, item.size() - 4), got[0]);
    }
}

// Starts vqr batch in dir and kills it (SIGKILL) when `after` files have
// been put in place in out (counted by inotify: no timer), or lets it end
// when it ends first. Returns true when it was killed.
bool batch_killed_after(const TempDir &dir, const std::string &out, const std::vector<std::string> &args,
                        int after) {
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, out.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(100);
        const int null = open("/dev/null", O_WRONLY);  // a full disk's messages are expected
        if (null >= 0) dup2(null, 2);
        std::vector<char *> argv{const_cast<char *>(VQR_CLI)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(VQR_CLI, argv.data());
        _exit(101);
    }
    const int exited = int(syscall(SYS_pidfd_open, pid, 0));
    EXPECT_GE(exited, 0);
    bool killed = false;
    for (int seen = 0; !killed;) {
        pollfd fds[2] = {{watch, POLLIN, 0}, {exited, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            alignas(inotify_event) char buf[4096];
            const ssize_t n = read(watch, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                // A file in place: linked in new (CREATE of a visible name) or renamed over.
                if ((e->mask & (IN_MOVED_TO | IN_CREATE)) && e->len > 0 && e->name[0] != '.') seen++;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
            if (seen >= after) {
                kill(pid, SIGKILL);
                killed = true;
            }
        } else if (fds[1].revents & POLLIN) {
            break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(exited);
    close(watch);
    return killed;
}

std::string items_json(int count, const std::string &prefix) {
    std::string json = "[";
    for (int i = 0; i < count; i++)
        json += std::string(i ? "," : "") + "{\"text\":\"" + prefix + "f" + std::to_string(i) + "\",\"filename\":\"f" +
                std::to_string(i) + "\"}";
    return json + "]";
}

}  // namespace

// Inputs that would block (a FIFO with no writer) or never end (/dev/zero)
// are refused with a message; the limits are those of each input.
TEST(CliFaults, SpecialInputsEndWithAMessage) {
    TempDir dir;
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0644));
    write_file(dir.file("logo.png"), "");
    struct Case {
        const char *name;
        std::string args, in;
        int rc;
        std::string err;
    };
    const Case cases[] = {
        {"text_from_zero", "encode -o x.png -", "< /dev/zero", 1, "vqr: cannot read stdin: more than 7091 bytes\n"},
        {"version_from_zero", "version -", "< /dev/zero", 1, "vqr: cannot read stdin: more than 7091 bytes\n"},
        {"image_from_zero", "decode -", "< /dev/zero", 1, "vqr: cannot read stdin: more than 64 MiB\n"},
        {"batch_from_zero", "batch /dev/zero -d out", "", 1,
         "vqr: cannot read '/dev/zero': not a regular file (a character device)\n"},
        {"jsonl_from_zero", "batch --jsonl - -d out", "< /dev/zero", 1, "vqr: stdin:1: line longer than 16 MiB\n"},
        {"decode_fifo", "decode fifo", "", 1, "vqr: cannot read 'fifo': not a regular file (a FIFO)\n"},
        {"jsonl_fifo", "batch --jsonl fifo -d out", "", 1, "vqr: cannot read 'fifo': not a regular file\n"},
        {"batch_fifo", "batch fifo -d out", "", 1, "vqr: cannot read 'fifo': not a regular file (a FIFO)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const result r = vqr(dir, c.args, c.in.empty() ? "< /dev/null" : c.in);
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(c.err, r.err);
    }
    const result logo = vqr(dir, "encode hi -o x.png --logo fifo");
    EXPECT_EQ(2, logo.rc);
    EXPECT_EQ(0u, logo.err.find("vqr encode: --logo: cannot read 'fifo': not a regular file (a FIFO)\n")) << logo.err;
    EXPECT_FALSE(file_exists(dir.file("x.png")));
}

// A planted link with the output's name is replaced, never written through;
// the message of a failed write names the file and the system's reason.
TEST(CliFaults, OutputsReplaceLinks) {
    TempDir dir;
    write_file(dir.file("victim"), "victim");
    mkdir(dir.file("out").c_str(), 0755);
    ASSERT_EQ(0, symlink("../victim", dir.file("out/a.png").c_str()));
    ASSERT_EQ(0, symlink("../victim", dir.file("out/f0.png").c_str()));
    ASSERT_EQ(0, symlink("../victim", dir.file("out/b.svg").c_str()));
    write_file(dir.file("items.json"), items_json(2, ""));
    EXPECT_EQ(0, vqr(dir, "encode a -o out/a.png").rc);
    EXPECT_EQ(0, vqr(dir, "encode b -o out/b.svg").rc);
    EXPECT_EQ(0, vqr(dir, "batch items.json -d out -q").rc);
    EXPECT_EQ("victim", read_file(dir.file("victim")));
    for (const char *n : {"out/a.png", "out/b.svg", "out/f0.png"}) {
        struct stat st {};
        ASSERT_EQ(0, lstat(dir.file(n).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << n;
    }
}

// Control bytes that reach a message (a JSON key, a file name) are shown as
// \xHH on stderr, never sent to the terminal raw.
TEST(CliFaults, ControlBytesNeverReachStderrRaw) {
    TempDir dir;
    write_file(dir.file("items.json"), "[{\"text\":\"a\",\"filename\":\"a\",\"\\u001b]0;owned\\u0007\\r\":1}]");
    const result r = vqr(dir, "batch items.json -d out -q");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("unknown key '\\x1b]0;owned\\x07\\x0d' ignored")) << r.err;
    for (char c : r.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
    const result d = vqr(dir, "decode \"$(printf 'bad\\033[2Jname.png')\"");
    EXPECT_EQ(1, d.rc);
    EXPECT_EQ("vqr: cannot read 'bad\\x1b[2Jname.png': No such file or directory\n", d.err);
}

// A batch into a small file system: it stops at the first item that does
// not fit, says which and why, and leaves only whole files.
TEST(CliFaults, FullDiskLeavesOnlyWholeFiles) {
    TempDir dir;
    const std::string mnt = dir.file("mnt");
    mkdir(mnt.c_str(), 0755);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=96k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (" << strerror(errno) << "); the test needs root";
    write_file(dir.file("items.json"), items_json(120, "disk "));
    const result r = vqr(dir, "batch items.json -d mnt --jobs 4 -s 6 -q");
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ(0u, r.err.find("vqr: item ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(": No space left on device\n")) << r.err;
    const size_t written = names(mnt).size();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 120u);
    // The failing item is the first one missing: the files are exactly those before it.
    const int failed = std::atoi(r.err.c_str() + 10);
    EXPECT_EQ(size_t(failed), written);
    expect_only_whole_files(mnt, "disk ");
    umount(mnt.c_str());
}

// A batch killed at random points (SIGKILL, no chance to clean up), run
// again over its own files: every file present is whole and no temporary
// is left, whether the file was new or replaced an old one.
TEST(CliFaults, KilledBatchLeavesOnlyWholeFiles) {
    TempDir dir;
    write_file(dir.file("items.json"), items_json(1200, "kill "));
    std::mt19937 rng(20261224);
    // Each round into a directory of its own, so that every file is new and
    // nothing hidden may be left: replacing a file links the data under a
    // slot name before the rename, which a kill between the two leaves until
    // the next write (KilledBatchInASmallTmpfs covers that).
    bool any = false;
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        const std::string out = "out" + std::to_string(round);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(100);
            execl(VQR_CLI, VQR_CLI, "batch", "items.json", "-d", out.c_str(), "--jobs", "1", "-s", "3",
                  "-q", static_cast<char *>(nullptr));
            _exit(101);
        }
        usleep(std::uniform_int_distribution<int>(20000, 400000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        expect_only_whole_files(dir.file(out), "kill ");
        any = any || !names(dir.file(out)).empty();
    }
    // On a loaded machine every kill may have come before the first file:
    // then once more, killed only when the first files have appeared.
    if (!any) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(100);
            execl(VQR_CLI, VQR_CLI, "batch", "items.json", "-d", "out-late", "--jobs", "1", "-s", "3", "-q",
                  static_cast<char *>(nullptr));
            _exit(101);
        }
        for (int i = 0; i < 12000 && names(dir.file("out-late")).empty(); i++) usleep(5000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        expect_only_whole_files(dir.file("out-late"), "kill ");
        any = !names(dir.file("out-late")).empty();
    }
    EXPECT_TRUE(any) << "no kill came late enough to leave files";
}

// The fault test of the reliability work: a batch, slowed by the robust
// read-back of every item, into a small tmpfs, killed at random points
// counted in files put in place; run again over its own files and killed
// again, a few rounds; then a longer batch that fills the file system, killed
// too. After every kill each file present is whole and decodes (new or
// replaced), and the only other name is a writer's slot; a last full run
// over the first items leaves no temporary at all.
TEST(CliFaults, KilledBatchInASmallTmpfs) {
    TempDir dir;
    const std::string mnt = dir.file("mnt");
    mkdir(mnt.c_str(), 0755);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (" << strerror(errno) << "); the test needs root";
    const std::string out = mnt + "/out";
    mkdir(out.c_str(), 0755);
    write_file(dir.file("some.json"), items_json(30, "tmpfs "));   // fits, with room to replace
    write_file(dir.file("many.json"), items_json(150, "tmpfs "));  // does not fit (a 4 KiB page a file)
    auto args = [](const char *items) {
        return std::vector<std::string>{"batch", items, "-d", "mnt/out", "--jobs", "2", "-s", "3",
                                        "--verify", "robust", "-q"};
    };
    std::mt19937 rng(20261224);
    int kills = 0;
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        const bool many = round >= 6;
        const int after = std::uniform_int_distribution<int>(1, many ? 80 : 30)(rng);
        kills += batch_killed_after(dir, out, args(many ? "many.json" : "some.json"), after);
        expect_whole_files_or_slots(out, "tmpfs ");
    }
    EXPECT_GT(kills, 0);
    // Room again for the first items. A killed writer's slot is cleaned by
    // the next write of its own target, so the slots of items the last run
    // does not write (30 and on, from many.json) go with their files.
    for (const std::string &n : names(out)) {
        const int item = std::atoi(n.c_str() + (n[0] == '.' ? 2 : 1));
        if (item >= 30) unlink((out + "/" + n).c_str());
    }
    const result last = vqr(dir, "batch some.json -d mnt/out --jobs 2 -s 3 -q");
    EXPECT_EQ(0, last.rc) << last.err;
    expect_only_whole_files(out, "tmpfs ");
    EXPECT_EQ(30u, names(out).size());
    umount(mnt.c_str());
}
