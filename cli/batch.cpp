// batch.cpp: `vqr batch`: a JSON array or JSON Lines of items, each to a file.
// Items are read in chunks, rendered through qr_make on --jobs threads (it is
// reentrant), then written in item order, so the files are those of one
// sequential pass whatever the --jobs, and a failure leaves exactly the
// files of the items before it. JSON Lines are streamed: memory holds one
// chunk, whatever the item count.

#include "vqr.h"

#include "qrcode_fileio.h"

#include "qrcode_option_table.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace vqr {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr size_t CHUNK = 256;  // items rendered between two write phases
constexpr size_t JSONL_LINE_LIMIT = size_t(16) << 20;  // one item of JSON Lines

struct batch_opts {
    std::string input;
    std::string out_dir;
    bool jsonl = false;
    int jobs = 0;  // 0: one per core
    bool quiet = false;
    make_flags flags;
};

struct item {
    size_t index = 0;
    std::string text;
    bool binary = false;       // text is bytes ("bytes" in base64, or a text with a NUL): byte mode exactly
    std::string file;          // the name under the output directory
    std::string type;          // by the name's suffix
    std::string options;       // the qr_make options object
    std::string error;         // set when the item cannot be rendered
    std::string bytes;         // the rendered file
    bool skipped = false;      // fails verification: reported, not written
};

// The scannability report for one options object, made on the first item
// that uses it.
struct style_verdict {
    size_t first = 0;
    std::string text, options, type;
    gate_result gate;
    bool done = false;
};

// The file name rule of the library's batch: qr.png when missing or empty;
// '\n', '/', ':' and '\\' become '_'; other control bytes are refused (false);
// at most 255 bytes, never splitting a UTF-8 character; ".png" added to a
// name without a dot of at most 250 bytes.
bool batch_file_name(std::string_view given, std::string &name) {
    given = given.substr(0, given.find('\0'));  // the library reads a C string
    name.clear();
    if (given.empty()) {
        name = "qr.png";
        return true;
    }
    size_t n = std::min<size_t>(given.size(), 255);
    if (n < given.size())
        while (n > 0 && (static_cast<unsigned char>(given[n]) & 0xC0) == 0x80) n--;
    bool has_dot = false;
    for (size_t i = 0; i < n; i++) {
        char c = given[i];
        if (c == '\n' || c == '/' || c == ':' || c == '\\')
            c = '_';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
        has_dot = has_dot || c == '.';
        name += c;
    }
    if (!has_dot && name.size() <= 250) name += ".png";
    return true;
}

bool table_key(std::string_view key) {
    for (const qr_opt_def &d : QR_OPTION_TABLE)
        if (key == d.name && key != "format" && key != "payload") return true;
    return false;
}

std::vector<std::string> item_keys() {
    std::vector<std::string> keys = {"text", "bytes", "filename"};
    for (const qr_opt_def &d : QR_OPTION_TABLE)
        if (table_key(d.name)) keys.push_back(d.name);
    return keys;
}

class progress_bar {
  public:
    progress_bar() : tty_(::isatty(STDERR_FILENO) != 0) {}
    void set_total(size_t total) { total_ = total; }
    void add(size_t n) {
        done_ += n;
        const auto now = clock_type::now();
        if (tty_ && (now - last_ >= std::chrono::milliseconds(100) || (total_ && done_ >= total_))) {
            last_ = now;
            draw();
        }
    }
    void finish() {
        if (tty_ && drawn_) {
            draw();
            std::fputc('\n', stderr);
            drawn_ = false;
        }
    }
    double seconds() const { return std::chrono::duration<double>(clock_type::now() - start_).count(); }

