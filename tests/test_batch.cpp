// The JSON batch: parsing and its errors, the item rules, the file names, the
// path limit, and what is on disk after success and after a failing item.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Feeds JSON text to qr_encode_batch and checks three results: the return value (the number of
// items, or -1), the text in qr_last_error, and the files left in a temporary directory. Tests
// build a JSON string, usually send it through batch, then compare listing with the expected names
// and scanned with the expected text. The Batch fixture puts qr_init and qr_cleanup around each
// test and owns one directory. Where a loop writes files, each pass takes a directory of its own
// or removes what it wrote, so that names from one case cannot satisfy the next.
const char *const NOT_ARRAY = "qr_encode_batch: JSON input must be an array of {text,filename}";
const char *const INVALID = "qr_encode_batch: invalid JSON input";
const char *const MISSING = "qr_encode_batch: item missing string \"text\"";
const char *const EMPTY_TEXT = "qr_encode_batch: item with empty text";
const char *const CONTROL = "qr_encode_batch: file name holds a control character";
// Expected alike for the name ".", a path over the limit and a missing directory, so this text
// alone does not tell which of them occurred.
const char *const ITEM_FAILED =
    "qr_encode_batch: encode failed for an item (see message before this)";

// The defaults give small images that ZBar still reads. Only pointers are passed on, so the length
// of json is lost and a NUL byte inside it ends the text.
int batch(const std::string &json, const std::string &dir, int ecc = 1, int module_size = 2,
          int margin = 1) {
    return qr_encode_batch(json.c_str(), dir.c_str(), ecc, module_size, margin);
}

// Names only, one level deep, with directories counted too. A missing dir throws, so call this
// only on a directory that exists.
std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so expected lists must be written in byte order rather
    // than item order.
    std::sort(names.begin(), names.end());
    return names;
}

// What ZBar reads from a written file: exactly one code expected.
std::string scanned(const std::string &path) {
    const std::vector<std::string> found = vqr_test::zbar_decode_file(path);
    // Any other count becomes text such as "<0 codes>", so a failed comparison shows the count and
    // found[0] is never read from an empty vector.
    return found.size() == 1 ? found[0] : "<" + std::to_string(found.size()) + " codes>";
}

// items(2) gives [{"text":"t0","filename":"f0"},{"text":"t1","filename":"f1"}] and items(0) gives
// []. The prefix is pasted in unescaped, so it must hold no quote or backslash.
std::string items(int n, const std::string &prefix = "f") {
    std::string json = "[";
    for (int i = 0; i < n; i++) {
        // The comma goes before every item but the first, since a trailing comma is a parse error
        // (see DocumentFailures).
        if (i) json += ",";
        json += "{\"text\":\"t" + std::to_string(i) + "\",\"filename\":\"" + prefix +
                std::to_string(i) + "\"}";
    }
    return json + "]";
}

// GoogleTest builds a new object for each test, so no files carry over between tests. TearDown
// runs before dir is destroyed.
class Batch : public ::testing::Test {
  protected:
    void SetUp() override { qr_init(); }
    void TearDown() override { qr_cleanup(); }
    vqr_test::TempDir dir;
};

}  // namespace

TEST_F(Batch, NullArguments) {
    EXPECT_EQ(qr_encode_batch(nullptr, dir.path().c_str(), 1, 2, 1), -1);
    EXPECT_STREQ(qr_last_error(), "qr_encode_batch: NULL argument");
    // The JSON is valid here, so only the null directory can cause the failure.
    EXPECT_EQ(qr_encode_batch("[{\"text\":\"a\"}]", nullptr, 1, 2, 1), -1);
    EXPECT_STREQ(qr_last_error(), "qr_encode_batch: NULL argument");
    EXPECT_EQ(qr_encode_batch(nullptr, nullptr, 1, 2, 1), -1);
    EXPECT_STREQ(qr_last_error(), "qr_encode_batch: NULL argument");
}

