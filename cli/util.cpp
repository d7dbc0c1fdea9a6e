// util.cpp: input, output and text helpers of vqr.
// Every I/O failure becomes a run_error naming the file and the system's reason;
// nothing here touches the library except library_failed.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include "qrcode_fileio.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vqr {

std::string read_input(const std::string &path, size_t limit) {
    // Regular files only, opened non-blocking (a FIFO or device is refused
    // at once), and never more than limit bytes, from a file or stdin.
    std::string bytes;
    qr_err err;
    const int rc = path == "-" ? qr_read_fd_limited(STDIN_FILENO, "stdin", limit, bytes, err)
                               : qr_read_file_limited(path.c_str(), limit, bytes, err);
    if (rc != 0) throw run_error(err.msg);
    return bytes;
}

void write_output(const std::string &path, const void *data, size_t len) {
    if (path != "-") {
        // A temporary in the target's directory, renamed over it: a failure
        // (a full disk) leaves the old file, and a link there is replaced.
        qr_err err;
        if (qr_write_file_atomic(path.c_str(), data, len, false, err) != QR_WRITE_OK)
            throw run_error(err.msg);
        return;
    }
    const size_t written = std::fwrite(data, 1, len, stdout);
    if (written != len || std::fflush(stdout) != 0) {
        const int err = errno;
        std::clearerr(stdout);  // reported here; main need not report it again
        throw run_error("cannot write stdout: " + std::string(std::strerror(err)));
    }
}

std::string printable(const std::string &text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        // Line feeds keep multi-line messages; any other control byte from a
        // file name or a JSON key would act on the terminal.
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

void make_dirs(const std::string &path) {
    std::string prefix;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        prefix = path.substr(0, pos);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            throw run_error("cannot create directory " + prefix + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw run_error("not a directory: " + path);
}

std::string json_quote(const std::string &s) {
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            i++;
            continue;
        }
        // A well-formed UTF-8 sequence is copied; anything else is one U+FFFD,
        // so the output is always valid JSON.
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        if (c >= 0xF5) len = 0;
        bool ok = len > 0 && i + len <= s.size();
        uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
        for (int k = 1; ok && k < len; k++) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) ok = !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                     !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\\ufffd";
            i++;
        }
    }
    out += '"';
    return out;
}

std::string html_escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string base64_decode(std::string_view in, bool &ok) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    ok = true;
    for (char c : in) {
        if (c == '=' || c == '\n' || c == '\r') continue;
        const size_t p = alphabet.find(c);
        if (p == std::string::npos) {
            ok = false;
            return {};
        }
        val = (val << 6) + int(p);
        bits += 6;
        if (bits >= 0) {
            out += char((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

}  // namespace vqr