  private:
    void draw() {
        const double t = seconds();
        const double rate = t > 0 ? done_ / t : 0;
        const size_t width = 30;
        if (total_) {
            const size_t filled = std::min(width, done_ * width / total_);
            std::string bar(filled, '#');
            bar.append(width - filled, '.');
            char eta[32] = "--";
            if (rate > 0) std::snprintf(eta, sizeof eta, "%.0fs", (total_ - std::min(done_, total_)) / rate);
            std::fprintf(stderr, "\r[%s] %zu/%zu  %.0f items/s  %s left  ", bar.c_str(), done_, total_, rate, eta);
        } else {
            std::fprintf(stderr, "\r%zu items  %.0f items/s  ", done_, rate);
        }
        std::fflush(stderr);
        drawn_ = true;
    }
    size_t total_ = 0;
    size_t done_ = 0;
    bool tty_;
    bool drawn_ = false;
    clock_type::time_point start_ = clock_type::now();
    clock_type::time_point last_{};
};

class batch_run {
  public:
    batch_run(const batch_opts &o, size_t jobs) : o_(o), jobs_(jobs), keys_(item_keys()) {}

    // Turns one parsed element into an item (or an item that carries its error).
    void add(simdjson::dom::element e) {
        item it;
        it.index = next_index_++;
        simdjson::dom::object obj;
        if (e.get_object().get(obj) != simdjson::SUCCESS) {
            it.error = "not a JSON object";
        } else {
            std::map<std::string, std::string> extra;
            make_flags flags = o_.flags;
            std::string_view text, file, b64;
            bool has_text = false, seen_text = false, seen_file = false, has_bytes = false, bad_bytes = false;
            for (auto field : obj) {
                const std::string_view key = field.key;
                // The first of duplicate keys counts, as in the library's batch.
                if (key == "text") {
                    if (!seen_text) has_text = field.value.get(text) == simdjson::SUCCESS;
                    seen_text = true;
                } else if (key == "bytes") {
                    // The payload as base64, as qr_read reports it: any bytes.
                    if (!has_bytes) bad_bytes = field.value.get(b64) != simdjson::SUCCESS;
                    has_bytes = true;
                } else if (key == "filename") {
                    if (!seen_file && field.value.get(file) != simdjson::SUCCESS) file = {};
                    seen_file = true;
                } else if (table_key(key)) {
                    flags.values.erase(std::string(key));
                    extra[std::string(key)] = simdjson::to_string(field.value);
                } else if (warned_.insert(std::string(key)).second) {
                    const std::string near = nearest_word(std::string(key), keys_);
                    std::fprintf(stderr, "vqr: warning: item %zu: unknown key '%s' ignored%s\n", it.index,
                                 printable(std::string(key)).c_str(),
                                 near.empty() ? "" : (" (did you mean '" + near + "'?)").c_str());
                }
            }
            bool ok = true;
            std::string raw;
            if (has_bytes && !bad_bytes) raw = base64_decode(b64, ok);
            if (has_text && has_bytes) {
                it.error = "give \"text\" or \"bytes\", not both";
            } else if (has_bytes && (bad_bytes || !ok)) {
                it.error = "\"bytes\" must be a base64 string";
            } else if (!has_text && !has_bytes) {
                it.error = "no string \"text\"";
            } else {
                it.text = has_bytes ? raw : std::string(text);
                // A JSON text may hold \u0000: encoded as the bytes it is, not cut at the NUL.
                it.binary = has_bytes || it.text.find('\0') != std::string::npos;
                if (!batch_file_name(file, it.file)) it.error = "file name holds a control character";
                it.type = type_of_path(it.file);
                if (it.type.empty()) it.type = "png";  // a name like "v1.2" keeps the library's PNG
                if (auto logo = extra.find("logo"); logo != extra.end()) {
                    std::string_view path;
                    simdjson::dom::parser logo_parser;
                    if (logo_parser.parse(logo->second).get(path) == simdjson::SUCCESS) {
                        try {
                            check_logo(std::string(path));
                        } catch (const std::exception &ex) {
                            it.error = ex.what();
                        }
                    }
                }
                extra["format"] = json_quote(it.type == "pdf" || it.type == "eps" ? "svg" : it.type);
                gate_options(flags, it.type, extra);
                it.options = options_json(flags, extra);
            }
        }
        chunk_.push_back(std::move(it));
        if (chunk_.size() >= CHUNK) flush();
    }

