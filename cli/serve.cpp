// serve.cpp: `vqr serve`, an HTTP service over qr_make / qr_read / qr_check
// for hosts in any language, and the designer page at "/".
// Safety for a service: no request names a server file (a logo comes only as
// a data: URI, written to a private temporary file for the call), bodies and
// texts are bounded, the queue is bounded (503 past it), nothing runs a shell,
// and it binds to 127.0.0.1 unless told otherwise.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <httplib.h>
#include <simdjson.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "serve_page.h"

namespace vqr {
namespace {

struct serve_opts {
    std::string host = "127.0.0.1";
    int port = 8080;
    int threads = 0;        // compute parallelism; 0: one per core
    int connections = 512;  // open connections served at once
    int queue = 256;        // requests waiting for a compute thread
    size_t max_body = 8u << 20;
    int max_text = 7089;  // the most any QR symbol holds
};

struct http_error {
    int status;
    std::string message;
};

// Connections and compute are bounded apart. A kept-alive connection holds
// one pool thread for its life (cpp-httplib serves a connection on the thread
// that accepted it), so the pool is sized for connections, not cores: those
// threads mostly wait on their sockets. The CPU work of a request runs in a
// compute_pool of --threads threads.
thread_local bool t_overflow = false;

// Threads are started as connections need them, up to `limit`; a connection
// past the limit goes to one overflow thread that answers 503 at once.
class connection_pool : public httplib::TaskQueue {
  public:
    explicit connection_pool(size_t limit) : limit_(limit) {
        overflow_thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "vqr-overflow");
            work_overflow();
        });
    }
    void enqueue(std::function<void()> fn) override {
        bool to_overflow = false;
        {
            std::lock_guard lk(m_);
            to_overflow = busy_ + pending_.size() >= limit_ || !thread_for_one_more();
            (to_overflow ? overflow_ : pending_).push_back(std::move(fn));
        }
        (to_overflow ? overflow_cv_ : cv_).notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        overflow_cv_.notify_all();
        for (auto &t : threads_) t.join();
        overflow_thread_.join();
    }
    // Connections being served, and the threads started for them so far.
    std::pair<size_t, size_t> counts() {
        std::lock_guard lk(m_);
        return {busy_ + pending_.size(), threads_.size()};
    }

  private:
    // Called with one more connection about to be pending: makes sure an
    // idle thread will take it. busy_ + idle_ threads exist and
    // busy_ + pending_ stays within limit_, so a new one does too.
    bool thread_for_one_more() {
        if (pending_.size() < idle_) return true;
        try {
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "vqr-connection");
                work();
            });
        } catch (const std::system_error &) {
            return false;  // out of threads: answered by the overflow thread
        }
        idle_++;
        return true;
    }
    void work() {  // starts counted as idle
        std::unique_lock lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !pending_.empty(); });
            if (pending_.empty()) return;
            std::function<void()> fn = std::move(pending_.front());
            pending_.pop_front();
            idle_--;
            busy_++;
            lk.unlock();
            fn();
            lk.lock();
            busy_--;
            idle_++;
        }
    }
    void work_overflow() {
        t_overflow = true;
        std::unique_lock lk(m_);
        for (;;) {
            overflow_cv_.wait(lk, [&] { return stop_ || !overflow_.empty(); });
            if (overflow_.empty()) return;
            std::function<void()> fn = std::move(overflow_.front());
            overflow_.pop_front();
            lk.unlock();
            fn();
            lk.lock();
        }
    }
    const size_t limit_;
    std::mutex m_;
    std::condition_variable cv_, overflow_cv_;
    std::deque<std::function<void()>> pending_, overflow_;
    size_t busy_ = 0, idle_ = 0;
    std::vector<std::thread> threads_;
    std::thread overflow_thread_;
    bool stop_ = false;
};

