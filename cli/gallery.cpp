// gallery.cpp: `vqr gallery DIR`, a sample of every preset and shape.
// Each sample is described by the vqr style options that make it, parsed by
// the same code as the command line, so the page shows commands that work.
// Writes NAME.png, NAME.svg, badge.png (the logo), grid.png (all PNGs side by side) and index.html.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace vqr {
namespace {

// One gallery run's settings, with the defaults that show in --help. An empty logo means none was
// given, and run_gallery then draws its own badge.
struct gallery_opts {
    std::string out_dir;
    std::string text = "https://example.com/veltrana-qrcode";
    int module_size = 8;
    std::string logo;
};

// name is the file stem of both the PNG and the SVG, so it must be unique or a later sample
// replaces an earlier one's files. Samples of one group must stand next to each other, because the
// page starts a new heading whenever the group differs from the previous sample's.
struct sample {
    std::string name;
    std::string group;
    std::vector<std::string> args;  // style options, as typed after `vqr encode TEXT -o FILE`
};

// The first four groups follow the library's own lists of choices, so a choice added to the option
// table gets its sample without a change here. A name that is not an enum option yields no samples
// and no error. run_gallery calls this twice, once to check the logo path and once to render, and
// relies on getting the same names both times.
std::vector<sample> samples() {
    std::vector<sample> out;
    for (const auto &p : choices_of("preset")) out.push_back({"preset-" + p, "Presets", {"--preset", p}});
    for (const auto &s : choices_of("dots")) out.push_back({"dots-" + s, "Dot shapes", {"--dots", s}});
    for (const auto &s : choices_of("ring"))
        out.push_back({"ring-" + s, "Ring shapes", {"--ring", s, "--ring-color", "#7c3aed"}});
    for (const auto &s : choices_of("centre"))
        out.push_back({"centre-" + s, "Centre shapes", {"--centre", s, "--centre-color", "#7c3aed"}});
    out.push_back({"gradient-linear",
                   "Gradients and logo",
                   {"--dots", "rounded", "--dot-gradient", "linear:#0369a1:#7c3aed:45", "--ring", "rounded",
                    "--ring-gradient", "linear:#0369a1:#7c3aed:45", "--centre", "circle", "--centre-color",
                    "#7c3aed"}});
    out.push_back({"gradient-radial",
                   "Gradients and logo",
                   {"--dots", "circle", "--dot-gradient", "radial:#9a3412:#431407", "--ring", "rounded-soft",
                    "--ring-color", "#9a3412", "--centre", "rounded", "--centre-color", "#431407",
                    "--background-gradient", "linear:#fff7ed:#ffedd5:90"}});
    // badge.png is a placeholder: run_gallery swaps in the real logo path for rendering, while the
    // page prints this word as it stands.
    out.push_back({"logo", "Gradients and logo", {"--preset", "modern", "--logo", "badge.png", "--logo-ratio", "0.25"}});
    return out;
}

// Quotes a word for display unless it is made of letters, digits and - . _ / alone: modern stays
// bare, #7c3aed becomes '#7c3aed', since an unquoted # would start a shell comment.
std::string shell_word(const std::string &w) {
    for (char c : w)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '/'))
            return "'" + w + "'";
    return w;
}

// RGBA pixels to a PNG file, written as every other vqr output is.
void write_png(const std::string &path, int w, int h, const std::vector<unsigned char> &px) {
    std::string bytes;
    // stb may hand over the encoded file in pieces, so each call appends. The lambda captures
    // nothing, as stb takes a plain function pointer; the string travels through ctx instead.
    auto sink = [](void *ctx, void *data, int size) {
        static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), static_cast<size_t>(size));
    };
    // px must hold w * h * 4 bytes with no padding between rows, which is what the stride of w * 4
    // says. A zero return means the encoding failed, and nothing has been written to path by then.
    if (!stbi_write_png_to_func(sink, &bytes, w, h, 4, px.data(), w * 4))
        throw run_error("cannot encode '" + path + "' as PNG");
    write_output(path, bytes.data(), bytes.size());
}