    // Renders and writes the chunk; throws at the first failing item. Items
    // that fail verification (the read-back or the report) are reported and
    // skipped instead.
    void flush() {
        if (chunk_.empty()) return;
        // The report once per options object: the style findings hold for
        // every item drawn with it; each item's own reading is its read-back.
        std::vector<style_verdict *> fresh;
        if (verdicts_.size() > 4096) verdicts_.clear();  // a stream of distinct options: memory stays flat
        for (const item &it : chunk_) {
            if (!it.error.empty() || !o_.flags.gated || it.type == "txt") continue;
            auto [at, added] = verdicts_.try_emplace(it.options);
            if (added) {
                // The report takes a C string: bytes are judged on a stand-in of
                // their length in byte mode (the same symbol size).
                at->second = {it.index, it.binary ? std::string(it.text.size(), 'b') : it.text, it.options, it.type,
                              {}, false};
                fresh.push_back(&at->second);
            }
        }
        run_parallel(fresh.size(), [&](size_t k) {
            style_verdict &v = *fresh[k];
            v.gate = style_gate(v.text, v.options, o_.flags, v.type, false);
        });
        run_parallel(chunk_.size(), [&](size_t k) {
            item &it = chunk_[k];
            if (!it.error.empty()) return;
            if (auto v = verdicts_.find(it.options); v != verdicts_.end() && !v->second.gate.refused.empty()) {
                it.skipped = true;
                it.error = refusal(v->second.gate.refused);
                return;
            }
            try {
                it.bytes = make_bytes(it.text, it.options, it.binary);
                if (it.type == "pdf" || it.type == "eps") it.bytes = svg_to_vector(it.bytes, it.type);
            } catch (const std::exception &e) {
                it.error = e.what();
                it.skipped = it.error.rfind("verify: ", 0) == 0;
            }
        });
        for (item &it : chunk_) {
            if (auto v = verdicts_.find(it.options); v != verdicts_.end() && v->second.first == it.index && !v->second.done) {
                v->second.done = true;
                for (const std::string &w : v->second.gate.warnings)
                    std::fprintf(stderr, "vqr: warning: item %zu: %s\n", it.index, w.c_str());
            }
            if (it.skipped) {
                std::fprintf(stderr, "vqr: item %zu: %s\n", it.index, it.error.c_str());
                skipped_++;
                bar_.add(1);
                continue;
            }
            if (!it.error.empty()) throw run_error("item " + std::to_string(it.index) + ": " + it.error);
            // The directory comes with the first file: an input refused at
            // once (a device, a file that is not JSON) leaves nothing behind.
            if (!dir_made_) {
                make_dirs(o_.out_dir);
                dir_made_ = true;
            }
            try {
                write_output(o_.out_dir + "/" + it.file, it.bytes.data(), it.bytes.size());
            } catch (const std::exception &e) {
                throw run_error("item " + std::to_string(it.index) + ": " + e.what());
            }
            if (count_files_) files_.insert(it.file);
            bar_.add(1);
        }
        chunk_.clear();
    }

    size_t items() const { return next_index_; }
    size_t skipped() const { return skipped_; }
    progress_bar &bar() { return bar_; }
    void count_files() { count_files_ = true; }
    size_t files() const { return files_.size(); }