// Every way the text can fail before an item is looked at; nothing is written.
TEST_F(Batch, DocumentFailures) {
    // The brackets balance, so NOT_ARRAY as the result shows that the parser went through all 3000
    // levels instead of stopping at a depth limit.
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    struct Case {
        // An owning string, because some rows are built at run time: deep, and items(10001), which
        // is one past the limit.
        std::string json;
        const char *want;
    } cases[] = {
        {"", INVALID},
        {"   ", INVALID},
        {"[", INVALID},
        {"]", INVALID},
        {"[{\"text\":\"a\"},]", INVALID},
        {"[1,]", INVALID},
        {"{\"a\":1,}", INVALID},
        {"[1 2]", INVALID},
        {"// note\n[{\"text\":\"a\"}]", INVALID},
        {"/* note */[{\"text\":\"a\"}]", INVALID},
        {"[NaN]", INVALID},
        {"[Infinity]", INVALID},
        {"[-Infinity]", INVALID},
        {"[{'text':'a'}]", INVALID},
        {"[{text:\"a\"}]", INVALID},
        {"[{\"text\":\"a\"}] x", INVALID},
        {"[][]", INVALID},
        {"nul", INVALID},
        {"[01]", INVALID},
        {"[+1]", INVALID},
        {"[1.]", INVALID},
        {"[\"\\x\"]", INVALID},
        {"[{\"text\":\"a\tb\"}]", INVALID},       // raw control character in a string
        {"[{\"text\":\"\xff\xfe\"}]", INVALID},   // not UTF-8
        {"[{\"text\":\"\\ud800\"}]", INVALID},    // lone surrogate
        {"{}", NOT_ARRAY},
        {"{\"text\":\"a\",\"filename\":\"b\"}", NOT_ARRAY},
        {"\"[{}]\"", NOT_ARRAY},
        {"42", NOT_ARRAY},
        {"null", NOT_ARRAY},
        {"true", NOT_ARRAY},
        {"[]", "qr_encode_batch: empty array"},
        {" \n[ ]\t", "qr_encode_batch: empty array"},
        {items(10001), "qr_encode_batch: array too large (max 10000)"},
        // Nesting is not a parse error: the element is simply not an object.
        {deep, NOT_ARRAY},
    };
    for (const Case &c : cases) {
        // Cut to 40 characters, as the longest row holds 10001 items and would flood a failure
        // report.
        SCOPED_TRACE(c.json.substr(0, 40));
        // Many rows expect the same message, so without this a call that failed silently would
        // pass on the text left by the row before.
        qr_set_error("stale");
        EXPECT_EQ(batch(c.json, dir.path()), -1);
        EXPECT_STREQ(qr_last_error(), c.want);
        // The directory is shared by all rows, which works only while none of them writes: one
        // stray file fails every later row too.
        EXPECT_TRUE(listing(dir.path()).empty());
    }
}

TEST_F(Batch, ItemFailures) {
    struct Case {
        // Raw JSON for one array element, pasted between two good items below, so it need not be
        // an object.
        const char *item;
        const char *want;
    } cases[] = {
        {"1", NOT_ARRAY},
        {"\"text\"", NOT_ARRAY},
        {"[{\"text\":\"a\"}]", NOT_ARRAY},
        {"null", NOT_ARRAY},
        {"{}", MISSING},
        {"{\"Text\":\"a\"}", MISSING},
        {"{\"text \":\"a\"}", MISSING},
        {"{\"filename\":\"f\"}", MISSING},
        {"{\"text\":5}", MISSING},
        {"{\"text\":null}", MISSING},
        {"{\"text\":[\"a\"]}", MISSING},
        {"{\"text\":{\"text\":\"a\"}}", MISSING},
        {"{\"text\":\"\"}", EMPTY_TEXT},
        {"{\"text\":\"\\u0000abc\"}", EMPTY_TEXT},  // the text ends at its first NUL
        {"{\"text\":\"a\",\"filename\":\".\"}", ITEM_FAILED},  // a directory, not a file
        // Control bytes other than LF would reach listings and terminals raw.
        {"{\"text\":\"a\",\"filename\":\"car\\rriage\"}", CONTROL},
        {"{\"text\":\"a\",\"filename\":\"tab\\there\"}", CONTROL},
        {"{\"text\":\"a\",\"filename\":\"\\u001b[31mred\"}", CONTROL},
        {"{\"text\":\"a\",\"filename\":\"bell\\u0007\"}", CONTROL},
        {"{\"text\":\"a\",\"filename\":\"del\\u007f\"}", CONTROL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        vqr_test::TempDir out;
        // The failing item comes second: the first file stays, the third is never looked at.
        const std::string json = std::string("[{\"text\":\"first\",\"filename\":\"one\"},") +
                                 c.item + ",{\"text\":\"third\",\"filename\":\"three\"}]";
        qr_set_error("stale");
        // The result is -1 and not 1, although one file was written: the return value does not
        // tell how far the batch got.
        EXPECT_EQ(batch(json, out.path()), -1);
        EXPECT_STREQ(qr_last_error(), c.want);
        EXPECT_EQ(listing(out.path()), std::vector<std::string>{"one.png"});
        // Scanning shows that the earlier file is complete, not just present under its name.
        EXPECT_EQ(scanned(out.file("one.png")), "first");
    }
}

// The rules behind the table: slash, colon, backslash and line feed become "_"; a name without a
// dot gets ".png" if there is room; a name longer than 255 bytes is cut at a character boundary;
// an empty or non-string value gives "qr.png". A dot anywhere counts, so "../x" becomes ".._x"
// with no ending added.
TEST_F(Batch, FileNames) {
    struct Case {
        std::string filename;  // JSON value of "filename"
        std::string want;
    } cases[] = {
        {"\"greeting\"", "greeting.png"},
        {"\"a/b:c\\\\d\"", "a_b_c_d.png"},
        {"\"../x\"", ".._x"},
        {"\"/etc/passwd\"", "_etc_passwd.png"},
        {"\"report\"", "report.png"},
        {"\"photo.jpeg\"", "photo.jpeg"},
        {"\"archive.tar.gz\"", "archive.tar.gz"},
        {"\"line\\nfeed\"", "line_feed.png"},
        {"\"" + std::string(254, 'a') + "\xc3\xa9\"", std::string(254, 'a')},  // no half character
        {"\"" + std::string(253, 'a') + "\xe2\x9c\x93\"", std::string(253, 'a')},
        {"\"" + std::string(252, 'a') + "\xe2\x9c\x93\"", std::string(252, 'a') + "\xe2\x9c\x93"},
        {"\"two words\"", "two words.png"},
        {"\"caf\\u00e9\"", "caf\xc3\xa9.png"},
        {"\"x\\u0000y\"", "x.png"},  // the name ends at its first NUL
        {"\"" + std::string(250, 'a') + "\"", std::string(250, 'a') + ".png"},
        {"\"" + std::string(251, 'a') + "\"", std::string(251, 'a')},
        {"\"" + std::string(300, 'a') + "\"", std::string(255, 'a')},
        {"\"" + std::string(254, 'a') + ".png\"", std::string(254, 'a') + "."},
        {"42", "qr.png"},
        {"\"\"", "qr.png"},
        {"null", "qr.png"},
        {"[\"f\"]", "qr.png"},
        {"{\"n\":\"f\"}", "qr.png"},
    };
    // Lengths are in bytes. 250 + 4 = 254 still gets ".png", but 251 + 4 = 255 does not. 254
    // letters and a two-byte character make 256, so the whole character goes and 254 bytes stay;
    // 252 letters and a three-byte one make exactly 255 and are kept.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want.substr(0, 40));
        vqr_test::TempDir out;
        const std::string json = "[{\"text\":\"named\",\"filename\":" + c.filename + "}]";
        ASSERT_EQ(batch(json, out.path()), 1) << qr_last_error();
        // The listing also proves that a name such as "../x" landed inside the directory and not
        // above it.
        EXPECT_EQ(listing(out.path()), std::vector<std::string>{c.want});
        EXPECT_EQ(scanned(out.file(c.want)), "named");
    }
}

