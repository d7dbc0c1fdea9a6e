// Every failure that the library reports, one row each: the call that
// provokes it, through the exported functions where a host can reach it and
// through the internal step otherwise, with the failure value and the exact
// message. Run under AddressSanitizer and UndefinedBehaviorSanitizer in CI,
// so every error path is also checked for leaks and bad memory use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qrcode_internal.h"
#include "qrcode_payload.h"
#include "style_shims.h"
#include "test_support.h"

namespace {

// Scratch files shared by the rows: a directory, a PNG too small to decode,
// a blank (white) PNG, a text file.
struct Scratch {
    vqr_test::TempDir dir;
    // The constructor writes only the first three of these. missing and bad_dir_path are names
    // alone, and nothing here may create them: many rows pass missing as the output path of a call
    // that has to fail before it opens the file, while PngReadMissing and SvgLogoUnreadable need
    // it to be absent. A row that really wrote there would upset those two.
    std::string small_png, blank_png, text_file, missing, bad_dir_path;
    Scratch() {
        small_png = dir.file("small.png");
        blank_png = dir.file("blank.png");
        text_file = dir.file("text.txt");
        missing = dir.file("missing.png");
        // The parent directories are not created, so opening this path for writing fails.
        // BatchItemFails uses the same path as an output directory, which makes the encode of its
        // single item fail.
        bad_dir_path = dir.file("no/such/dir/out.png");
        // Width 20 is one below the decoder's minimum of 21 while height 40 is above it, so the
        // size check has to look at each side and not just at the area or the longer side.
        write_png(small_png, 20, 40);
        // Large enough to pass the 21 x 21 check, so decoding runs its search over plain white and
        // ends with the "no QR code found" message.
        write_png(blank_png, 64, 64);
        vqr_test::write_file(text_file, "just some text, not an image\n");
    }
    // ASSERT_EQ returns from the function it stands in, so it needs one that returns void and
    // cannot be used directly in the constructor. After a failure here the file stays unwritten
    // and the constructor carries on with the next one.
    static void write_png(const std::string &path, int w, int h) {
        // Four bytes a pixel, all 255: opaque white.
        std::vector<unsigned char> px(size_t(w) * h * 4, 255);
        // The canvas only points into px, so the vector has to stay alive and unresized until the
        // PNG has been written.
        qr_canvas c{w, h, px.data()};
        unsigned char *png = nullptr;
        int len = 0;
        ASSERT_EQ(qr_png_write_mem(&c, &png, &len), 0);
        // The length is passed explicitly because PNG data holds zero bytes; a string built from
        // the pointer alone would end at the first one.
        vqr_test::write_file(path, std::string(reinterpret_cast<char *>(png), len));
        std::free(png);
    }
};

// Built on the first call, which comes from rows(), and kept until the program exits. The rows'
// lambdas hold references to it and run long after rows() has returned, so it must not become a
// local of that function.
Scratch &scratch() {
    static Scratch s;
    return s;
}

// The pointer lasts as long as the string does. For a Scratch member that is the whole run; for a
// temporary it is the end of the full expression, which still covers the call it is passed to.
const char *s_(const std::string &s) { return s.c_str(); }

// Exactly -1 counts as failure; any other nonzero code makes the row fail.
int fails(int rc) { return rc == -1; }
int fails_null(const void *p) { return p == nullptr; }
// The decode functions report failure as an empty string, so a null pointer is a wrong answer here
// and not another form of failure.
int fails_empty(const char *text) { return text != nullptr && text[0] == 0; }

// The one-digit margin holds only at level L, so both rows that use this text pass ecc 0. At a
// higher level it would be far over the limit and the boundary would go untested.
std::string long_text() { return std::string(7090, '1'); }  // one digit more than version 40 L holds

// Nonzero when no PNG came back. The defaults are ordinary values, so a row spells out only the
// argument that provokes its failure.
int png_mem(const char *text, int ecc = 1, int module = 4, int margin = 4) {
    int len = 0;
    unsigned char *png = qr_encode_to_memory(text, ecc, module, margin, &len);
    // On the expected failure this receives nullptr. If the encode succeeds after all, the buffer
    // is released and the row fails on its result without a leak report on top.
    qr_free_buffer(png);
    return png == nullptr;
}

// The logo is library-wide style state, so it is set just for this call and cleared again before
// the next row. The message is compared after this returns, so the row also relies on
// qr_reset_style leaving the last error alone.
int with_logo(const std::string &path, const std::function<int()> &call) {
    qr_set_logo(path.c_str(), 0.2f, 2);
    const int r = call();
    qr_reset_style();
    return r;
}

// Calls a payload builder with a buffer of exactly cap bytes on the heap, so that AddressSanitizer
// catches a write even one byte past the stated capacity. A cap of zero or less passes a null
// buffer instead.
int builder(int (*call)(char *, int), int cap) {
    std::vector<char> out(cap > 0 ? cap : 1);
    return call(cap > 0 ? out.data() : nullptr, cap) == -1;
}

struct Row {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores. A name starting with "Decode" also switches on the extra check in the test
    // body.
    const char *name;
    std::function<int()> call;  // nonzero when the call returned its failure value
    // The message left standing when the call returns. With nested calls that can be the inner
    // one, as in PayloadEncodeFails, where qr_encode_geo leaves the text of qr_encode_to_file, or
    // the outer one, as in BatchItemFails.
    const char *message;
};

std::vector<Row> rows() {
    const Scratch &s = scratch();
    // A local, so its row captures it by value; a reference would dangle by the time the row runs.
    // 1500 bytes still fit a symbol at level L, so encoding succeeds and only the write can fail.
    const std::string big_text = std::string(1500, 'x');
    return {
        // presets
        {"PresetNull", [] { return fails(qr_apply_preset(nullptr)); }, "qr_apply_preset: NULL preset_name"},
        {"PresetUnknown", [] { return fails(qr_apply_preset("modern ")); },
         "qr_apply_preset: unknown preset (modern/dots/elegant/neon/corporate/minimal)"},
        // module matrix
        {"MatrixNull", [] { int n; return fails(qr_encode_matrix(nullptr, 1, nullptr, &n)); },
         "qr_encode_matrix: NULL argument"},
        {"MatrixEmpty", [] { unsigned char m[QR_MATRIX_BYTES]; int n; return fails(qr_encode_matrix("", 1, m, &n)); },
         "qr_encode_matrix: empty text"},
        {"MatrixTooLong", [] { return png_mem(long_text().c_str(), 0); },
         "qr_encode: text too long to fit in any QR version (max 40)"},
        // raster pipeline
        {"FileNullPath", [] { return fails(qr_encode_to_file(nullptr, nullptr, 1, 4, 4)); },
         "qr_encode_to_file: NULL output path"},
        {"FileNullText", [&s] { return fails(qr_encode_to_file(nullptr, s_(s.missing), 1, 4, 4)); },
         "qr_encode: NULL argument"},
        {"MemoryNullText", [] { return png_mem(nullptr); }, "qr_encode: NULL argument"},
        {"MemoryEmptyText", [] { return png_mem(""); }, "qr_encode: empty text"},
        {"RunNullOut", [] { return fails(qr_encode_run("x", 1, 4, 4, nullptr, nullptr)); }, "qr_encode: NULL argument"},
        {"CanvasTooLarge", [] { return png_mem("x", 1, 100000, 4); }, "qr_encode: canvas allocation failed"},
        {"LogoUnreadable", [&s] { return with_logo(s.text_file, [] { return png_mem("x"); }); },
         "qr_png_read_file: stbi_load failed (not a valid PNG?)"},
        {"OutputCannotOpen", [&s] { return fails(qr_encode_to_file("x", s_(s.bad_dir_path), 1, 4, 4)); },
         "qr_encode_to_file: cannot open output path for writing"},
        // A PNG of more bytes than the stream buffer, so /dev/full refuses the write itself.
        {"OutputShortWrite", [big_text] { return fails(qr_encode_to_file(big_text.c_str(), "/dev/full", 0, 8, 4)); },
         "qr_encode_to_file: short write"},
        // PNG adapters
        {"PngWriteBadArgs", [] { qr_canvas c{4, 4, nullptr}; unsigned char *p; int n; return fails(qr_png_write_mem(&c, &p, &n)); },
         "qr_png_write_mem: bad args"},
        {"PngWriteFails", [] { unsigned char px[4] = {}; qr_canvas c{0, 0, px}; unsigned char *p; int n; return fails(qr_png_write_mem(&c, &p, &n)); },
         "qr_png_write_mem: stbi_write_png_to_mem failed"},
        {"PngReadBadArgs", [] { unsigned char *p; int w, h; return fails(qr_png_read_file(nullptr, &p, &w, &h)); },
         "qr_png_read_file: bad args"},
        {"PngReadMissing", [&s] { unsigned char *p; int w, h; return fails(qr_png_read_file(s_(s.missing), &p, &w, &h)); },
         "qr_png_read_file: stbi_load failed (not a valid PNG?)"},
        // render driver: a canvas too small for one pixel per module
        {"RenderModuleTooSmall", [] {
             // 21 modules with a margin of 20 on both sides make 61, one more than the 60 pixels
             // of the canvas, so the whole-number module size comes out as 0.
             qr_canvas c{};
             // Zero means "did not fail as expected", so a failed allocation shows up as a failed
             // row and nothing is drawn on a canvas without pixels.
             if (qr_canvas_init(&c, 60, 60) != 0) return 0;
             unsigned char m[QR_MATRIX_BYTES] = {};
             // Kept in a variable so that the canvas is freed whatever the render returned.
             const int r = qr_render_styled(&c, m, 21, 20);
             qr_canvas_free(&c);
             return fails(r);
         }, "qr_render: module size too small for canvas"},
        // SVG
        {"SvgNullText", [] { return fails_null(qr_encode_to_svg_string(nullptr, 1, 4, 4)); }, "qr_svg: empty text"},
        {"SvgEmptyText", [] { return fails(qr_encode_to_svg_file("", "/dev/null", 1, 4, 4)); }, "qr_svg: empty text"},
        {"SvgNullPath", [] { return fails(qr_encode_to_svg_file("x", nullptr, 1, 4, 4)); },
         "qr_encode_to_svg_file: NULL output path"},
        {"SvgTooLong", [] { return fails_null(qr_encode_to_svg_string(long_text().c_str(), 0, 4, 4)); },
         "qr_encode: text too long to fit in any QR version (max 40)"},
        {"SvgLogoUnreadable", [&s] { return with_logo(s.missing, [] { return fails_null(qr_encode_to_svg_string("x", 1, 4, 4)); }); },
         "qr_svg: failed while building SVG document"},
        {"SvgCannotOpen", [&s] { return fails(qr_encode_to_svg_file("x", s_(s.bad_dir_path), 1, 4, 4)); },
         "qr_encode_to_svg_file: cannot open output path for writing"},
        {"SvgShortWrite", [] { return fails(qr_encode_to_svg_file("short write", "/dev/full", 1, 4, 4)); },
         "qr_encode_to_svg_file: short write"},
        // payload entry points and builders
        {"WifiNullPath", [] { return fails(qr_encode_wifi("x", nullptr, nullptr, nullptr, 4)); }, "qr_encode_wifi: NULL output path"},
        {"WifiBadArgs", [&s] { return fails(qr_encode_wifi(nullptr, "p", nullptr, s_(s.missing), 4)); }, "qr_build_wifi: bad args"},
        {"WifiSmallCap", [] { return builder([](char *o, int c) { return qr_build_wifi("x", nullptr, nullptr, o, c); }, 7); },
         "qr_build_wifi: bad args"},
        {"VcardNullPath", [] { return fails(qr_encode_vcard("x", nullptr, nullptr, nullptr, 4)); }, "qr_encode_vcard: NULL output path"},
        {"VcardBadArgs", [&s] { return fails(qr_encode_vcard(nullptr, nullptr, nullptr, s_(s.missing), 4)); }, "qr_build_vcard: bad args"},
        {"VcardSmallCap", [] { return builder([](char *o, int c) { return qr_build_vcard("x", nullptr, nullptr, o, c); }, 31); },
         "qr_build_vcard: bad args"},
        {"EmailNullPath", [] { return fails(qr_encode_email("x", nullptr, nullptr, nullptr, 4)); }, "qr_encode_email: NULL output path"},
        {"EmailBadArgs", [&s] { return fails(qr_encode_email("", "s", "b", s_(s.missing), 4)); }, "qr_build_email: bad args (to required)"},
        {"EmailTooLong", [&s] { return fails(qr_encode_email("x", std::string(700, ' ').c_str(), nullptr, s_(s.missing), 4)); },
         "qr_build_email: payload too long"},
        {"SmsNullPath", [] { return fails(qr_encode_sms("1", nullptr, nullptr, 4)); }, "qr_encode_sms: NULL output path"},
        {"SmsBadArgs", [&s] { return fails(qr_encode_sms(nullptr, "t", s_(s.missing), 4)); }, "qr_build_sms: bad args (phone required)"},
        {"SmsTooLong", [&s] { return fails(qr_encode_sms("1", std::string(1020, 'a').c_str(), s_(s.missing), 4)); },
         "qr_build_sms: payload too long"},
        {"GeoNullPath", [] { return fails(qr_encode_geo(0, 0, nullptr, 4)); }, "qr_encode_geo: NULL output path"},
        {"GeoOutOfRange", [&s] { return fails(qr_encode_geo(0, -180.5, s_(s.missing), 4)); }, "qr_build_geo: lat/lon out of range"},
        {"GeoBufferTooSmall", [] { return builder([](char *o, int c) { return qr_build_geo(-90, -180, o, c); }, 20); },
         "qr_build_geo: buffer too small"},
        {"EventNullPath", [] { return fails(qr_encode_event("t", "20240601", nullptr, nullptr, nullptr, 4)); },
         "qr_encode_event: NULL output path"},
        {"EventBadArgs", [&s] { return fails(qr_encode_event("t", nullptr, nullptr, nullptr, s_(s.missing), 4)); },
         "qr_build_event: bad args (title + start required)"},
        {"EventBadStart", [&s] { return fails(qr_encode_event("t", "2024-06-01T09", "bad", nullptr, s_(s.missing), 4)); },
         "qr_build_event: bad start timestamp (need ISO 8601): '2024-06-01T09' is not YYYY-MM-DD, or "
         "YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM"},
        {"EventBadEnd", [&s] { return fails(qr_encode_event("t", "20240601", "2024--06-01", nullptr, s_(s.missing), 4)); },
         "qr_build_event: bad end timestamp (need ISO 8601): '2024--06-01' is not YYYY-MM-DD, or "
         "YYYY-MM-DDTHH:MM[:SS] with an optional Z or +HH:MM/-HH:MM"},
        {"EventTooLong", [&s] { return fails(qr_encode_event(std::string(2000, 'a').c_str(), "20240601", nullptr, nullptr, s_(s.missing), 4)); },
         "qr_build_event: payload too long"},
        {"PayloadEncodeFails", [&s] { return fails(qr_encode_geo(1, 2, s_(s.bad_dir_path), 4)); },
         "qr_encode_to_file: cannot open output path for writing"},
        // batch
        {"BatchNull", [] { return fails(qr_encode_batch(nullptr, "/tmp", 1, 4, 4)); }, "qr_encode_batch: NULL argument"},
        // "" would have joined to "/qr.png", a file at the root.
        {"BatchEmptyOutDir", [] { return fails(qr_encode_batch("[{\"text\":\"a\"}]", "", 1, 4, 4)); },
         "qr_encode_batch: empty output directory"},
        {"BatchInvalidJson", [&s] { return fails(qr_encode_batch("[{\"text\":\"a\"},]", s_(s.dir.path()), 1, 4, 4)); },
         "qr_encode_batch: invalid JSON input"},
        {"BatchNotArray", [&s] { return fails(qr_encode_batch("{}", s_(s.dir.path()), 1, 4, 4)); },
         "qr_encode_batch: JSON input must be an array of {text,filename}"},
        {"BatchEmpty", [&s] { return fails(qr_encode_batch("[]", s_(s.dir.path()), 1, 4, 4)); }, "qr_encode_batch: empty array"},
        {"BatchTooLarge", [&s] {
             std::string json = "[";
             // i runs from 0 to 10000 inclusive, which gives 10001 items, one over the limit. The
             // items have no "text", so the expected message also shows that the count is checked
             // before any item is looked at.
             for (int i = 0; i <= 10000; i++) json += i ? ",{}" : "{}";
             return fails(qr_encode_batch((json + "]").c_str(), s_(s.dir.path()), 1, 4, 4));
         }, "qr_encode_batch: array too large (max 10000)"},
        {"BatchMissingText", [&s] { return fails(qr_encode_batch("[{\"Text\":\"a\"}]", s_(s.dir.path()), 1, 4, 4)); },
         "qr_encode_batch: item missing string \"text\""},
        {"BatchEmptyText", [&s] { return fails(qr_encode_batch("[{\"text\":\"\"}]", s_(s.dir.path()), 1, 4, 4)); },
         "qr_encode_batch: item with empty text"},
        {"BatchItemFails", [&s] { return fails(qr_encode_batch("[{\"text\":\"a\"}]", s_(s.bad_dir_path), 1, 4, 4)); },
         "qr_encode_batch: encode failed for an item (see message before this)"},
        // decoding
        {"DecodeNullPath", [] { return fails_empty(qr_decode_from_file(nullptr)); }, "qr_decode_from_file: NULL path"},
        {"DecodeFileUnreadable", [&s] { return fails_empty(qr_decode_from_file(s_(s.text_file))); },
         "qr_png_read_file: stbi_load failed (not a valid PNG?)"},
        {"DecodeTooSmall", [] { return fails_empty(qr_decode_from_memory(reinterpret_cast<const unsigned char *>("1234567"), 7)); },
         "qr_decode_from_memory: data too small"},
        {"DecodeNotImage", [] { return fails_empty(qr_decode_from_memory(reinterpret_cast<const unsigned char *>("12345678"), 8)); },
         "qr_decode_from_memory: stbi_load_from failed (not a valid image?)"},
        {"DecodeImageTooSmall", [&s] { return fails_empty(qr_decode_from_file(s_(s.small_png))); },
         "qr_decode: invalid image (need RGBA, >= 21x21)"},
        {"DecodeRunTooSmall", [] { unsigned char px[4] = {}; return fails(qr_decode_run_rgba(px, 20, 40)); },
         "qr_decode: invalid image (need RGBA, >= 21x21)"},
        {"DecodeNothingFound", [&s] { return fails_empty(qr_decode_from_file(s_(s.blank_png))); },
         "qr_decode: no QR code found in image"},
    };
}

class ErrorRow : public ::testing::TestWithParam<Row> {};

}  // namespace

