"""vqr serve over HTTP on a free loopback port: every endpoint, every error
status, ETag / If-None-Match, the refusal of file paths, the body, queue and
connection limits, concurrent requests giving the bytes that qr_make gives,
and many more kept-alive connections than compute threads all served.
Usage: test_serve.py VQR LIBRARY"""
import base64
import concurrent.futures
import ctypes
import http.client
import json
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from ctypes import POINTER, byref, c_char_p, c_int, c_ubyte, create_string_buffer

VQR, LIB = sys.argv[1], sys.argv[2]
lib = ctypes.CDLL(LIB)
lib.qr_make.argtypes = [c_char_p, c_char_p, POINTER(POINTER(c_ubyte)), POINTER(c_int), c_char_p, c_int]
lib.qr_free_buffer.argtypes = [ctypes.c_void_p]
failures = checks = 0


def check(ok, what):
    global failures, checks
    checks += 1
    if not ok:
        failures += 1
        print("FAIL:", what, file=sys.stderr)


def qr_make(text, options):
    out, n, err = POINTER(c_ubyte)(), c_int(), create_string_buffer(512)
    assert lib.qr_make(text.encode(), json.dumps(options).encode(), byref(out), byref(n), err, 512) == 1, err.value
    data = ctypes.string_at(out, n.value)
    lib.qr_free_buffer(out)
    return data


