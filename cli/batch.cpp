// batch.cpp: `vqr batch`, a JSON array of items to PNG files with worker processes.
// The library is single-threaded with process-wide state, so parallel work is
// done by forked workers, each calling qr_encode_batch on chunks of its slice.
// Items that map to the same file go to one worker in array order, so the files
// are those of one sequential qr_encode_batch call, whatever the --jobs.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace vqr {
namespace {

using clock_type = std::chrono::steady_clock;

struct batch_item {
    std::string json;    // the element, re-serialised, for the slices handed to the library
    std::string text;    // its "text", when it has one
    std::string file;    // the file name the library will give it
    bool doomed = false; // the library is certain to refuse it
};

// The library's file name for an item's "filename": qr.png when missing or
// empty; '\n', '/', ':' and '\\' become '_'; at most 255 bytes; ".png" added to a
// name without a dot of at most 250 bytes. Used only to keep same-file items
// together, so a name this maps too coarsely only costs balance, never order.
std::string batch_file_name(const char *given) {
    if (given == nullptr || *given == 0) return "qr.png";
    std::string name;
    bool has_dot = false;
    for (size_t n = 0; n < 255 && given[n] != 0; n++) {
        char c = given[n];
        if (c == '\n' || c == '/' || c == ':' || c == '\\') c = '_';
        has_dot = has_dot || c == '.';
        name += c;
    }
    if (!has_dot && name.size() <= 250) name += ".png";
    return name;
}

// Longest text that byte mode (the roomiest fallback) holds in version 40, per
// level L M Q H. Texts up to this always fit, so only longer ones pay for
// a version query.
constexpr size_t BYTE_CAPACITY_V40[4] = {2953, 2331, 1663, 1273};

struct batch_params {
    std::string dir;
    int ecc = 1;
    int module_size = 10;
    int margin = 4;
};

// Why a single item failed, beyond the batch's own message, which for encode
// failures only says "see message before this": the same text encoded in
// memory either fails with the real reason, or the file could not be written.
std::string failure_message(const batch_item &item, const batch_params &p) {
    std::string msg = qr_last_error();
    if (msg.empty()) msg = "the library reported a failure without a message";
    if (msg.find("encode failed") == std::string::npos || item.text.empty()) return msg;
    int len = 0;
    unsigned char *png = qr_encode_to_memory(item.text.c_str(), p.ecc, p.module_size, p.margin, &len);
    if (png == nullptr) return msg + " (" + qr_last_error() + ")";
    qr_free_buffer(png);
    return msg + " (cannot write " + p.dir + "/" + item.file + ")";
}

// ------------------------------------------------------------------ progress
class progress_bar {
  public:
    explicit progress_bar(size_t total) : total_(total), tty_(::isatty(STDERR_FILENO) != 0) {}
    void add(size_t n) {
        done_ += n;
        const auto now = clock_type::now();
        if (tty_ && (now - last_ >= std::chrono::milliseconds(100) || done_ >= total_)) {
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
    size_t done() const { return done_; }

  private:
    void draw() {
        const double t = seconds();
        const double rate = t > 0 ? done_ / t : 0;
        const size_t width = 30;
        const size_t filled = total_ ? std::min(width, done_ * width / total_) : width;
        std::string bar(filled, '#');
        bar.append(width - filled, '.');
        char eta[32] = "--";
        if (rate > 0) std::snprintf(eta, sizeof eta, "%.0fs", (total_ - std::min(done_, total_)) / rate);
        std::fprintf(stderr, "\r[%s] %zu/%zu  %.0f items/s  %s left  ", bar.c_str(), done_, total_, rate, eta);
        std::fflush(stderr);
        drawn_ = true;
    }
    size_t total_;
    size_t done_ = 0;
    bool tty_;
    bool drawn_ = false;
    clock_type::time_point start_ = clock_type::now();
    clock_type::time_point last_{};
};

// ------------------------------------------------------------------ worker
// What a worker reports: items done, and its first failure.
struct sink {
    virtual ~sink() = default;
    virtual void done(size_t n) = 0;
    virtual void failed(size_t index, const std::string &msg) = 0;
};

// Lowers the shared "first failing index" to index; workers skip items past it.
void lower_first_failure(std::atomic_ref<long long> first, long long index) {
    long long cur = first.load();
    while (index < cur && !first.compare_exchange_weak(cur, index)) {
    }
}

std::string slice_json(const std::vector<batch_item> &items, const std::vector<size_t> &idx, size_t from,
                       size_t to) {
    std::string js = "[";
    for (size_t k = from; k < to; k++) {
        if (k > from) js += ',';
        js += items[idx[k]].json;
    }
    js += ']';
    return js;
}

// Encodes items[idx[...]] (ascending indices) in chunks through qr_encode_batch.
// A failing chunk is replayed item by item to find the failing item; items
// before it are written again with the same bytes. Returns false on a failure.
bool run_worker(const std::vector<batch_item> &items, const std::vector<size_t> &idx, const batch_params &p,
                std::atomic_ref<long long> first_failure, sink &out) {
    const size_t chunk = std::clamp<size_t>(idx.size() / 50, 1, 32);
    size_t pos = 0;
    while (pos < idx.size()) {
        const long long limit = first_failure.load();
        size_t end = std::min(pos + chunk, idx.size());
        while (end > pos && static_cast<long long>(idx[end - 1]) > limit) end--;
        if (end == pos) return true;  // an earlier item failed elsewhere: the rest would not be written
        const std::string js = slice_json(items, idx, pos, end);
        if (qr_encode_batch(js.c_str(), p.dir.c_str(), p.ecc, p.module_size, p.margin) < 0) {
            const std::string chunk_msg = qr_last_error();
            for (size_t k = pos; k < end; k++) {
                const std::string one = "[" + items[idx[k]].json + "]";
                if (qr_encode_batch(one.c_str(), p.dir.c_str(), p.ecc, p.module_size, p.margin) < 0) {
                    lower_first_failure(first_failure, static_cast<long long>(idx[k]));
                    out.failed(idx[k], failure_message(items[idx[k]], p));
                    return false;
                }
            }
            // Every item passed alone: report the chunk's first item with its message.
            lower_first_failure(first_failure, static_cast<long long>(idx[pos]));
            out.failed(idx[pos], chunk_msg);
            return false;
        }
        out.done(end - pos);
        pos = end;
    }
    return true;
}

// ------------------------------------------------------------------ processes
struct record {
    int32_t kind;  // 0 progress, 1 failure
    uint32_t count;
    uint64_t index;
    char msg[1024];
};
static_assert(sizeof(record) <= PIPE_BUF, "records must be written atomically");

bool write_all(int fd, const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

struct pipe_sink : sink {
    int fd;
    explicit pipe_sink(int f) : fd(f) {}
    void done(size_t n) override {
        record r{};
        r.kind = 0;
        r.count = static_cast<uint32_t>(n);
        write_all(fd, &r, sizeof r);
    }
    void failed(size_t index, const std::string &msg) override {
        record r{};
        r.kind = 1;
        r.index = index;
        std::snprintf(r.msg, sizeof r.msg, "%s", msg.c_str());
        write_all(fd, &r, sizeof r);
    }
};

struct failure {
    bool any = false;
    size_t index = 0;
    std::string msg;
    void note(size_t i, const std::string &m) {
        if (!any || i < index) {
            any = true;
            index = i;
            msg = m;
        }
    }
};

struct local_sink : sink {
    progress_bar &bar;
    failure &fail;
    local_sink(progress_bar &b, failure &f) : bar(b), fail(f) {}
    void done(size_t n) override { bar.add(n); }
    void failed(size_t index, const std::string &msg) override { fail.note(index, msg); }
};

// Shared memory for the first failing index, seen by every worker.
struct shared_index {
    long long *value;
    shared_index() {
        void *m = ::mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw run_error(std::string("mmap: ") + std::strerror(errno));
        value = static_cast<long long *>(m);
        *value = LLONG_MAX;
    }
    ~shared_index() { ::munmap(value, sizeof(long long)); }
    shared_index(const shared_index &) = delete;
    shared_index &operator=(const shared_index &) = delete;
};

// Splits items [from, to) into at most jobs slices, each holding whole groups
// of same-file items, contiguous where the names allow, indices ascending.
std::vector<std::vector<size_t>> make_slices(const std::vector<batch_item> &items, size_t from, size_t to,
                                             size_t jobs) {
    std::unordered_map<std::string, size_t> group_of;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = from; i < to; i++) {
        auto [it, fresh] = group_of.emplace(items[i].file, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    jobs = std::max<size_t>(1, std::min(jobs, groups.size()));
    const size_t target = (to - from + jobs - 1) / jobs;
    std::vector<std::vector<size_t>> slices(1);
    for (const auto &g : groups) {
        if (slices.back().size() >= target && slices.size() < jobs) slices.emplace_back();
        slices.back().insert(slices.back().end(), g.begin(), g.end());
    }
    for (auto &s : slices) std::sort(s.begin(), s.end());
    return slices;
}

// Encodes items [from, to), none of them known to fail, with up to jobs workers.
void run_range(const std::vector<batch_item> &items, size_t from, size_t to, const batch_params &p, size_t jobs,
               progress_bar &bar, failure &fail) {
    const auto slices = make_slices(items, from, to, jobs);
    shared_index first;
    if (slices.size() == 1) {
        local_sink out(bar, fail);
        run_worker(items, slices[0], p, std::atomic_ref<long long>(*first.value), out);
        return;
    }

    struct child {
        pid_t pid = -1;
        int fd = -1;
        std::string buf;
    };
    std::vector<child> kids(slices.size());
    std::fflush(stdout);
    std::fflush(stderr);
    for (size_t w = 0; w < slices.size(); w++) {
        int fds[2];
        if (::pipe(fds) != 0) throw run_error(std::string("pipe: ") + std::strerror(errno));
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw run_error(std::string("fork: ") + std::strerror(errno));
        }
        if (pid == 0) {
            ::close(fds[0]);
            for (size_t k = 0; k < w; k++) ::close(kids[k].fd);
            int code = 0;
            try {
                pipe_sink out(fds[1]);
                code = run_worker(items, slices[w], p, std::atomic_ref<long long>(*first.value), out) ? 0 : 1;
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        ::close(fds[1]);
        kids[w].pid = pid;
        kids[w].fd = fds[0];
    }

    size_t open = kids.size();
    while (open > 0) {
        std::vector<pollfd> pfds;
        std::vector<size_t> who;
        for (size_t w = 0; w < kids.size(); w++) {
            if (kids[w].fd < 0) continue;
            pfds.push_back({kids[w].fd, POLLIN, 0});
            who.push_back(w);
        }
        if (::poll(pfds.data(), pfds.size(), 200) < 0 && errno != EINTR)
            throw run_error(std::string("poll: ") + std::strerror(errno));
        for (size_t k = 0; k < pfds.size(); k++) {
            if (pfds[k].revents == 0) continue;
            child &c = kids[who[k]];
            char tmp[sizeof(record) * 8];
            const ssize_t n = ::read(c.fd, tmp, sizeof tmp);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                open--;
                continue;
            }
            c.buf.append(tmp, static_cast<size_t>(n));
            while (c.buf.size() >= sizeof(record)) {
                record r;
                std::memcpy(&r, c.buf.data(), sizeof r);
                c.buf.erase(0, sizeof r);
                if (r.kind == 0) {
                    bar.add(r.count);
                } else {
                    r.msg[sizeof r.msg - 1] = 0;
                    fail.note(r.index, r.msg);
                }
            }
        }
    }
    std::string died;
    for (const child &c : kids) {
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        const bool clean = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
        if (!clean && died.empty())
            died = WIFSIGNALED(status) ? "a batch worker was killed by signal " + std::to_string(WTERMSIG(status))
                                       : "a batch worker failed unexpectedly";
    }
    if (!died.empty() && !fail.any) throw run_error(died);
}

}  // namespace

int run_batch(const batch_opts &o) {
    batch_params p;
    p.dir = o.out_dir;
    p.ecc = parse_ecc(o.ecc);
    p.module_size = o.module_size;
    p.margin = o.margin;
    size_t jobs = o.jobs > 0 ? static_cast<size_t>(o.jobs) : static_cast<size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));

    std::string json = read_input(o.input);
    // The library reads its input as a C string; read it the same way.
    json.resize(std::strlen(json.c_str()));
    make_dirs(o.out_dir);
    apply_style(o.style);

    simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::dom::array array;
    const bool ours = parser.parse(json).get(root) == simdjson::SUCCESS &&
                      root.get_array().get(array) == simdjson::SUCCESS && array.size() > 0 && array.size() <= 10000;
    if (!ours) {
        // Not an array of items we can split: the library gives its own verdict.
        const int n = qr_encode_batch(json.c_str(), p.dir.c_str(), p.ecc, p.module_size, p.margin);
        if (n < 0) library_failed();
        if (!o.quiet) std::printf("%d items written to %s\n", n, p.dir.c_str());
        return 0;
    }

    const int level = style_has_logo(o.style) ? 3 : p.ecc;
    std::vector<batch_item> items;
    items.reserve(array.size());
    for (simdjson::dom::element e : array) {
        batch_item it;
        it.json = simdjson::to_string(e);
        simdjson::dom::object obj;
        const char *text = nullptr;
        const char *given = nullptr;
        if (e.get_object().get(obj) != simdjson::SUCCESS || obj.at_key("text").get_c_str().get(text) != simdjson::SUCCESS) {
            it.doomed = true;
        } else {
            it.text = text;
            if (obj.at_key("filename").get_c_str().get(given) != simdjson::SUCCESS) given = nullptr;
            it.doomed = it.text.empty() ||
                        (it.text.size() > BYTE_CAPACITY_V40[level] && qr_get_version(text, level) == 0);
        }
        it.file = batch_file_name(given);
        if (p.dir.size() + 1 + it.file.size() > 1023) it.doomed = true;
        items.push_back(std::move(it));
    }

    // Items known to fail split the work: everything before one runs in
    // parallel, then the library refuses that item itself, with its message,
    // exactly where one sequential call would have stopped.
    progress_bar bar(items.size());
    failure fail;
    size_t start = 0;
    while (start < items.size() && !fail.any) {
        size_t stop = start;
        while (stop < items.size() && !items[stop].doomed) stop++;
        if (stop > start) run_range(items, start, stop, p, jobs, bar, fail);
        if (fail.any || stop == items.size()) break;
        const std::string one = "[" + items[stop].json + "]";
        if (qr_encode_batch(one.c_str(), p.dir.c_str(), p.ecc, p.module_size, p.margin) < 0)
            fail.note(stop, failure_message(items[stop], p));
        else
            bar.add(1);
        start = stop + 1;
    }
    bar.finish();
    if (fail.any) throw run_error("item " + std::to_string(fail.index) + ": " + fail.msg);

    if (!o.quiet) {
        std::unordered_map<std::string, int> files;
        for (const auto &it : items) files[it.file]++;
        const double t = bar.seconds();
        std::printf("%zu items, %zu files written to %s in %.2f s (%.0f items/s, %zu jobs)\n", items.size(),
                    files.size(), p.dir.c_str(), t, t > 0 ? items.size() / t : 0.0, std::min(jobs, files.size()));
    }
    return 0;
}

}  // namespace vqr
