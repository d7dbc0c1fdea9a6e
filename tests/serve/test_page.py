"""The designer page of vqr serve in headless Chromium, driven by Selenium:
changing a shape, a gradient colour and uploading a logo changes the
preview, which decodes to the text; a download is a valid file; the vqr
command the page shows makes the same PNG. Saves screenshots at desktop and
phone width into WORKDIR. Exits 77 (skipped) when Chromium, its driver or
Selenium is missing. Usage: test_page.py VQR WORKDIR"""
import base64
import os
import shlex
import shutil
import subprocess
import sys
import time

VQR, WORK = sys.argv[1], sys.argv[2]
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)
chromium = shutil.which("chromium") or shutil.which("chromium-browser")
driver_bin = shutil.which("chromedriver")
if not chromium or not driver_bin:
    print("skipped: chromium and chromium-driver are not installed")
    sys.exit(77)

os.makedirs(WORK, exist_ok=True)
failures = checks = 0


def check(ok, what):
    global failures, checks
    checks += 1
    if not ok:
        failures += 1
        print("FAIL:", what, file=sys.stderr)


def decode(png):
    path = os.path.join(WORK, "decode.png")
    with open(path, "wb") as f:
        f.write(png)
    r = subprocess.run([VQR, "decode", path], capture_output=True, text=True)
    # One line per code: the logo of the last preview is a code of its own.
    return r.stdout.splitlines()


server = subprocess.Popen([VQR, "serve", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
base = server.stdout.readline().split("listening on ")[1].split(" ")[0]
downloads = os.path.join(WORK, "downloads")
shutil.rmtree(downloads, ignore_errors=True)
os.makedirs(downloads)
opts = webdriver.ChromeOptions()
opts.binary_location = chromium
for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(WORK, 'profile')}",
             "--window-size=1280,1000"]:
    opts.add_argument(flag)
if hasattr(os, "geteuid") and os.geteuid() == 0:
    opts.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
opts.add_experimental_option("prefs", {"download.default_directory": downloads, "download.prompt_for_download": False})
try:
    browser = webdriver.Chrome(service=Service(driver_bin), options=opts)
except Exception:
    server.terminate()  # the server must not outlive the test
    server.wait(10)
    raise


def preview():
    """The preview's bytes once it has settled (the page redraws 120 ms after a change)."""
    last, same = None, 0
    for _ in range(100):
        time.sleep(0.1)
        data = browser.execute_async_script("""
            const done = arguments[0], img = document.getElementById('preview');
            if (!img.src.startsWith('blob:')) { done(null); return; }
            fetch(img.src).then(r => r.arrayBuffer()).then(b => {
              let s = ''; for (const x of new Uint8Array(b)) s += String.fromCharCode(x); done(btoa(s)); });""")
        if data and data == last:
            same += 1
            if same >= 3:
                return base64.b64decode(data)
        else:
            same = 0
        last = data
    return base64.b64decode(last) if last else b""


def set_value(element_id, value):
    browser.execute_script("""const e = document.getElementById(arguments[0]); e.value = arguments[1];
        e.dispatchEvent(new Event('input')); e.dispatchEvent(new Event('change'));""", element_id, value)


try:
    browser.get(base)
    text = "https://example.com/designer"
    box = browser.find_element(By.ID, "text")
    box.clear()
    box.send_keys(text)
    first = preview()
    check(first[:4] == b"\x89PNG" and text in decode(first), "the preview decodes to the text")

    Select(browser.find_element(By.ID, "dots")).select_by_visible_text("circle")
    shaped = preview()
    check(shaped != first and text in decode(shaped), "a shape change redraws the preview")

    Select(browser.find_element(By.ID, "grad")).select_by_visible_text("linear")
    set_value("grad-a", "#123456")
    gradient = preview()
    check(gradient != shaped and text in decode(gradient), "a gradient colour changes the preview")

    logo = os.path.join(WORK, "badge.png")
    subprocess.run([VQR, "encode", "L", "-s", "1", "-m", "0", "--force", "--dot-color", "#aa3300", "-o", logo], check=True)
    browser.find_element(By.ID, "logo").send_keys(logo)
    with_logo = preview()
    check(with_logo != gradient and text in decode(with_logo), "a logo upload changes the preview")

    # The command the page shows makes the same PNG.
    cmd = browser.find_element(By.ID, "cmd").text
    args = shlex.split(cmd)
    check(args[0] == "vqr" and args[-2:] == ["-o", "code.png"], f"command shape: {cmd}")
    subprocess.run([VQR] + args[1:-1] + [os.path.join(WORK, "code.png")], cwd=WORK, check=True)
    with open(os.path.join(WORK, "code.png"), "rb") as f:
        check(f.read() == with_logo, f"the copied command reproduces the preview: {cmd}")
    check("vq.make(" in browser.find_element(By.ID, "py").text, "Python call shown")

    # A download is a valid file.
    browser.find_element(By.CSS_SELECTOR, '#downloads a[data-format="svg"]').click()
    path = os.path.join(downloads, "code.svg")
    for _ in range(100):
        if os.path.exists(path):
            break
        time.sleep(0.1)
    with open(path, "rb") as f:
        svg = f.read()
    check(b"<svg" in svg[:200] and svg.rstrip().endswith(b"</svg>"), "SVG download")
    findings = browser.find_element(By.ID, "findings").text
    check("ok:" in findings or "warn:" in findings, f"findings shown: {findings[:80]!r}")

    browser.save_screenshot(os.path.join(WORK, "serve-desktop.png"))
    browser.set_window_size(390, 1400)
    time.sleep(0.5)
    width = browser.execute_script("return document.documentElement.scrollWidth")
    check(width <= 400, f"no sideways scrolling at phone width ({width} px)")
    browser.save_screenshot(os.path.join(WORK, "serve-phone.png"))
finally:
    browser.quit()
    server.terminate()
    server.wait(10)

print(f"test_page.py: {checks} checks, {failures} failed")
sys.exit(1 if failures else 0)
