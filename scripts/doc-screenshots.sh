#!/usr/bin/env bash
# Screenshots for docs/cli.md: vqr drawing a code in a terminal (a tmux pane,
# captured with its colours and shown by headless Chromium), and the gallery
# page at a desktop window width.
#   scripts/doc-screenshots.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
vqr="$build/cli/vqr"
work=$(mktemp -d)
trap 'tmux kill-session -t vqr-shot 2>/dev/null || true; rm -rf "$work"' EXIT
chrome=$(command -v chromium || command -v chromium-browser)

# 1. The terminal: a prompt, the command, the code in the style's colours.
tmux kill-session -t vqr-shot 2>/dev/null || true
tmux new-session -d -s vqr-shot -x 72 -y 34 "env PS1='$ ' COLORTERM=truecolor bash --norc -i"
tmux send-keys -t vqr-shot "cd $work && PATH=$build/cli:\$PATH" Enter "clear" Enter
sleep 0.5
tmux send-keys -t vqr-shot "vqr encode 'https://example.com/vqr' --preset modern -m 2" Enter
sleep 1
tmux capture-pane -t vqr-shot -e -p > "$work/pane.ans"
python3 - "$work/pane.ans" "$work/pane.html" <<'PY'
import html, re, sys
text = open(sys.argv[1], encoding="utf-8").read().rstrip("\n") + "\n"
out, fg, bg = [], None, None
for part in re.split(r"(\x1b\[[0-9;]*m)", text):
    m = re.fullmatch(r"\x1b\[([0-9;]*)m", part)
    if m:
        codes = [int(c) for c in m.group(1).split(";") if c] or [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0: fg = bg = None
            elif c in (38, 48) and i + 4 < len(codes) + 1 and codes[i + 1] == 2:
                rgb = "rgb(%d,%d,%d)" % tuple(codes[i + 2:i + 5])
                if c == 38: fg = rgb
                else: bg = rgb
                i += 4
            elif c == 39: fg = None
            elif c == 49: bg = None
            i += 1
        continue
    if part:
        style = (f"color:{fg};" if fg else "") + (f"background:{bg};" if bg else "")
        out.append(f'<span style="{style}">{html.escape(part)}</span>' if style else html.escape(part))
page = ("<!DOCTYPE html><meta charset='utf-8'><style>body{margin:0;background:#1e1e1e}"
        "pre{margin:0;padding:14px;color:#d4d4d4;font:15px/1 'DejaVu Sans Mono',monospace}</style><pre>"
        + "".join(out) + "</pre>")
open(sys.argv[2], "w", encoding="utf-8").write(page)
PY
"$chrome" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=640,560 \
  --screenshot="$root/docs/cli-terminal.png" "file://$work/pane.html" 2>/dev/null

# 2. The gallery page at a 1280-pixel window: the grid takes the width.
"$vqr" gallery "$work/gallery" -s 6 >/dev/null
"$chrome" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,900 \
  --screenshot="$root/docs/gallery-page.png" "file://$work/gallery/index.html" 2>/dev/null
echo "wrote docs/cli-terminal.png and docs/gallery-page.png"