TEST_F(Batch, WritesEveryItem) {
    // Other members are ignored; the first of repeated keys counts; escapes
    // are decoded before encoding.
    const std::string json = R"([
        {"text": "hello", "filename": "greeting"},
        {"id": 7, "text": "first", "text": "second", "filename": "a", "filename": "b"},
        {"filename": "esc", "text": "caf\u00e9 \"q\" \\ \n"},
        {"text": "ab\u0000cd", "filename": "nul"}
    ])";
    ASSERT_EQ(batch(json, dir.path()), 4) << qr_last_error();
    // No "b.png" here: the second "filename" of the repeated pair had no effect.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"a.png", "esc.png", "greeting.png", "nul.png"}));
    EXPECT_EQ(scanned(dir.file("greeting.png")), "hello");
    EXPECT_EQ(scanned(dir.file("a.png")), "first");
    EXPECT_EQ(scanned(dir.file("esc.png")), "caf\xc3\xa9 \"q\" \\ \n");
    EXPECT_EQ(scanned(dir.file("nul.png")), "ab");
}

TEST_F(Batch, UnnamedItemsShareOneFile) {
    const std::string json = R"([{"text":"one"},{"text":"two"},{"text":"three"}])";
    // The count is of items encoded, not of files: three items, one file, and the last one written
    // wins.
    EXPECT_EQ(batch(json, dir.path()), 3);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"qr.png"});
    EXPECT_EQ(scanned(dir.file("qr.png")), "three");
}

TEST_F(Batch, ReadsTheTextUpToItsFirstNul) {
    std::string json = "[{\"text\":\"kept\",\"filename\":\"k\"}]";
    // Appended as a single char, because a C string literal would end at the NUL and add nothing.
    json += '\0';
    json += "garbage, not JSON";
    // Text after the array is a parse error in DocumentFailures, so success here means that the
    // bytes behind the NUL were not read.
    ASSERT_EQ(qr_encode_batch(json.data(), dir.path().c_str(), 1, 2, 1), 1) << qr_last_error();
    EXPECT_EQ(scanned(dir.file("k.png")), "kept");
}