// A small badge for the logo sample: a violet disc with a white check mark.
void write_logo(const std::string &path) {
    const int n = 96;
    std::vector<unsigned char> px(static_cast<size_t>(n) * n * 4);
    // Distance from (x, y) to the segment a-b. t is the position of the nearest point along it,
    // clamped to 0..1 so that the stroke ends are round. For a = (28, 50), b = (42, 64) and the
    // point (24, 50), t comes out at -56 / 392, is clamped to 0, and the distance is 4. The two
    // ends must differ, or the division is by zero.
    auto seg = [](float x, float y, float ax, float ay, float bx, float by) {
        const float dx = bx - ax, dy = by - ay;
        float t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
        t = std::fmax(0.0f, std::fmin(1.0f, t));
        return std::hypot(x - ax - t * dx, y - ay - t * dy);
    };
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // Distances are measured from pixel centres, which makes the disc symmetric about 48,
            // the middle of the 96 pixels.
            const float fx = x + 0.5f, fy = y + 0.5f;
            // Opacity falls from 1 at radius 45 to 0 at radius 46, a ramp one pixel wide that
            // smooths the edge. At radius 45.25 it is 0.75, stored as alpha 191.
            const float disc = std::fmin(1.0f, std::fmax(0.0f, 46.0f - std::hypot(fx - 48, fy - 48)));
            // The check mark is two strokes that meet at (42, 64); the smaller distance joins them
            // into one shape. White is full up to 6 pixels from the line and gone at 7.
            const float mark = std::fmin(seg(fx, fy, 28, 50, 42, 64), seg(fx, fy, 42, 64, 70, 32));
            const float white = std::fmin(1.0f, std::fmax(0.0f, 7.0f - mark));
            unsigned char *p = &px[(static_cast<size_t>(y) * n + x) * 4];
            // Blends each channel from violet (124, 58, 237) to 255 by the share of white. The
            // disc's edge goes into alpha alone, so the colour is not darkened there.
            p[0] = static_cast<unsigned char>(124 + (255 - 124) * white);
            p[1] = static_cast<unsigned char>(58 + (255 - 58) * white);
            p[2] = static_cast<unsigned char>(237 + (255 - 237) * white);
            p[3] = static_cast<unsigned char>(255 * disc + 0.5f);
        }
    write_png(path, n, n, px);
}

// All sample PNGs as thumbnails in one picture, in page order, rows of six.
void write_grid(const std::string &path, const std::vector<std::string> &pngs) {
    const int cell = 160, gap = 8, cols = 6;
    // Rounds up so that a last, partly filled row gets its space: 13 pictures give (13 + 5) / 6 =
    // 3 rows. The sheet is then 6 * 160 + 7 * 8 = 1016 pixels wide and 3 * 160 + 4 * 8 = 512 high,
    // with a gap on every side.
    const int rows = static_cast<int>((pngs.size() + cols - 1) / cols);
    const int w = cols * cell + (cols + 1) * gap, h = rows * cell + (rows + 1) * gap;
    // Starts as opaque white. The loops below write just the three colour channels, so alpha keeps
    // this 255 and unused cells stay white.
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < pngs.size(); i++) {
        int iw = 0, ih = 0, ch = 0;
        // Asks for four channels whatever the file holds, because the averaging reads alpha at
        // s[3]. The unique_ptr frees the pixels also when a later step throws.
        std::unique_ptr<unsigned char, void (*)(void *)> img(stbi_load(pngs[i].c_str(), &iw, &ih, &ch, 4),
                                                             stbi_image_free);
        if (!img) throw run_error("cannot read back " + pngs[i]);
        // Picture 7 lands in column 1 of row 1, with its corner at 8 + 168 = 176 both ways.
        const int ox = gap + static_cast<int>(i % cols) * (cell + gap);
        const int oy = gap + static_cast<int>(i / cols) * (cell + gap);
        // Area average over the source pixels of each cell pixel, over white.
        for (int y = 0; y < cell; y++)
            for (int x = 0; x < cell; x++) {
                // Maps a cell pixel to a range of source pixels. A source 320 wide gives two per
                // cell pixel; one 100 wide would give the empty range 0..0 at x = 0, so the
                // maximum keeps at least one pixel and the count below is never zero. Width and
                // height are scaled separately, so the picture always fills the square cell.
                const int x0 = x * iw / cell, x1 = std::max(x0 + 1, (x + 1) * iw / cell);
                const int y0 = y * ih / cell, y1 = std::max(y0 + 1, (y + 1) * ih / cell);
                float acc[3] = {0, 0, 0};
                for (int sy = y0; sy < y1; sy++)
                    for (int sx = x0; sx < x1; sx++) {
                        const unsigned char *s = img.get() + (static_cast<size_t>(sy) * iw + sx) * 4;
                        const float a = s[3] / 255.0f;
                        for (int c = 0; c < 3; c++) acc[c] += s[c] * a + 255.0f * (1 - a);
                    }
                // Pixels were blended over white before being summed, so a plain mean is enough;
                // adding 0.5 rounds it to the nearest value.
                const float count = static_cast<float>((x1 - x0) * (y1 - y0));
                unsigned char *d = &px[(static_cast<size_t>(oy + y) * w + ox + x) * 4];
                for (int c = 0; c < 3; c++) d[c] = static_cast<unsigned char>(acc[c] / count + 0.5f);
            }
    }
    write_png(path, w, h, px);
}