def start(*args):
    p = subprocess.Popen([VQR, "serve", "--port", "0", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    port = int(line.split("127.0.0.1:")[1].split("/")[0])
    return p, f"http://127.0.0.1:{port}"


def call(base, path, body=None, headers=None, method=None):
    data = body if body is None or isinstance(body, bytes) else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


server, base = start("--threads", "4", "--max-body", "65536")
try:
    # ------------------------------------------------------------ health, page, metrics
    s, h, b = call(base, "/healthz")
    check(s == 200 and b == b"ok\n", f"healthz {s} {b!r}")
    s, h, b = call(base, "/")
    check(s == 200 and b"<title>veltrana-qrcode designer</title>" in b and h["Content-Type"].startswith("text/html"), "page")
    check(b"http://" not in b.replace(b"http://www.w3.org", b"") and b"https://" not in b.replace(b"https://example.com", b""),
          "the page loads nothing from elsewhere")

    # ------------------------------------------------------------ /make
    want = qr_make("hello service", {"preset": "modern", "module-size": 4})
    s, h, b = call(base, "/make?" + urllib.parse.urlencode({"text": "hello service", "preset": "modern", "module-size": 4}))
    check(s == 200 and h["Content-Type"] == "image/png" and b == want, f"GET /make: {s}")
    etag = h.get("ETag", "")
    check(etag.startswith('"') and "max-age" in h.get("Cache-Control", ""), f"ETag {etag!r} and Cache-Control")
    s, h, b = call(base, "/make?" + urllib.parse.urlencode({"text": "hello service", "preset": "modern", "module-size": 4}),
                   headers={"If-None-Match": etag})
    check(s == 304 and b == b"", f"If-None-Match gives 304, got {s}")
    s, h, b = call(base, "/make", {"text": "hello service", "options": {"preset": "modern", "module-size": 4}})
    check(s == 200 and b == want and h["ETag"] == etag, "POST /make gives the same bytes and tag")
    for fmt, ctype, head in [("svg", "image/svg+xml", b"<svg"), ("pdf", "application/pdf", b"%PDF"),
                             ("eps", "application/postscript", b"%!PS"), ("txt", "text/plain; charset=utf-8", b"0"),
                             ("utf8", "text/plain; charset=utf-8", b"")]:
        s, h, b = call(base, "/make", {"text": "formats", "options": {"format": fmt}})
        check(s == 200 and h["Content-Type"] == ctype and head in b[:64], f"format {fmt}: {s} {h.get('Content-Type')}")
    # A logo only as a data: URI; a path is refused.
    badge = qr_make("x", {"module-size": 1, "margin": 0, "dot-color": "#3355aa"})
    uri = "data:image/png;base64," + base64.b64encode(badge).decode()
    s, h, b = call(base, "/make", {"text": "with logo", "options": {"logo": uri, "logo-ratio": 0.2}})
    check(s == 200 and b[:4] == b"\x89PNG", f"data: logo: {s} {b[:80]!r}")
    for path in ["/etc/passwd", "file:///etc/hostname", "../x.png"]:
        s, h, b = call(base, "/make", {"text": "x", "options": {"logo": path}})
        check(s == 400 and b"never a file path" in b, f"logo path {path} refused: {s} {b!r}")
    s, h, b = call(base, "/make?text=x&logo=/etc/passwd")
    check(s == 400, f"GET logo refused: {s}")

    # ------------------------------------------------------------ errors
    s, h, b = call(base, "/make?text=x&dots=circel")
    check(s == 400 and json.loads(b) == {"error": "options: unknown dots 'circel' (did you mean 'circle'?)"}, f"400 {b!r}")
    s, h, b = call(base, "/make", {"text": "x", "options": {"dot_colour": "red"}})
    check(s == 400 and json.loads(b)["error"] == "options: unknown key 'dot_colour' (did you mean 'dot-color'?)", f"{b!r}")
    s, h, b = call(base, "/make?dots=circle")
    check(s == 400 and "missing 'text'" in json.loads(b)["error"], f"no text {b!r}")
    s, h, b = call(base, "/make", b"not json", {"Content-Type": "application/json"})
    check(s == 400 and "error" in json.loads(b), f"bad body {s}")
    s, h, b = call(base, "/make", {"text": "x" * 70000})
    check(s == 413 and "error" in json.loads(b), f"413 for a body over the limit: {s} {b[:60]!r}")
    s, h, b = call(base, "/nowhere")
    check(s == 404 and "error" in json.loads(b), f"404 {s}")

    # ------------------------------------------------------------ /read and /check
    two = want
    s, h, b = call(base, "/read", two, {"Content-Type": "image/png"})
    if s != 501:  # a build without qr_read answers 501
        found = json.loads(b)
        check(s == 200 and [c["text"] for c in found] == ["hello service"], f"read: {s} {b[:200]!r}")
    s, h, b = call(base, "/read", b"RIFF\x00\x00\x00\x00WEBPVP8 ", {"Content-Type": "image/webp"})
    check(s == 415 and "WebP" in json.loads(b)["error"], f"415 WebP: {s} {b!r}")
    s, h, b = call(base, "/read", b"\x00\x01\x02\x03 garbage", {"Content-Type": "application/octet-stream"})
    check(s == 415, f"415 unknown: {s}")
    s, h, b = call(base, "/check", {"text": "x", "options": {"margin": 0}})
    report = json.loads(b)
    check(s == 200 and report["level"] == "fail" and any(f["check"] == "quiet-zone" for f in report["findings"]),
          f"check: {s} {b[:120]!r}")

    # ------------------------------------------------------------ concurrency
    jobs = [(f"concurrent {i}", {"preset": ["modern", "dots", "neon"][i % 3], "module-size": 3}) for i in range(60)]
    alone = [qr_make(t, o) for t, o in jobs]

    def fetch(job):
        return call(base, "/make", {"text": job[0], "options": job[1]})[2]

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        got = list(pool.map(fetch, jobs))
    check(got == alone, "concurrent requests give qr_make's bytes")

    s, h, b = call(base, "/metrics")
    text = b.decode()
    check('vqr_requests_total{endpoint="/make",code="200"}' in text and "vqr_request_duration_seconds_bucket" in text
          and 'vqr_request_errors_total{endpoint="/make"}' in text, "metrics")
finally:
    server.terminate()
    server.wait(10)
log = server.stderr.read()
check('"GET /healthz HTTP/1.1" 200' in log, "access log lines")

# ------------------------------------------------------------ queue limit
server, base = start("--threads", "1", "--queue", "1")
try:
    # Requests that each take tens of milliseconds, all at once: one is
    # served, one waits, the rest are turned away.
    slow = {"text": "slow " * 300, "options": {"verify": "read", "module-size": 10}}
    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        codes = [r[0] for r in pool.map(lambda _: call(base, "/make", slow), range(32))]
    check(503 in codes and 200 in codes, f"a full queue answers 503: {codes}")
finally:
    server.terminate()
    server.wait(10)

# ------------------------------------------------------------ kept-alive connections
# Many more open connections than compute threads: each is served while all
# stay open, and stays open across rounds of requests (a server that pins a
# worker per connection leaves most waiting, then drops the idle ones).
server, base = start("--threads", "2")
port = int(base.rsplit(":", 1)[1])
try:
    conns = [http.client.HTTPConnection("127.0.0.1", port, timeout=60) for _ in range(40)]
    for c in conns:
        c.connect()
    local = [c.sock.getsockname() for c in conns]
    for rnd in range(3):
        jobs = [(f"kept {i} round {rnd}", {"preset": ["modern", "dots", "neon"][i % 3], "module-size": 3})
                for i in range(len(conns))]
        bodies = {}
        try:
            for c, (text, options) in zip(conns, jobs):
                if rnd % 2 == 0:
                    c.request("POST", "/make", json.dumps({"text": text, "options": options}),
                              {"Content-Type": "application/json"})
                else:
                    c.request("GET", "/make?" + urllib.parse.urlencode({"text": text, **options}))
            for i in reversed(range(len(conns))):  # the last opened first
                r = conns[i].getresponse()
                bodies[i] = (r.status, r.getheader("Connection"), r.read())
        except (OSError, http.client.HTTPException) as e:
            check(False, f"round {rnd}: a kept-alive connection failed: {e!r}")
            break
        wrong = [i for i, (t, o) in enumerate(jobs) if bodies[i] != (200, None, qr_make(t, o))]
        check(not wrong, f"round {rnd}: connections {wrong} gave another answer")
        check([c.sock.getsockname() if c.sock else None for c in conns] == local,
              f"round {rnd}: every connection stays open")
    for c in conns:
        c.close()
finally:
    server.terminate()
    server.wait(10)

# ------------------------------------------------------------ connection limit
server, base = start("--connections", "2")
port = int(base.rsplit(":", 1)[1])
try:
    held = [http.client.HTTPConnection("127.0.0.1", port, timeout=60) for _ in range(2)]
    for c in held:
        c.request("GET", "/healthz")
        r = c.getresponse()
        check(r.status == 200 and r.read() == b"ok\n", "held connections served")
    s, h, b = call(base, "/healthz")
    check(s == 503 and h.get("Retry-After") == "1" and "busy" in json.loads(b)["error"],
          f"a connection past --connections answers 503: {s} {b!r}")
    for c in held:
        c.close()
    # The server sees the closes when it next polls those sockets.
    for _ in range(100):
        s, h, b = call(base, "/healthz")
        if s == 200:
            break
        time.sleep(0.1)
    check(s == 200, f"served again once the held connections close: {s}")
finally:
    server.terminate()
    server.wait(10)

print(f"test_serve.py: {checks} checks, {failures} failed")
sys.exit(1 if failures else 0)