TEST_F(Batch, PassesLevelModuleSizeAndQuietZone) {
    struct Case {
        int ecc, module_size, margin;
    } cases[] = {{0, 2, 0}, {3, 2, 0}, {3, 3, 4}, {7, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ecc) + "/" + std::to_string(c.module_size) + "/" +
                     std::to_string(c.margin));
        vqr_test::TempDir out;
        ASSERT_EQ(batch(R"([{"text":"HELLO WORLD HELLO"}])", out.path(), c.ecc, c.module_size,
                        c.margin),
                  1);
        // A QR symbol has 17 + 4 * version modules on a side. The version is asked for at the same
        // level, so the expected size follows whatever the library makes of that level.
        const int n = 17 + 4 * qr_get_version("HELLO WORLD HELLO", c.ecc);
        const vqr_test::Image img = vqr_test::load_image_file(out.file("qr.png"));
        // The margin counts on both sides: version 2 with margin 4 and 3 pixels per module gives
        // (25 + 8) * 3 = 99.
        const int want = std::max(21, (n + 2 * c.margin) * c.module_size);
        EXPECT_EQ(img.width, want);
        EXPECT_EQ(img.height, want);
    }
}

// The joined path holds at most 1023 bytes; a longer one is never written
// under a cut name.
TEST_F(Batch, PathLimit) {
    // Built from several directories, since common file systems limit a single name to 255 bytes.
    // From 20 bytes the loop goes 221, 422, 623, 824 and stops, as 1025 is over 999; the last part
    // is then "/" and 175 letters.
    std::string base = dir.path();
    while (base.size() + 201 <= 999) base += "/" + std::string(200, 'd');
    base += "/" + std::string(1000 - base.size() - 1, 'e');
    // The byte sums below rest on exactly 1000, so the test stops here if the base has another
    // length.
    ASSERT_EQ(base.size(), 1000u);
    fs::create_directories(base);

    const std::string fits(18, 'n');  // 1000 + "/" + 18 + ".png" = 1023
    ASSERT_EQ(batch("[{\"text\":\"fits\",\"filename\":\"" + fits + "\"}]", base), 1)
        << qr_last_error();
    EXPECT_EQ(scanned(base + "/" + fits + ".png"), "fits");

    // Both names give 1024 bytes, one too many: 1000 + 1 + 19 + 4 for ".png", and 1000 + 1 + 23
    // for the name that has a dot already. Cut by one byte, the second would end in ".jpg" and
    // look like a proper file, which the listing would show.
    for (const std::string &name : {std::string(19, 'n'), std::string(18, 'n') + ".jpg."}) {
        SCOPED_TRACE(name);
        const std::string json = "[{\"text\":\"ok\",\"filename\":\"m\"},"
                                 "{\"text\":\"long\",\"filename\":\"" + name + "\"}]";
        // On the second pass the file is already gone; fs::remove then returns false and does not
        // throw.
        fs::remove(base + "/" + fits + ".png");
        ASSERT_EQ(batch(json, base), -1);
        EXPECT_STREQ(qr_last_error(), ITEM_FAILED);
        EXPECT_EQ(listing(base), std::vector<std::string>{"m.png"});
        fs::remove(base + "/m.png");
    }
    // The directory alone is over the limit, so even the short default name cannot fit.
    const std::string far(2000, 'z');
    EXPECT_EQ(batch(R"([{"text":"a"}])", far), -1);
    EXPECT_STREQ(qr_last_error(), ITEM_FAILED);
}

TEST_F(Batch, MissingDirectoryFailsTheItem) {
    EXPECT_EQ(batch(R"([{"text":"a"}])", dir.file("no-such-dir")), -1);
    EXPECT_STREQ(qr_last_error(), ITEM_FAILED);
    // The directory must exist beforehand: the batch does not create it.
    EXPECT_FALSE(vqr_test::file_exists(dir.file("no-such-dir")));
}

// The last count that passes; DocumentFailures has the first that does not.
TEST_F(Batch, TenThousandItemsAreAccepted) {
    // Distinct names: overwriting one file 10000 times makes the file system
    // flush on every truncation, which is slow and proves nothing more.
    EXPECT_EQ(batch(items(10000), dir.path(), 0, 1, 0), 10000) << qr_last_error();
    EXPECT_EQ(listing(dir.path()).size(), 10000u);
    // One pixel per module and no quiet zone: too small to scan, so check the size.
    const vqr_test::Image last = vqr_test::load_image_file(dir.file("f9999.png"));
    // "t9999" fits version 1, which has 21 modules on a side, here at one pixel each.
    EXPECT_EQ(last.width, 21);
    EXPECT_EQ(last.height, 21);
}
