// Reads every sample image of the folders given (NAME.png/.jpg/.gif beside
// NAME.txt, the expected text) with our decoder, with zxing-cpp called
// directly with its default settings, and with ZBar, and prints per folder
// how many each read exactly, read wrongly and did not find, with the median
// time per image. For our decoder it also counts which pass read each code.
//
// Our decoder is counted twice: through the process-wide call, which returns
// the first code, and through qr_read, which returns every code in the image
// (exact when one of them is the expected text, wrong when it returns codes
// and none is).
//
// A result counts as exact when its bytes equal the .txt, or the .txt
// converted to Shift_JIS (codes holding Kanji without an ECI hand back
// Shift_JIS bytes when read without character-set conversion).
//
//   vqr_decode_samples [--list] DIR...
#include <iconv.h>
#include <zbar.h>  // before zxing-cpp, whose error macros clash with its names

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <simdjson.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "peer_speed.h"
#include "qrcode_decode_image.h"
#include "qrcode_internal.h"

namespace fs = std::filesystem;
using namespace zbar;
using vqr_bench::best_in_turns;
using vqr_bench::now_ms;
using vqr_bench::zxing_qr_only;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string convert(const std::string &utf8, const char *charset) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == (iconv_t)-1) return "";
    std::string out(utf8.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inleft = utf8.size();
    char *op = out.data();
    size_t outleft = out.size();
    const size_t rc = iconv(cd, &in, &inleft, &op, &outleft);
    iconv_close(cd);
    if (rc == size_t(-1)) return "";
    out.resize(out.size() - outleft);
    return out;
}

enum class verdict { exact, wrong, not_found };

struct tally {
    int exact = 0, wrong = 0, not_found = 0;
    std::vector<double> ms;
    void add(verdict v, double t) {
        (v == verdict::exact ? exact : v == verdict::wrong ? wrong : not_found)++;
        ms.push_back(t);
    }
    double median() {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
};

// The expected text as UTF-8 and in the two legacy character sets that
// codes without an ECI carry in these samples: Shift_JIS (Japanese) and
// GB2312 (Chinese). Raw payload bytes are compared with all three.
struct expected {
    std::string utf8, sjis, gb;
    bool matches(const std::string &got) const {
        return got == utf8 || (!sjis.empty() && got == sjis) || (!gb.empty() && got == gb);
    }
};

// A reader's answer is its first code; several versions of the same answer
// (converted text and raw bytes) count as one.
verdict judge(const std::vector<std::string> &got, const expected &want) {
    if (got.empty()) return verdict::not_found;
    for (const auto &g : got) {
        if (want.matches(g)) return verdict::exact;
    }
    return verdict::wrong;
}

std::string unbase64(std::string_view in) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
              : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) continue;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Every code qr_read returns, as its text and as its raw bytes.
std::vector<std::string> ours_every(const std::string &file) {
    std::vector<std::string> out;
    char *json = nullptr;
    if (qr_read(reinterpret_cast<const unsigned char *>(file.data()), int(file.size()), nullptr, &json,
                nullptr, 0) <= 0) {
        qr_free_buffer(json);
        return out;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (!parser.parse(json, std::strlen(json)).get(doc)) {
        for (simdjson::dom::element code : doc.get_array()) {
            std::string_view text, bytes;
            if (!code["text"].get(text)) out.emplace_back(text);
            if (!code["bytes"].get(bytes)) out.push_back(unbase64(bytes));
        }
    }
    qr_free_buffer(json);
    return out;
}


std::vector<std::string> zxing_direct(const unsigned char *rgba, int w, int h) {
    std::vector<std::string> out;
    try {
        // The default settings (every format, try-harder, rotate, downscale),
        // on the library's own RGBA input.
        ZXing::ImageView view(rgba, w, h, ZXing::ImageFormat::RGBX);
        for (const auto &r : ZXing::ReadBarcodes(view)) {
            if (!r.isValid() || r.format() != ZXing::BarcodeFormat::QRCode) continue;
            out.push_back(r.text());
            out.emplace_back(r.bytes().begin(), r.bytes().end());
            break;
        }
    } catch (...) {
    }
    return out;
}


std::vector<std::string> zbar_read(const unsigned char *rgba, int w, int h, int binary) {
    std::vector<std::string> out;
    std::vector<unsigned char> grey(size_t(w) * h);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(rgba_gray_white(rgba + i * 4));
    // binary 0: its default text mode; 1: the payload bytes unconverted.
    {
        zbar_image_scanner_t *sc = zbar_image_scanner_create();
        zbar_image_scanner_set_config(sc, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
        zbar_image_scanner_set_config(sc, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
        zbar_image_scanner_set_config(sc, ZBAR_QRCODE, ZBAR_CFG_BINARY, binary);
        zbar_image_t *img = zbar_image_create();
        zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
        zbar_image_set_size(img, unsigned(w), unsigned(h));
        zbar_image_set_data(img, grey.data(), grey.size(), nullptr);
        if (zbar_scan_image(sc, img) > 0) {
            const zbar_symbol_t *s = zbar_image_first_symbol(img);
            out.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
        }
        zbar_image_destroy(img);
        zbar_image_scanner_destroy(sc);
    }
    return out;
}

// Our decoder and zxing-cpp on the same RGBA pixels, the best of nine runs
// each in turns (bench/peer_speed.h).
struct speed {
    std::string name;
    double ours_ms, zxing_ms;
    int pass;       // QR_PASS_NONE when the first-code call did not read it exactly
    bool read_all;  // qr_read returned the expected text among its codes
};

constexpr int SPEED_ROUNDS = 9;

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char *PASS_NAMES[QR_PASS_COUNT] = {"none",           "normal",       "fallback",
                                         "inverted",       "fallback-inv", "area",
                                         "area-inv",       "fixed",        "half",
                                         "double",         "perspective",  "perspective-inv",
                                         "upscale",      "micro",        "denoised",
                                         "sharpened",    "micro-located"};

}  // namespace

const char *const READER_NAMES[5] = {"ours", "zxing-cpp direct", "zbar", "zbar binary", "ours, qr_read"};

int main(int argc, char **argv) {
    bool list = false;
    std::vector<fs::path> dirs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) list = true;
        else dirs.emplace_back(argv[i]);
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: %s [--list] DIR...\n", argv[0]);
        return 2;
    }
    tally all[5];
    int passes[QR_PASS_COUNT] = {};
    std::vector<speed> speeds;
    for (const fs::path &dir : dirs) {
        std::vector<fs::path> images;
        for (const auto &e : fs::directory_iterator(dir)) {
            const std::string ext = e.path().extension().string();
            if ((ext == ".png" || ext == ".jpg" || ext == ".gif") &&
                fs::exists(fs::path(e.path()).replace_extension(".txt")))
                images.push_back(e.path());
        }
        std::sort(images.begin(), images.end());
        tally t[5];
        for (const fs::path &img : images) {
            const std::string bytes = slurp(img);
            expected want;
            want.utf8 = slurp(fs::path(img).replace_extension(".txt"));
            want.sjis = convert(want.utf8, "SHIFT_JIS");
            want.gb = convert(want.utf8, "GB2312");

            double t0 = now_ms();
            const char *res = qr_decode_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                                                    int(bytes.size()));
            double t1 = now_ms();
            const std::string ours = res;
            const verdict vo = judge(ours.empty() ? std::vector<std::string>{} : std::vector<std::string>{ours}, want);
            t[0].add(vo, t1 - t0);
            if (vo == verdict::exact) passes[qr_decode_last_pass()]++;
            t0 = now_ms();
            const verdict va = judge(ours_every(bytes), want);
            t[4].add(va, now_ms() - t0);

            int w = 0, h = 0, ch = 0;
            unsigned char *px = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                                                      int(bytes.size()), &w, &h, &ch, 4);
            verdict vz = verdict::not_found, vb = verdict::not_found, vbb = verdict::not_found;
            if (px) {
                t0 = now_ms();
                const auto z = zxing_direct(px, w, h);
                t1 = now_ms();
                vz = judge(z, want);
                t[1].add(vz, t1 - t0);
                t0 = now_ms();
                const auto b = zbar_read(px, w, h, 0);
                t1 = now_ms();
                vb = judge(b, want);
                t[2].add(vb, t1 - t0);
                t0 = now_ms();
                const auto bb = zbar_read(px, w, h, 1);
                t1 = now_ms();
                vbb = judge(bb, want);
                t[3].add(vbb, t1 - t0);
                speed sp{img.filename().string(), 0, 0, vo == verdict::exact ? qr_decode_last_pass() : QR_PASS_NONE,
                         va == verdict::exact};
                best_in_turns(SPEED_ROUNDS, [&] { qr_decode_run_rgba(px, w, h); }, [&] { zxing_qr_only(px, w, h); },
                              &sp.ours_ms, &sp.zxing_ms);
                speeds.push_back(sp);
                stbi_image_free(px);
            } else {
                t[1].add(verdict::not_found, 0);
                t[2].add(verdict::not_found, 0);
                t[3].add(verdict::not_found, 0);
            }
            if (list) {
                auto c = [](verdict v) { return v == verdict::exact ? "ok" : v == verdict::wrong ? "WRONG" : "-"; };
                std::printf("  %-28s ours %-5s (%s, %.1f ms)  qr_read %-5s  zxing %-5s  zbar %-5s  zbar-bin %-5s\n",
                            img.filename().c_str(), c(vo),
                            vo == verdict::exact ? PASS_NAMES[qr_decode_last_pass()] : "", t[0].ms.back(),
                            c(va), c(vz), c(vb), c(vbb));
            }
        }
        std::printf("%s: %zu images\n", dir.filename().c_str(), images.size());
        for (int k = 0; k < 5; ++k) {
            std::printf("  %-17s read %3d  wrong %2d  not found %3d  median %7.2f ms\n", READER_NAMES[k],
                        t[k].exact, t[k].wrong, t[k].not_found, t[k].median());
            all[k].exact += t[k].exact;
            all[k].wrong += t[k].wrong;
            all[k].not_found += t[k].not_found;
            all[k].ms.insert(all[k].ms.end(), t[k].ms.begin(), t[k].ms.end());
        }
    }
    std::printf("total:\n");
    for (int k = 0; k < 5; ++k) {
        std::printf("  %-17s read %3d/%d  wrong %2d  not found %3d  median %7.2f ms\n", READER_NAMES[k],
                    all[k].exact, int(all[k].ms.size()), all[k].wrong, all[k].not_found,
                    all[k].median());
    }
    std::printf("ours, read by pass:");
    for (int p = 1; p < QR_PASS_COUNT; ++p) std::printf(" %s %d", PASS_NAMES[p], passes[p]);
    std::printf("\n");
    // Time ratios, ours / zxing-cpp: over every image, over the images our
    // first pass reads, for the slowest image neither of our calls reads
    // (none when qr_read reads them all), and for the slowest image of all.
    std::vector<double> every, first;
    const speed *slowest = nullptr, *slowest_any = nullptr;
    for (const speed &sp : speeds) {
        const double r = sp.ours_ms / std::max(sp.zxing_ms, 1e-3);
        every.push_back(r);
        if (sp.pass == QR_PASS_NORMAL) first.push_back(r);
        if (sp.pass == QR_PASS_NONE && !sp.read_all && (!slowest || sp.ours_ms > slowest->ours_ms)) slowest = &sp;
        if (!slowest_any || sp.ours_ms > slowest_any->ours_ms) slowest_any = &sp;
    }
    const auto ratio = [](const speed *sp) { return sp->ours_ms / std::max(sp->zxing_ms, 1e-3); };
    std::printf("speed ours / zxing-cpp QR-only, same pixels (best of %d in turns): median %.2fx over %zu images, "
                "median %.2fx over the %zu read by the first pass",
                SPEED_ROUNDS, median_of(every), every.size(), median_of(first), first.size());
    if (slowest)
        std::printf(", slowest unreadable %s %.1f ms / %.1f ms = %.2fx", slowest->name.c_str(), slowest->ours_ms,
                    slowest->zxing_ms, ratio(slowest));
    else
        std::printf(", none unreadable");
    if (slowest_any)
        std::printf(", slowest of all %s %.1f ms / %.1f ms = %.2fx", slowest_any->name.c_str(), slowest_any->ours_ms,
                    slowest_any->zxing_ms, ratio(slowest_any));
    std::printf("\n");
    if (list) {
        for (const speed &sp : speeds)
            std::printf("  %-28s ours %7.2f ms  zxing %7.2f ms  %.2fx\n", sp.name.c_str(), sp.ours_ms,
                        sp.zxing_ms, sp.ours_ms / std::max(sp.zxing_ms, 1e-3));
    }
    // The process-wide call may return the outer code of a nested pair (its
    // first code); qr_read must return the right one among its codes.
    return all[4].wrong ? 1 : 0;
}