// The CPU work of requests runs on --threads compute threads, first come
// first served, with at most `max_waiting` requests waiting (503 past it).
// Running it on the connection threads instead, under a semaphore, works too,
// but then every connection thread's malloc arena keeps a rendered canvas:
// 200 connections cost about 120 MB more.
class compute_pool {
  public:
    compute_pool(int threads, size_t max_waiting) : max_waiting_(max_waiting) {
        for (int i = 0; i < threads; i++)
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "vqr-compute");
                work();
            });
    }
    ~compute_pool() {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_) t.join();
    }
    compute_pool(const compute_pool &) = delete;
    compute_pool &operator=(const compute_pool &) = delete;

    // Runs fn on a compute thread and waits for it; its exception, if any,
    // is thrown here.
    void run(const std::function<void()> &fn) {
        job j(fn);
        {
            std::lock_guard lk(m_);
            if (waiting_.size() >= max_waiting_) throw http_error{503, "busy: the request queue is full, try again"};
            waiting_.push_back(&j);
        }
        cv_.notify_one();
        {
            std::unique_lock jl(j.m);
            j.cv.wait(jl, [&] { return j.done; });
        }
        if (j.failure) std::rethrow_exception(j.failure);
    }
    std::pair<size_t, size_t> counts() {
        std::lock_guard lk(m_);
        return {running_.load(), waiting_.size()};
    }

  private:
    // The queue's lock is held only to push and pop: a thread preempted
    // while holding it (this machine is often busy with other work) stalls
    // every compute thread, so the hand-back of a result goes through each
    // job's own lock instead.
    struct job {
        explicit job(const std::function<void()> &f) : fn(f) {}
        const std::function<void()> &fn;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr failure;
    };
    void work() {
        for (;;) {
            job *j = nullptr;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return stop_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                j = waiting_.front();
                waiting_.pop_front();
            }
            running_++;
            try {
                j->fn();
            } catch (...) {
                j->failure = std::current_exception();
            }
            running_--;
            // Notified under the job's lock: the job lives on the waiting
            // connection thread's stack, which returns once it has the lock.
            std::lock_guard jl(j->m);
            j->done = true;
            j->cv.notify_one();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<job *> waiting_;
    std::atomic<size_t> running_ = 0;
    const size_t max_waiting_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// cpp-httplib listens with a backlog of 5, so a burst of new connections
// overflows the accept queue and waits for SYN retries (a second or more);
// listen() again on the bound socket raises it.
class service_server : public httplib::Server {
  public:
    bool widen_backlog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }
};

// ------------------------------------------------------------------ metrics
constexpr std::array<double, 10> BUCKETS = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.025, 0.05, 0.1, 0.5, 2.0};
const char *const ENDPOINTS[] = {"/make", "/read", "/check", "/healthz", "/metrics", "/", "other"};
constexpr int N_ENDPOINTS = 7;

struct metrics {
    std::mutex m;
    std::map<std::pair<int, int>, uint64_t> requests;  // (endpoint, status) -> count
    std::array<std::array<uint64_t, BUCKETS.size() + 1>, N_ENDPOINTS> hist{};
    std::array<double, N_ENDPOINTS> sum{};