  private:
    // f(0..n-1) on up to jobs_ threads.
    template <class F> void run_parallel(size_t n, F f) {
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t k; (k = next.fetch_add(1)) < n;) f(k);
        };
        const size_t threads = std::min(jobs_, n);
        std::vector<std::thread> pool;
        for (size_t t = 1; t < threads; t++) pool.emplace_back(work);
        work();
        for (auto &t : pool) t.join();
    }

    const batch_opts &o_;
    size_t jobs_;
    std::vector<std::string> keys_;
    std::vector<item> chunk_;
    size_t next_index_ = 0;
    std::set<std::string> warned_;
    progress_bar bar_;
    bool count_files_ = false;
    bool dir_made_ = false;
    std::unordered_set<std::string> files_;
    std::map<std::string, style_verdict> verdicts_;  // by options object
    size_t skipped_ = 0;
};

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void run_json_array(batch_run &run, const std::string &name, const std::string &json) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto e = parser.parse(json).get(root); e != simdjson::SUCCESS)
        throw run_error(name + ": not valid JSON (" + simdjson::error_message(e) + ")");
    simdjson::dom::array array;
    if (root.get_array().get(array) != simdjson::SUCCESS)
        throw run_error(name + ": not a JSON array of {\"text\", \"filename\"} objects (JSON Lines need --jsonl)");
    if (array.size() == 0) throw run_error(name + ": no items");
    run.bar().set_total(array.size());
    run.count_files();
    for (simdjson::dom::element e : array) run.add(e);
    run.flush();
}

// One object per line; blank lines are skipped. Lines are parsed one at a
// time, so memory holds the current chunk only.
void run_json_lines(batch_run &run, const std::string &name) {
    FILE *f = stdin;
    if (name != "-") {
        // Non-blocking open and a regular file only, as for every input: a
        // FIFO or device is refused instead of waiting or reading for ever.
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            const int e = errno;
            if (fd >= 0) ::close(fd);
            throw run_error("cannot read '" + name + "': " + std::strerror(e));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            throw run_error("cannot read '" + name + "': " +
                            (S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR)) : "not a regular file"));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        f = ::fdopen(fd, "rb");
        if (f == nullptr) {
            ::close(fd);
            throw run_error("cannot read '" + name + "': " + std::strerror(errno));
        }
    }
    std::unique_ptr<FILE, int (*)(FILE *)> closer(f == stdin ? nullptr : f, std::fclose);
    const std::string shown = name == "-" ? std::string("stdin") : name;
    simdjson::dom::parser parser;
    std::string line;
    size_t line_no = 0;
    for (;;) {
        // One item per line, each at most JSONL_LINE_LIMIT bytes: an endless
        // line (stdin from /dev/zero) ends with a message, not out of memory.
        line.clear();
        int c;
        bool at_end = true;
        while ((c = getc_unlocked(f)) != EOF) {
            at_end = false;
            if (c == '\n') break;
            if (line.size() >= JSONL_LINE_LIMIT) {
                run.flush();
                throw run_error(shown + ":" + std::to_string(line_no + 1) + ": line longer than " +
                                std::to_string(JSONL_LINE_LIMIT >> 20) + " MiB");
            }
            line += char(c);
        }
        if (at_end) break;
        line_no++;
        std::string_view s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        if (s.find_first_not_of(" \t") == std::string_view::npos) continue;
        simdjson::dom::element e;
        if (auto err = parser.parse(s.data(), s.size()).get(e); err != simdjson::SUCCESS) {
            run.flush();  // the items before it are written first, as a sequential pass would
            throw run_error(shown + ":" + std::to_string(line_no) + ": not valid JSON (" +
                            simdjson::error_message(err) + ")");
        }
        run.add(e);
    }
    if (std::ferror(f)) throw run_error("cannot read '" + name + "': " + std::strerror(errno));
    run.flush();
    if (run.items() == 0) throw run_error(shown + ": no items");
}