// Runs once per row. The error message and the decode result are library state that outlives a
// single test, so the order is fixed: reset, confirm the reset, provoke the failure, then read the
// message before anything else can replace it.
TEST_P(ErrorRow, FailsWithItsMessage) {
    const Row &row = GetParam();
    qr_init();
    // Fatal on purpose: with a message left over from an earlier row, the comparison below could
    // pass without this call having reported anything.
    ASSERT_STREQ(qr_last_error(), "");
    // Not fatal, so the message is still compared, and shown, when the return value is wrong.
    EXPECT_TRUE(row.call()) << "the call did not return its failure value";
    EXPECT_STREQ(qr_last_error(), row.message);
    // rfind with position 0 can match only at the start, so this is a prefix test. It matters most
    // for DecodeRunTooSmall, whose call returns a code and not the text: the stored result must be
    // empty there too.
    if (std::string(row.name).rfind("Decode", 0) == 0) EXPECT_STREQ(qr_decode_result(), "");
}

// GoogleTest evaluates rows() while it registers the tests, before any of them runs, so the
// scratch files are created at that point. Names come out as
// Failures/ErrorRow.FailsWithItsMessage/PresetNull, which lets a filter pick a single row.
INSTANTIATE_TEST_SUITE_P(Failures, ErrorRow, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });
