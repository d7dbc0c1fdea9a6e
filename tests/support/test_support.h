// Helpers shared by the test programs. ZBar is the independent decoder: a
// code "scans" when ZBar reads it, not only when our own decoder does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqr_test {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width * height * 4

    const unsigned char *px(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// "HELLO" at level L: the version-1 symbol of the fixed cases, rows from the
// top, '#' dark.
extern const char *const HELLO_L[21];

// Decodes PNG (or any stb-readable) bytes / a file into RGBA8. Empty on failure.
Image load_image(const unsigned char *data, size_t len);
Image load_image_file(const std::string &path);

// ZBar over an RGBA image (composited over white, then grey). Returns every
// QR payload found, as raw bytes (binary mode: no character-set conversion).
std::vector<std::string> zbar_decode(const Image &img);
std::vector<std::string> zbar_decode_png(const unsigned char *data, size_t len);
std::vector<std::string> zbar_decode_file(const std::string &path);
// Convenience: true when ZBar finds exactly one code whose payload equals text.
bool zbar_reads(const Image &img, const std::string &text);

// A fresh, empty directory under the system temp dir, removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// PNG bytes of an RGBA image through the library's own writer ("" on failure).
std::string png_of(const Image &img);

// The bytes of standard base64 text (as qr_read's "bytes" and data: URIs
// carry them); stops at '=' or the first character outside the alphabet.
std::string unbase64(std::string_view text);

// Runs a shell command, returns its exit status and (optionally) its stdout.
int run_command(const std::string &cmd, std::string *out = nullptr);

}  // namespace vqr_test
