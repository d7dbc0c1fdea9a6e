// The logo cache: a logo file is decoded once and its pixels reused until
// the file changes (size, modification time, or another file at the path);
// failures are not cached; threads loading at once all get the right image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qrcode_logo.h"
#include "qrcode_png.h"
#include "test_support.h"

namespace {

// A w x h logo whose pixels all hold `shade`, written as a PNG.
std::string logo_png(int w, int h, unsigned char shade) {
    std::vector<unsigned char> px(size_t(w) * h * 4, shade);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    const qr_canvas c = {w, h, px.data()};
    qr_malloc_ptr<unsigned char> out;
    size_t len = 0;
    qr_err err;
    EXPECT_EQ(qr_png_encode(&c, QR_PNG_RGBA, &out, &len, err), 0);
    return std::string(reinterpret_cast<char *>(out.get()), len);
}

void set_mtime(const std::string &path, long sec) {
    const timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

unsigned long long decodes() { return qr_logo_cache_stats_now().decodes; }

TEST(LogoCache, DecodesOnceUntilTheFileChanges) {
    vqr_test::TempDir dir;
    const std::string path = dir.file("logo.png");
    vqr_test::write_file(path, logo_png(8, 8, 10));
    set_mtime(path, 1000000);
    qr_err err;
    const unsigned long long d0 = decodes();
    const auto a = qr_logo_load(path.c_str(), err);
    ASSERT_TRUE(a) << err.msg;
    EXPECT_EQ(a->width, 8);
    EXPECT_EQ(a->rgba.get()[0], 10);
    const auto b = qr_logo_load(path.c_str(), err);
    EXPECT_EQ(a.get(), b.get()) << "the same file decoded again";
    EXPECT_EQ(decodes(), d0 + 1);

    struct change {
        const char *what;
        int w;
        unsigned char shade;
        long mtime;  // 0: as written
    };
    const change changes[] = {
        {"another size", 300, 20, 1000000},  // size changes, mtime kept
        {"same size, newer", 300, 30, 1000001},  // same size, mtime changes
        {"same size, older", 300, 40, 999999},   // mtime going back counts too
    };
    std::shared_ptr<const qr_logo_image> last = b;
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        const size_t was = vqr_test::read_file(path).size();
        vqr_test::write_file(path, logo_png(c.w, 8, c.shade));
        set_mtime(path, c.mtime);
        if (c.mtime == 1000000) ASSERT_NE(vqr_test::read_file(path).size(), was);
        const auto now = qr_logo_load(path.c_str(), err);
        ASSERT_TRUE(now) << err.msg;
        EXPECT_NE(now.get(), last.get());
        EXPECT_EQ(now->width, c.w);
        EXPECT_EQ(now->rgba.get()[0], c.shade);
        // The earlier image stays valid for whoever still holds it.
        EXPECT_EQ(a->rgba.get()[0], 10);
        last = now;
    }
    // Another file renamed over the path, with the same size and times.
    const std::string other = dir.file("other.png");
    vqr_test::write_file(other, logo_png(300, 8, 50));
    set_mtime(other, 999999);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(vqr_test::read_file(path).size(), logo_png(300, 8, 40).size());
    const auto swapped = qr_logo_load(path.c_str(), err);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->rgba.get()[0], 50);
}

TEST(LogoCache, FailuresKeepTheReadersMessageAndAreNotCached) {
    vqr_test::TempDir dir;
    const std::string path = dir.file("logo.png");
    qr_err err;
    EXPECT_EQ(qr_logo_load(path.c_str(), err), nullptr);
    EXPECT_EQ(err.msg, QR_READ_FAILED);
    vqr_test::write_file(path, logo_png(4, 4, 70));
    err.clear();
    const auto ok = qr_logo_load(path.c_str(), err);
    ASSERT_TRUE(ok) << err.msg;
    EXPECT_EQ(ok->rgba.get()[0], 70);
    // A cached logo whose file is gone, or is no longer an image, fails.
    vqr_test::write_file(path, "not an image");
    err.clear();
    EXPECT_EQ(qr_logo_load(path.c_str(), err), nullptr);
    EXPECT_EQ(err.msg, QR_READ_FAILED);
    std::remove(path.c_str());
    err.clear();
    EXPECT_EQ(qr_logo_load(path.c_str(), err), nullptr);
    EXPECT_EQ(err.msg, QR_READ_FAILED);
    err.clear();
    EXPECT_EQ(qr_logo_load(dir.path().c_str(), err), nullptr);  // a directory
    EXPECT_EQ(err.msg, QR_READ_FAILED);
}

TEST(LogoCache, ThreadsShareImagesAndEachGetsItsOwnFile) {
    vqr_test::TempDir dir;
    // More files than the cache holds, so entries are also evicted meanwhile.
    const int files = 20;
    for (int i = 0; i < files; i++)
        vqr_test::write_file(dir.file(std::to_string(i) + ".png"), logo_png(6 + i, 5, uint8_t(i * 10)));
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; k++) {
                const int i = (t * 7 + k) % files;
                qr_err err;
                const auto img = qr_logo_load(dir.file(std::to_string(i) + ".png").c_str(), err);
                if (!img || img->width != 6 + i || img->rgba.get()[0] != uint8_t(i * 10)) wrong[t]++;
            }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_LE(qr_logo_cache_stats_now().entries, 16u);
}

// Through the process-wide API: a logo file replaced between two encodes
// shows in the second, exactly as a fresh path would.
TEST(LogoCache, EncodeSeesTheReplacedLogo) {
    vqr_test::TempDir dir;
    const std::string path = dir.file("logo.png"), fresh = dir.file("fresh.png");
    auto encode = [](const std::string &logo) {
        qr_init();
        qr_set_logo(logo.c_str(), 0.3f, 2);
        int len = 0;
        unsigned char *png = qr_encode_to_memory("logo cache", 1, 4, 4, &len);
        EXPECT_NE(png, nullptr) << qr_last_error();
        std::string out(reinterpret_cast<char *>(png), size_t(len));
        qr_free_buffer(png);
        return out;
    };
    vqr_test::write_file(path, logo_png(16, 16, 0));
    set_mtime(path, 2000000);
    const std::string first = encode(path);
    vqr_test::write_file(path, logo_png(16, 16, 200));
    set_mtime(path, 2000001);
    vqr_test::write_file(fresh, logo_png(16, 16, 200));
    const std::string second = encode(path);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, encode(fresh));
    qr_init();
}

}  // namespace