    static int index_of(const std::string &path) {
        for (int i = 0; i < N_ENDPOINTS - 1; i++)
            if (path == ENDPOINTS[i]) return i;
        return N_ENDPOINTS - 1;
    }
    void record(const std::string &path, int status, double seconds) {
        const int e = index_of(path);
        std::lock_guard lk(m);
        requests[{e, status}]++;
        size_t b = 0;
        while (b < BUCKETS.size() && seconds > BUCKETS[b]) b++;
        hist[size_t(e)][b]++;
        sum[size_t(e)] += seconds;
    }
    std::string text() {
        std::lock_guard lk(m);
        std::string o = "# HELP vqr_requests_total Requests by endpoint and status.\n"
                        "# TYPE vqr_requests_total counter\n";
        for (const auto &[k, n] : requests)
            o += "vqr_requests_total{endpoint=\"" + std::string(ENDPOINTS[k.first]) + "\",code=\"" +
                 std::to_string(k.second) + "\"} " + std::to_string(n) + "\n";
        o += "# HELP vqr_request_errors_total Requests answered with a status of 400 or more.\n"
             "# TYPE vqr_request_errors_total counter\n";
        std::array<uint64_t, N_ENDPOINTS> errors{};
        for (const auto &[k, n] : requests)
            if (k.second >= 400) errors[size_t(k.first)] += n;
        for (int e = 0; e < N_ENDPOINTS; e++)
            o += "vqr_request_errors_total{endpoint=\"" + std::string(ENDPOINTS[e]) + "\"} " +
                 std::to_string(errors[size_t(e)]) + "\n";
        o += "# HELP vqr_request_duration_seconds Time to answer, by endpoint.\n"
             "# TYPE vqr_request_duration_seconds histogram\n";
        for (int e = 0; e < N_ENDPOINTS; e++) {
            uint64_t cum = 0;
            const std::string ep = ENDPOINTS[e];
            for (size_t b = 0; b <= BUCKETS.size(); b++) {
                cum += hist[size_t(e)][b];
                char le[32];
                if (b < BUCKETS.size()) std::snprintf(le, sizeof le, "%g", BUCKETS[b]);
                else std::snprintf(le, sizeof le, "+Inf");
                o += "vqr_request_duration_seconds_bucket{endpoint=\"" + ep + "\",le=\"" + le + "\"} " +
                     std::to_string(cum) + "\n";
            }
            char s[64];
            std::snprintf(s, sizeof s, "%.6f", sum[size_t(e)]);
            o += "vqr_request_duration_seconds_sum{endpoint=\"" + ep + "\"} " + s + "\n";
            o += "vqr_request_duration_seconds_count{endpoint=\"" + ep + "\"} " + std::to_string(cum) + "\n";
        }
        return o;
    }
};

// ------------------------------------------------------------------ helpers
void send_json_error(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_content("{\"error\":" + json_quote(message) + "}\n", "application/json");
}

std::string etag_of(const std::string &bytes) {
    // FNV-1a, 64 bits, over the bytes and their length: the output is a pure
    // function of the request, so equal tags mean equal images.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char b[48];
    std::snprintf(b, sizeof b, "\"%016llx-%zx\"", static_cast<unsigned long long>(h), bytes.size());
    return b;
}

const char *content_type(const std::string &type) {
    if (type == "png") return "image/png";
    if (type == "svg") return "image/svg+xml";
    if (type == "pdf") return "application/pdf";
    if (type == "eps") return "application/postscript";
    return "text/plain; charset=utf-8";
}

// A logo given as a data: URI, written to a private temporary file for the
// life of one request.
struct temp_logo {
    std::string path;
    ~temp_logo() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// The request's options object (JSON text) with a data: logo swapped for a
// temporary file; any other "logo" is refused.
std::string service_options(const std::string &options_json, temp_logo &logo) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(options_json).get(doc)) throw http_error{400, "options: not valid JSON"};
    if (doc.type() != simdjson::dom::element_type::OBJECT)
        throw http_error{400, "options: must be a JSON object"};
    std::string out = "{";
    for (auto field : simdjson::dom::object(doc)) {
        std::string value = simdjson::minify(field.value);
        if (field.key == "logo") {
            std::string_view v;
            if (field.value.get_string().get(v)) throw http_error{400, "options: 'logo' must be a string"};
            const std::string_view prefix = "data:image/";
            const size_t comma = v.find(',');
            if (v.substr(0, prefix.size()) != prefix || comma == std::string_view::npos ||
                v.substr(0, comma).find(";base64") == std::string_view::npos)
                throw http_error{400, "options: the service takes a logo only as a data:image/...;base64 URI, "
                                      "never a file path"};
            bool ok = false;
            const std::string bytes = base64_decode(v.substr(comma + 1), ok);
            if (!ok || bytes.empty()) throw http_error{400, "options: the logo's base64 is not valid"};
            char tmpl[] = "/tmp/vqr-serve-logo-XXXXXX";
            const int fd = ::mkstemp(tmpl);
            if (fd < 0) throw http_error{500, "cannot store the logo"};
            logo.path = tmpl;
            const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
            ::close(fd);
            if (!written) throw http_error{500, "cannot store the logo"};
            value = json_quote(logo.path);
        }
        if (out.size() > 1) out += ',';
        out += json_quote(std::string(field.key)) + ":" + value;
    }
    return out + "}";
}

// A buffer the library allocated, given back with qr_free_buffer.
struct library_free {
    void operator()(void *p) const noexcept { qr_free_buffer(p); }
};
using library_bytes = std::unique_ptr<void, library_free>;

struct made {
    std::string bytes, type;
};

made make_image(const std::string &text, const std::string &options_obj, const serve_opts &o, compute_pool &compute) {
    if (int(text.size()) > o.max_text) throw http_error{413, "text longer than " + std::to_string(o.max_text) + " bytes"};
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::string type = "png";
    std::string opts = options_obj;
    if (!parser.parse(options_obj).get(doc)) {
        std::string_view f;
        if (!doc["format"].get_string().get(f)) type = std::string(f);
    }
    if (type == "pdf" || type == "eps") {
        // The vector types are drawn from the SVG, as vqr does.
        std::string rest = "{";
        for (auto field : simdjson::dom::object(doc)) {
            if (field.key == "format") continue;
            if (rest.size() > 1) rest += ',';
            rest += json_quote(std::string(field.key)) + ":" + simdjson::minify(field.value);
        }
        opts = rest + (rest.size() > 1 ? "," : "") + "\"format\":\"svg\"}";
    }
    std::string bytes;
    compute.run([&] {
        unsigned char *out = nullptr;
        int len = 0;
        char err[1024] = "";
        if (qr_make(text.c_str(), opts.c_str(), &out, &len, err, sizeof err) != 1) throw http_error{400, err};
        const library_bytes owned(out);
        bytes.assign(reinterpret_cast<char *>(out), size_t(len));
        if (type == "pdf" || type == "eps") bytes = svg_to_vector(bytes, type);
    });
    return {bytes, type};
}

void answer_image(const httplib::Request &req, httplib::Response &res, const made &m) {
    const std::string tag = etag_of(m.bytes);
    res.set_header("ETag", tag);
    res.set_header("Cache-Control", "public, max-age=86400");
    if (req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == tag) {
        res.status = 304;
        return;
    }
    res.set_content(m.bytes, content_type(m.type));
}

// The body of a POST /make or /check: {"text": ..., "options": {...}}.
std::pair<std::string, std::string> text_and_options(const std::string &body) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(body).get(doc) || doc.type() != simdjson::dom::element_type::OBJECT)
        throw http_error{400, "the body must be a JSON object {\"text\": ..., \"options\": {...}}"};
    std::string text, options = "{}";
    for (auto field : simdjson::dom::object(doc)) {
        if (field.key == "text") {
            std::string_view t;
            if (field.value.get_string().get(t)) throw http_error{400, "'text' must be a string"};
            text = std::string(t);
        } else if (field.key == "options") {
            if (field.value.type() != simdjson::dom::element_type::OBJECT)
                throw http_error{400, "'options' must be an object"};
            options = simdjson::minify(field.value);
        } else {
            throw http_error{400, "unknown key '" + std::string(field.key) + "' (use \"text\" and \"options\")"};
        }
    }
    return {text, options};
}

std::string known_image(const std::string &b) {
    auto starts = [&](const char *sig, size_t n) { return b.size() >= n && b.compare(0, n, sig, n) == 0; };
    if (starts("\x89PNG", 4) || starts("\xff\xd8\xff", 3) || starts("GIF8", 4) || starts("BM", 2) ||
        starts("P5", 2) || starts("P6", 2) || starts("8BPS", 4) || starts("#?RADIANCE", 10))
        return "";
    const std::string name = unsupported_format(b.substr(0, 64));
    return name.empty() ? "unknown" : name;
}

int run_serve(const serve_opts &o) {
    service_server server;
    metrics stats;
    const int workers = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
    compute_pool compute(workers, size_t(o.queue));
    connection_pool *pool = nullptr;  // owned by the server while it listens
    server.new_task_queue = [&] { return pool = new connection_pool(size_t(o.connections)); };
    server.set_payload_max_length(o.max_body);
    // Every open connection has its own thread, so keep-alive can be as long
    // as a client wants it without starving the others.
    server.set_keep_alive_max_count(100);
    server.set_keep_alive_timeout(5);
    // Small responses on a kept-alive connection would otherwise wait for
    // the delayed ACK (about 40 ms each).
    server.set_tcp_nodelay(true);

    server.set_pre_routing_handler([](const httplib::Request &, httplib::Response &res) {
        if (!t_overflow) return httplib::Server::HandlerResponse::Unhandled;
        send_json_error(res, 503, "busy: too many connections, try again");
        res.set_header("Retry-After", "1");
        // Asks the client to hang up, so that one overflow thread is soon
        // free for the next connection turned away.
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty()) return;
        if (res.status == 413) send_json_error(res, 413, "request body over the limit");
        else if (res.status == 404) send_json_error(res, 404, "no such endpoint (use /, /make, /read, /check, /healthz, /metrics)");
        else if (res.status == 405) send_json_error(res, 405, "method not allowed");
        else send_json_error(res, res.status, "request failed");
    });
    server.set_logger([&stats](const httplib::Request &req, const httplib::Response &res) {
        // Common Log Format on stderr.
        char when[64];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S +0000", &tm);
        std::string target = req.path;
        if (!req.params.empty()) target += "?...";
        std::fprintf(stderr, "%s - - [%s] \"%s %s %s\" %d %zu\n", req.remote_addr.c_str(), when,
                     req.method.c_str(), target.c_str(), req.version.c_str(), res.status, res.body.size());
        (void)stats;
    });

    auto timed = [&stats](auto handler) {
        return [&stats, handler](const httplib::Request &req, httplib::Response &res) {
            const auto t0 = std::chrono::steady_clock::now();
            try {
                handler(req, res);
            } catch (const http_error &e) {
                send_json_error(res, e.status, e.message);
                if (e.status == 503) res.set_header("Retry-After", "1");
            } catch (const std::exception &e) {
                send_json_error(res, 500, e.what());
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // The server sets 200 itself after a handler that set none.
            stats.record(req.path, res.status < 0 ? 200 : res.status, s);
        };
    };

    server.Get("/", timed([](const httplib::Request &, httplib::Response &res) {
        res.set_content(DESIGNER_PAGE, "text/html; charset=utf-8");
    }));
    server.Get("/healthz", timed([](const httplib::Request &, httplib::Response &res) {
        res.set_content("ok\n", "text/plain");
    }));
    server.Get("/metrics", timed([&stats, &compute, &pool](const httplib::Request &, httplib::Response &res) {
        const auto [running, waiting] = compute.counts();
        const auto [open, threads] = pool ? pool->counts() : std::pair<size_t, size_t>{};
        std::string gauges;
        auto gauge = [&gauges](const char *name, const char *help, size_t v) {
            gauges += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + " " +
                      std::to_string(v) + "\n";
        };
        gauge("vqr_connections_open", "Connections being served.", open);
        gauge("vqr_connection_threads", "Threads started for connections (at most --connections).", threads);
        gauge("vqr_compute_running", "Requests running on a compute thread.", running);
        gauge("vqr_compute_waiting", "Requests waiting for a compute thread.", waiting);
        res.set_content(stats.text() + gauges, "text/plain; version=0.0.4");
    }));
    server.Get("/make", timed([&o, &compute](const httplib::Request &req, httplib::Response &res) {
        if (!req.has_param("text")) throw http_error{400, "missing 'text' parameter"};
        make_flags flags;
        for (const auto &[k, v] : req.params) {
            if (k == "text") continue;
            if (k == "logo") throw http_error{400, "options: the service takes a logo only in POST /make, as a data: URI"};
            flags.values[k] = v;
            flags.order.push_back(k);
        }
        temp_logo logo;
        const std::string opts = service_options(options_json(flags), logo);
        answer_image(req, res, make_image(req.get_param_value("text"), opts, o, compute));
    }));
    server.Post("/make", timed([&o, &compute](const httplib::Request &req, httplib::Response &res) {
        auto [text, options] = text_and_options(req.body);
        temp_logo logo;
        answer_image(req, res, make_image(text, service_options(options, logo), o, compute));
    }));
    server.Post("/check", timed([&o, &compute](const httplib::Request &req, httplib::Response &res) {
        // Named, not a structured binding: clang 14 cannot capture those.
        const auto body_parts = text_and_options(req.body);
        const std::string &text = body_parts.first, &options = body_parts.second;
        if (int(text.size()) > o.max_text) throw http_error{413, "text too long"};
        temp_logo logo;
        const std::string opts = service_options(options, logo);
        std::string body;
        compute.run([&] {
            char *json = nullptr;
            char err[1024] = "";
            if (qr_check(text.c_str(), opts.c_str(), &json, err, sizeof err) < 0) throw http_error{400, err};
            const library_bytes owned(json);
            body = json;
        });
        res.set_content(body + "\n", "application/json");
    }));
    server.Post("/read", timed([&compute](const httplib::Request &req, httplib::Response &res) {
        std::string image = req.body;
        if (req.is_multipart_form_data()) {
            if (req.files.empty()) throw http_error{400, "multipart body without a file"};
            image = req.files.begin()->second.content;
        }
        if (image.empty()) throw http_error{400, "empty body: send the image bytes"};
        const std::string kind = known_image(image);
        if (!kind.empty())
            throw http_error{415, kind == "unknown" ? "unsupported image type" : "unsupported image format (" + kind + ")"};
#ifdef VQR_HAVE_QR_READ
        std::string body;
        compute.run([&] {
            char *json = nullptr;
            char err[1024] = "";
            if (qr_read(reinterpret_cast<const unsigned char *>(image.data()), int(image.size()), nullptr, &json, err,
                        sizeof err) < 0)
                throw http_error{400, err};
            const library_bytes owned(json);
            body = json;
        });
        res.set_content(body + "\n", "application/json");
#else
        throw http_error{501, "this build has no qr_read"};
#endif
    }));

    int port = o.port;
    if (port == 0) {
        port = server.bind_to_any_port(o.host);
        if (port < 0) throw run_error("cannot listen on " + o.host);
    } else if (!server.bind_to_port(o.host, port)) {
        throw run_error("cannot listen on " + o.host + ":" + std::to_string(port) + ": " + std::strerror(errno));
    }
    if (!server.widen_backlog(SOMAXCONN)) throw run_error(std::string("cannot listen: ") + std::strerror(errno));
    std::printf("vqr serve: listening on http://%s:%d/ (%d threads, %d connections, queue %d)\n", o.host.c_str(), port,
                workers, o.connections, o.queue);
    std::fflush(stdout);
    static httplib::Server *g_server = nullptr;
    g_server = &server;
    std::signal(SIGTERM, [](int) { if (g_server) g_server->stop(); });
    std::signal(SIGINT, [](int) { if (g_server) g_server->stop(); });
    server.listen_after_bind();
    return 0;
}

}  // namespace

