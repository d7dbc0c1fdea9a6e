// serve_page.h: the designer page that `vqr serve` answers at "/": one
// static file (HTML, CSS, JS; no framework, nothing loaded from elsewhere).
#pragma once

namespace vqr {

// Holds the whole designer page as one raw string, so its text must not contain the closing
// delimiter. Each edit restarts a 120 ms timer, so a burst of edits ends in one refresh(); a
// chosen logo is first read into a data URL. options() collects the controls, and its result feeds
// the snippets, /make and, once /make has succeeded, /check. It omits ECC M, module size 10 and
// margin 4, so those literals must change together with the controls' initial values. Opacity is
// appended to the background as two hex digits: 128 turns #ffffff into #ffffff80. Downloads post
// the same options plus a format.
inline constexpr const char DESIGNER_PAGE[] = R"PAGE(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>veltrana-qrcode designer</title>
<style>
*{box-sizing:border-box}body{margin:0;font:15px/1.4 system-ui,sans-serif;color:#1a202c;background:#f4f6fa}
header{padding:12px 20px;background:#1a365d;color:#fff}header h1{margin:0;font-size:20px}
main{display:flex;flex-wrap:wrap;gap:20px;padding:20px}
#controls{flex:1 1 320px;max-width:460px;background:#fff;border-radius:8px;padding:16px}
#result{flex:2 1 360px;background:#fff;border-radius:8px;padding:16px}
fieldset{border:1px solid #e2e8f0;border-radius:6px;margin:0 0 12px;padding:8px 12px}
legend{font-weight:600}label{display:flex;justify-content:space-between;align-items:center;gap:8px;margin:6px 0}
input[type=text],textarea,select{flex:1;min-width:0;padding:4px 6px;font:inherit}
input[type=range]{flex:1;min-width:0}input[type=file]{min-width:0;max-width:65%}
#controls,#result{min-width:0}h3{overflow-wrap:anywhere}
textarea{width:100%;height:60px}
#preview{display:block;max-width:100%;height:auto;margin:0 auto 12px;image-rendering:pixelated;background:#fff}
#downloads a{margin-right:10px}pre{background:#f7fafc;padding:8px;overflow-x:auto;white-space:pre-wrap;word-break:break-all}
.ok{color:#276749}.warn{color:#975a16}.fail{color:#c53030}#error{color:#c53030;min-height:1.4em}
button.copy{float:right}
@media (max-width:640px){main{padding:8px;gap:8px}#controls,#result{max-width:none;flex-basis:100%}}
</style></head><body>
<header><h1>veltrana-qrcode designer</h1></header>
<main>
<section id="controls">
<fieldset><legend>Text</legend><textarea id="text">https://example.com</textarea></fieldset>
<fieldset><legend>Shapes</legend>
<label>Preset <select id="preset"><option value="">none</option><option>modern</option><option>dots</option><option>elegant</option><option>neon</option><option>corporate</option><option>minimal</option></select></label>
<label>Dots <select id="dots"><option value="">default</option><option>square</option><option>rounded</option><option>circle</option><option>leaf</option><option>leaf-large</option><option>rounded-large</option></select></label>
<label>Ring <select id="ring"><option value="">default</option><option>square</option><option>circle</option><option>rounded</option><option>rounded-large</option><option>rounded-small</option><option>rounded-soft</option></select></label>
<label>Centre <select id="centre"><option value="">default</option><option>square</option><option>circle</option><option>rounded</option></select></label>
</fieldset>
<fieldset><legend>Colours</legend>
<label>Dots <input type="color" id="dot-color" value="#000000"><input type="checkbox" id="dot-color-on"></label>
<label>Ring <input type="color" id="ring-color" value="#000000"><input type="checkbox" id="ring-color-on"></label>
<label>Centre <input type="color" id="centre-color" value="#000000"><input type="checkbox" id="centre-color-on"></label>
<label>Gradient <select id="grad"><option value="">none</option><option>linear</option><option>radial</option></select></label>
<label>From <input type="color" id="grad-a" value="#4a0e4e"> to <input type="color" id="grad-b" value="#8b5cf6"></label>
<label>Angle <input type="range" id="grad-angle" min="0" max="360" value="45"></label>
<label>Background <input type="color" id="background" value="#ffffff"><input type="checkbox" id="background-on"></label>
<label>Opacity <input type="range" id="opacity" min="0" max="255" value="255"></label>
</fieldset>
<fieldset><legend>Logo</legend>
<label>Image <input type="file" id="logo" accept="image/png,image/jpeg,image/gif,image/bmp"></label>
<label>Ratio <input type="range" id="logo-ratio" min="0.05" max="0.5" step="0.01" value="0.2"></label>
</fieldset>
<fieldset><legend>Symbol</legend>
<label>ECC <select id="ecc"><option>L</option><option selected>M</option><option>Q</option><option>H</option></select></label>
<label>Module size <input type="range" id="module-size" min="1" max="20" value="10"></label>
<label>Quiet zone <input type="range" id="margin" min="0" max="10" value="4"></label>
</fieldset>
</section>
<section id="result">
<img id="preview" alt="QR code preview" width="370" height="370">
<div id="error"></div>
<div id="downloads">Download: <a data-format="png" href="#">PNG</a><a data-format="svg" href="#">SVG</a><a data-format="pdf" href="#">PDF</a><a data-format="eps" href="#">EPS</a><a data-format="txt" href="#">TXT</a></div>
<h3>Scannability</h3><ul id="findings"></ul>
<h3>vqr command <button class="copy" data-of="cmd">Copy</button></h3><pre id="cmd"></pre>
<h3>Python <button class="copy" data-of="py">Copy</button></h3><pre id="py"></pre>
<h3>Options JSON <button class="copy" data-of="json">Copy</button></h3><pre id="json"></pre>
</section>
</main>
<script>
"use strict";
const $ = id => document.getElementById(id);
let logoData = null, logoName = "logo.png", timer = null, lastUrl = null;
function hex2(n){return n.toString(16).padStart(2,"0");}
function options(){
  const o = {};
  for (const k of ["preset","dots","ring","centre"]) if ($(k).value) o[k] = $(k).value;
  for (const k of ["dot-color","ring-color","centre-color"]) if ($(k+"-on").checked) o[k] = $(k).value;
  if ($("grad").value) {
    o["dot-gradient"] = $("grad").value + ":" + $("grad-a").value + ":" + $("grad-b").value +
      ($("grad").value === "linear" ? ":" + $("grad-angle").value : "");
    delete o["dot-color"];
  }
  const op = parseInt($("opacity").value, 10);
  if ($("background-on").checked || op !== 255) o["background"] = $("background").value + (op !== 255 ? hex2(op) : "");
  if (logoData) { o["logo"] = logoData; o["logo-ratio"] = parseFloat($("logo-ratio").value); }
  if ($("ecc").value !== "M") o["ecc"] = $("ecc").value;
  if ($("module-size").value !== "10") o["module-size"] = parseInt($("module-size").value, 10);
  if ($("margin").value !== "4") o["margin"] = parseInt($("margin").value, 10);
  return o;
}
function shellQuote(s){return "'" + s.replace(/'/g, "'\\''") + "'";}
function snippets(text, o){
  const flags = [];
  for (const [k, v] of Object.entries(o)) {
    if (k === "logo") { flags.push("--logo " + logoName); continue; }
    flags.push("--" + k + " " + shellQuote(String(v)));
  }
  $("cmd").textContent = "vqr encode " + shellQuote(text) + (flags.length ? " " + flags.join(" ") : "") + " -o code.png";
  const kw = Object.entries(o).map(([k, v]) => k.replace(/-/g, "_") + "=" +
    (k === "logo" ? JSON.stringify(logoName) : JSON.stringify(v)));
  $("py").textContent = "import veltrana_qrcode as vq\nvq.make(" + JSON.stringify(text) + (kw.length ? ", " + kw.join(", ") : "") + ").save(\"code.png\")";
  const shown = Object.assign({}, o); if (shown.logo) shown.logo = logoName;
  $("json").textContent = JSON.stringify(shown, null, 1);
}
async function post(path, body){
  return fetch(path, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
}
async function refresh(){
  const text = $("text").value, o = options();
  snippets(text, o);
  const r = await post("/make", {text: text, options: o});
  if (!r.ok) { $("error").textContent = (await r.json()).error; return; }
  $("error").textContent = "";
  const blob = await r.blob();
  if (lastUrl) URL.revokeObjectURL(lastUrl);
  lastUrl = URL.createObjectURL(blob);
  $("preview").src = lastUrl;
  $("preview").dataset.etag = r.headers.get("ETag") || "";
  const c = await post("/check", {text: text, options: o});
  const ul = $("findings"); ul.textContent = "";
  if (c.ok) for (const f of (await c.json()).findings) {
    const li = document.createElement("li"); li.className = f.level;
    li.textContent = f.level + ": " + f.advice; ul.appendChild(li);
  }
}
function later(){ clearTimeout(timer); timer = setTimeout(refresh, 120); }
for (const el of document.querySelectorAll("input,select,textarea")) {
  if (el.id === "logo") continue;
  el.addEventListener("input", later); el.addEventListener("change", later);
}
$("logo").addEventListener("change", () => {
  const f = $("logo").files[0]; if (!f) { logoData = null; later(); return; }
  logoName = f.name;
  const rd = new FileReader(); rd.onload = () => { logoData = rd.result; later(); }; rd.readAsDataURL(f);
});
for (const a of document.querySelectorAll("#downloads a")) a.addEventListener("click", async ev => {
  ev.preventDefault();
  const o = options(); o.format = a.dataset.format;
  const r = await post("/make", {text: $("text").value, options: o});
  if (!r.ok) { $("error").textContent = (await r.json()).error; return; }
  const url = URL.createObjectURL(await r.blob());
  const link = document.createElement("a"); link.href = url; link.download = "code." + a.dataset.format;
  document.body.appendChild(link); link.click(); link.remove();
});
for (const b of document.querySelectorAll("button.copy")) b.addEventListener("click", () => {
  navigator.clipboard && navigator.clipboard.writeText($(b.dataset.of).textContent);
});
refresh();
</script></body></html>
)PAGE";

}  // namespace vqr