// Returns 0 when every PNG decodes to the text and 1 otherwise. A sample that does not decode is
// recorded and the run goes on, so the page can show it; a failure to render throws and ends the
// run before the grid and the page are written.
int run_gallery(const gallery_opts &o) {
    // Must come first: realpath below resolves only paths that exist.
    make_dirs(o.out_dir);
    const std::string dir = o.out_dir;
    const std::string logo = o.logo.empty() ? dir + "/badge.png" : o.logo;
    if (o.logo.empty()) {
        write_logo(logo);
    } else {
        // The samples must not overwrite the caller's logo before it is used.
        char logo_real[PATH_MAX], dir_real[PATH_MAX];
        // Resolving both paths makes different spellings of one file, such as a relative path or a
        // symbolic link, compare equal.
        if (::realpath(o.logo.c_str(), logo_real) && ::realpath(dir.c_str(), dir_real)) {
            // badge.png is left out because it is drawn only when no logo is given, so a caller's
            // own DIR/badge.png may serve as the logo.
            std::vector<std::string> outputs = {"grid.png", "index.html"};
            for (const sample &s : samples()) {
                outputs.push_back(s.name + ".png");
                outputs.push_back(s.name + ".svg");
            }
            for (const auto &name : outputs)
                if (std::string(dir_real) + "/" + name == logo_real)
                    throw usage_error("the logo " + o.logo + " would be overwritten by the gallery; copy it elsewhere");
        }
    }

    struct result {
        sample s;
        bool decoded;
        std::string detail;
    };
    std::vector<result> results;
    std::vector<std::string> pngs;
    for (sample s : samples()) {
        // Works on a copy, so that s.args keeps the placeholder for the command shown on the page.
        std::vector<std::string> args = s.args;
        for (auto &a : args)
            if (a == "badge.png") a = logo;
        // The sample's options go through the same flags as `vqr encode`.
        CLI::App parser;
        // A new parser and new flags for each sample keep one sample's options out of the next.
        // The parser's callbacks hold a reference to flags, so flags must be alive while it
        // parses.
        make_flags flags;
        add_make_options(parser, flags, OPT_STYLE);
        // CLI11's vector overload of parse expects the words last to first: --preset modern goes
        // in as modern, --preset.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        parser.parse(reversed);
        // Set directly, because a parser built with OPT_STYLE alone has no --module-size flag.
        flags.values["module-size"] = std::to_string(o.module_size);

        const std::string png = dir + "/" + s.name + ".png";
        const std::string svg = dir + "/" + s.name + ".svg";
        for (const auto &[path, type] : {std::pair{png, "png"}, std::pair{svg, "svg"}}) {
            std::string bytes;
            // Whatever exception render throws leaves here as a run_error that names the sample.
            try {
                bytes = render(o.text, flags, type);
            } catch (const std::exception &e) {
                throw run_error(s.name + ": " + e.what());
            }
            write_output(path, bytes.data(), bytes.size());
        }
        pngs.push_back(png);

        qr_init();  // empties the last error and the style before the read-back
        const std::string got = qr_decode_from_file(png.c_str());
        result r{s, got == o.text, {}};
        // The library's message has to be copied now, since the next round's qr_init empties it.
        if (got.empty())
            r.detail = qr_last_error();
        else if (!r.decoded)
            r.detail = "read a different text: " + got;
        results.push_back(r);
    }
    // Needs the whole loop done, as it reads the PNG files back from disk.
    write_grid(dir + "/grid.png", pngs);

    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>vqr gallery</title>\n<style>\n"
        "body{font-family:system-ui,sans-serif;margin:2em;background:#f5f5f7;color:#222}\n"
        // Cards fill the window's width, as many per row as fit.
        ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(360px,1fr));gap:16px}\n"
        ".card{background:#fff;border-radius:8px;padding:12px;box-shadow:0 1px 3px #0002}\n"
        ".pair{display:flex;gap:8px}.pair figure{margin:0;text-align:center;font-size:12px;color:#666}\n"
        ".pair img{width:160px;height:160px;display:block;background:repeating-conic-gradient(#eee 0 25%,#fff 0 50%) 0 0/16px 16px}\n"
        // Commands wrap between words only, never inside an option or a colour.
        "code{font-size:12px;display:block;margin:6px 0;white-space:normal;word-break:normal;"
        "overflow-wrap:normal}\n"
        "code .w{white-space:nowrap}\n"
        ".ok{color:#15803d}.bad{color:#b91c1c}\n"
        "</style>\n</head>\n<body>\n<h1>vqr gallery</h1>\n<p>Text: <code>" +
        html_escape(o.text) +
        "</code>Each sample is shown as PNG and SVG; the PNG was decoded back with the library.</p>\n";
    // An empty group means no grid is open yet. Each change of group closes the open div and
    // starts the next, and the check after the loop closes the last one.
    std::string group;
    int decoded = 0;
    for (const result &r : results) {
        if (r.s.group != group) {
            if (!group.empty()) html += "</div>\n";
            group = r.s.group;
            html += "<h2>" + html_escape(group) + "</h2>\n<div class=\"grid\">\n";
        }
        std::string cmd = "<span class=\"w\">vqr</span> <span class=\"w\">encode</span> <span class=\"w\">TEXT</span> "
                          "<span class=\"w\">-o " + html_escape(r.s.name) + ".png</span>";
        for (size_t k = 0; k < r.s.args.size(); k++) {
            // An option and its value stay together on one line.
            const bool pair = r.s.args[k].rfind("--", 0) == 0 && k + 1 < r.s.args.size() &&
                              r.s.args[k + 1].rfind("--", 0) != 0;
            // Quoted for the shell first and escaped for HTML second, so the text copied from the
            // browser is the shell word. Taking the value with ++k also makes the loop skip it:
            // --preset modern --logo badge.png becomes two spans, not four.
            std::string word = html_escape(shell_word(r.s.args[k]));
            if (pair) word += " " + html_escape(shell_word(r.s.args[++k]));
            cmd += " <span class=\"w\">" + word + "</span>";
        }
        decoded += r.decoded ? 1 : 0;
        // Images are linked by bare file name, so the page works wherever the directory is moved.
        html += "<div class=\"card\"><strong>" + html_escape(r.s.name) + "</strong><code>" + cmd +
                "</code>\n<div class=\"pair\"><figure><img src=\"" + html_escape(r.s.name) +
                ".png\" alt=\"" + html_escape(r.s.name) + " PNG\"><figcaption>PNG</figcaption></figure>"
                "<figure><img src=\"" + html_escape(r.s.name) + ".svg\" alt=\"" + html_escape(r.s.name) +
                " SVG\"><figcaption>SVG</figcaption></figure></div>\n" +
                (r.decoded ? "<div class=\"ok\">decoded</div>"
                           : "<div class=\"bad\">not decoded: " + html_escape(r.detail) + "</div>") +
                "</div>\n";
    }
    if (!group.empty()) html += "</div>\n";
    html += "</body>\n</html>\n";
    const std::string index = dir + "/index.html";
    write_output(index, html.data(), html.size());

    std::printf("%zu samples written to %s (%d of %zu PNGs decoded back); open %s\n", results.size(), dir.c_str(),
                decoded, results.size(), index.c_str());
    for (const result &r : results)
        if (!r.decoded) std::fprintf(stderr, "vqr: %s: not decoded: %s\n", r.s.name.c_str(), r.detail.c_str());
    return decoded == static_cast<int>(results.size()) ? 0 : 1;
}

}  // namespace

// CLI11 keeps references to the option fields after this function returns, so the settings live in
// a shared_ptr that the callback holds.
void setup_gallery(CLI::App &app, action_slot &slot) {
    auto o = std::make_shared<gallery_opts>();
    CLI::App *sub = app.add_subcommand(
        "gallery", "Write PNG and SVG samples of every preset and shape, decode them, and an index.html");
    sub->add_option("dir", o->out_dir, "Output directory (created when missing)")->required();
    sub->add_option("--text", o->text, "Text of the samples")->capture_default_str();
    sub->add_option("-s,--module-size", o->module_size, "Pixels per module")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    // A path that does not exist is refused while parsing, and so ends as a usage error before any
    // file is written.
    sub->add_option("--logo", o->logo, "Logo for the logo sample (default: a drawn badge)")->check(CLI::ExistingFile);
    sub->footer("\nExamples:\n  vqr gallery docs/gallery && xdg-open docs/gallery/index.html");
    // Parsing only stores the action; main runs it afterwards, outside the handler for parse
    // errors. slot is held by reference and must outlive the parse.
    sub->callback([o, &slot] { slot = [o] { return run_gallery(*o); }; });
}

}  // namespace vqr