void setup_serve(CLI::App &app, action_slot &slot) {
    auto o = std::make_shared<serve_opts>();
    CLI::App *cmd = app.add_subcommand("serve", "Serve qr_make, qr_read and qr_check over HTTP, with a designer page at /");
    cmd->add_option("--host", o->host, "Address to listen on (default 127.0.0.1: this machine only)")->capture_default_str();
    cmd->add_option("--port", o->port, "Port (0 picks a free one and prints it)")->check(CLI::Range(0, 65535))->capture_default_str();
    cmd->add_option("--threads", o->threads, "Requests computed at once (default: one per core)")->check(CLI::Range(0, 1024));
    cmd->add_option("--connections", o->connections, "Connections served at once, kept-alive ones included (503 past it)")->check(CLI::Range(1, 4096))->capture_default_str();
    cmd->add_option("--queue", o->queue, "Requests waiting for a compute thread before 503")->check(CLI::Range(1, 100000))->capture_default_str();
    cmd->add_option("--max-body", o->max_body, "Largest request body in bytes (413 past it)")->check(CLI::Range(size_t(1024), size_t(1) << 30))->capture_default_str();
    cmd->footer("Endpoints: GET / (designer page), GET /make?text=...&<option>=..., POST /make {\"text\",\"options\"},\n"
                "POST /read (image body or multipart), POST /check {\"text\",\"options\"}, GET /healthz, GET /metrics.\n"
                "Example: vqr serve --port 8080 & curl -o a.png 'http://127.0.0.1:8080/make?text=hi&preset=modern'");
    cmd->callback([o, &slot] { slot = [o] { return run_serve(*o); }; });
}

}  // namespace vqr