int run_batch(const batch_opts &o) {
    const size_t jobs =
        o.jobs > 0 ? static_cast<size_t>(o.jobs) : static_cast<size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    if (auto logo = o.flags.values.find("logo"); logo != o.flags.values.end()) check_logo(logo->second);
    const std::string type = [&] {
        const std::string t = type_of_path(o.input);
        return o.input.size() > 6 && (o.input.substr(o.input.size() - 6) == ".jsonl" ||
                                      o.input.substr(o.input.size() - 7) == ".ndjson")
                   ? std::string("jsonl")
                   : t;
    }();
    const bool jsonl = o.jsonl || type == "jsonl";
    if (o.out_dir.empty()) throw usage_error("--dir must not be empty");
    batch_run run(o, jobs);
    try {
        if (jsonl) {
            run_json_lines(run, o.input);
        } else {
            const std::string json = read_input(o.input, QR_BATCH_JSON_LIMIT);
            run_json_array(run, o.input == "-" ? "stdin" : o.input, json);
        }
    } catch (...) {
        run.bar().finish();
        throw;
    }
    run.bar().finish();
    if (!o.quiet) {
        const double t = run.bar().seconds();
        const size_t n = run.items();
        const size_t used = std::min(jobs, n);
        const std::string files = jsonl ? "" : ", " + plural(run.files(), "file", "files");
        const std::string skipped =
            run.skipped() ? " (" + std::to_string(run.skipped()) + " not written, failing verification)" : "";
        std::printf("%s%s%s written to %s in %.2f s (%.0f items/s, %s)\n", plural(n, "item", "items").c_str(),
                    skipped.c_str(), files.c_str(), o.out_dir.c_str(), t, t > 0 ? n / t : 0.0,
                    plural(used, "job", "jobs").c_str());
    }
    if (run.skipped())
        std::fprintf(stderr, "vqr: %s not written: %s verification (the others are written)\n",
                     plural(run.skipped(), "item", "items").c_str(), run.skipped() == 1 ? "it fails" : "they fail");
    return run.skipped() ? 1 : 0;
}

}  // namespace

void setup_batch(CLI::App &app, action_slot &slot) {
    auto o = std::make_shared<batch_opts>();
    CLI::App *sub = app.add_subcommand(
        "batch", "Encode a JSON array (or JSON Lines) of {\"text\", \"filename\", options...} items to files");
    sub->add_option("input", o->input, "JSON or JSON Lines file, '-' for stdin")->required();
    sub->add_option("-d,--dir", o->out_dir, "Output directory (created when missing)")->required();
    sub->add_flag("--jsonl", o->jsonl, "The input is JSON Lines: one item per line, streamed (default for .jsonl)");
    sub->add_option("-j,--jobs", o->jobs, "Threads (default: one per core)")->check(CLI::Range(1, 1024));
    sub->add_flag("-q,--quiet", o->quiet, "Print no summary");
    add_make_options(*sub, o->flags, OPT_STYLE | OPT_SYMBOL | OPT_SIZE);
    add_verify_options(*sub, o->flags);
    sub->footer("Items go to DIR/<filename> (default qr.png; '/', ':', '\\' and line feeds become '_';\n"
                ".png is added to a name without a dot). The suffix gives the type: .png, .svg, .pdf,\n"
                ".eps or .txt. \"bytes\" (base64) instead of \"text\" encodes any bytes exactly.\n"
                "An item may carry any style or symbol option by its long name\n"
                "(\"dots\": \"circle\", \"module-size\": 4); it wins over the command line. Unknown keys\n"
                "are warned about once. Files are written in item order, so items with the same name\n"
                "leave the last one, whatever the --jobs; on a failure the index of the first failing\n"
                "item is printed and the files of the items before it are there. Each code is read back\n"
                "(--no-verify: not) and its options pass the scannability report, made once per distinct\n"
                "options on the first item using them (its warnings name that item); an item that fails\n"
                "either is reported by index and not written, the others are, and vqr exits with 1.\n"
                "A progress bar is shown on stderr when it is a terminal.\n"
                "\nExamples:\n"
                "  echo '[{\"text\":\"hello\",\"filename\":\"greeting\"},{\"text\":\"hi\",\"filename\":\"hi.svg\"}]' > items.json\n"
                "  vqr batch items.json -d out --preset modern\n"
                "  vqr batch big.jsonl -d out --jobs 4 -s 6");
    sub->callback([o, &slot] { slot = [o] { return run_batch(*o); }; });
}

}  // namespace vqr
