// main.cpp: vqr, the command-line face of libveltrana_qrcode.
// Each subcommand registers itself (setup_<command> in its own file); main
// parses, runs the chosen action and maps failures to exit codes:
// 0 success, 1 a run failure (the library, a file), 2 a usage error.

#include "vqr.h"

#include <veltrana_qrcode.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#ifndef VQR_VERSION
#define VQR_VERSION "0.0.0"
#endif

namespace vqr {
namespace {

const CLI::App *g_root = nullptr;

// The "Usage:" line of a subcommand's help, for usage errors.
std::string usage_line(const CLI::App *app) {
    const std::string help = app->get_parent() ? app->help("vqr") : app->help();
    const size_t at = help.find("Usage:");
    if (at == std::string::npos) return {};
    const size_t end = help.find('\n', at);
    return help.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int usage_failure(const CLI::App &app, const std::string &message) {
    const CLI::App *sub = &app;
    for (const CLI::App *s : app.get_subcommands()) sub = s;
    const std::string name = sub == &app ? std::string("vqr") : "vqr " + sub->get_name();
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s --help' for all options and examples.\n", name.c_str(),
                 printable(message).c_str(), usage_line(sub).c_str(), name.c_str());
    return 2;
}

// CLI11's words for a misspelt option, with the nearest real one named.
std::string parse_message(const CLI::App &app, const CLI::ParseError &e) {
    std::string msg = e.what();
    const std::string marker = "The following arguments were not expected: ";
    if (msg.rfind(marker, 0) != 0) return msg;
    const CLI::App *sub = &app;
    for (const CLI::App *s : app.get_subcommands()) sub = s;
    // CLI11 lists the words in reverse; the misspelt option is the one with dashes.
    std::string word;
    std::istringstream words(msg.substr(marker.size()));
    for (std::string w; words >> w;)
        if (w.rfind("--", 0) == 0) word = w;
    if (word.empty()) return msg;
    std::vector<std::string> names;
    for (const CLI::Option *o : sub->get_options({}))
        for (const auto &l : o->get_lnames()) names.push_back("--" + l);
    const std::string near = nearest_word(word.substr(0, word.find('=')), names);
    return "unknown option '" + word + "'" + (near.empty() ? "" : " (did you mean '" + near + "'?)");
}

int run(int argc, char **argv) {
    CLI::App app{"vqr: styled QR codes (PNG, SVG, PDF, EPS, terminal) and a QR reader, over libveltrana_qrcode.",
                 "vqr"};
    g_root = &app;
    app.set_version_flag("--version", "vqr " VQR_VERSION);
    app.require_subcommand(1);
    app.footer("Examples:\n"
               "  vqr encode 'https://example.com'                 (drawn in the terminal)\n"
               "  vqr encode 'https://example.com' --preset modern -o code.png\n"
               "  vqr decode code.png\n"
               "  vqr encode --help\n"
               "\nExit codes: 0 success, 1 a failure while running (the library, a file), 2 usage error.");
    action_slot action;
    setup_encode(app, action);
    setup_payloads(app, action);
    setup_batch(app, action);
    setup_decode(app, action);
    setup_check(app, action);
    setup_version(app, action);
    setup_gallery(app, action);
    setup_completion(app, action);
    setup_serve(app, action);

    // Only --help and --version come before the subcommand; anything else there
    // would otherwise be reported as a missing subcommand.
    if (argc >= 2 && argv[1][0] == '-' && std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "--help") != 0 &&
        std::strcmp(argv[1], "--version") != 0)
        return usage_failure(app, "unknown option '" + std::string(argv[1]) +
                                      "' (options go after the subcommand: vqr SUBCOMMAND [OPTIONS])");
    std::vector<std::string> names;
    for (const CLI::App *s : app.get_subcommands({})) names.push_back(s->get_name());
    if (argc >= 2 && argv[1][0] != '-' && std::find(names.begin(), names.end(), argv[1]) == names.end()) {
        const std::string near = nearest_word(argv[1], names);
        std::string list;
        for (size_t i = 0; i < names.size(); i++)
            list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        return usage_failure(app, "unknown subcommand '" + std::string(argv[1]) + "'" +
                                      (near.empty() ? "" : " (did you mean '" + near + "'?)") + " (use " + list + ")");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return usage_failure(app, parse_message(app, e));
    }
    try {
        const int rc = action();
        qr_cleanup();
        return rc;
    } catch (const usage_error &e) {
        return usage_failure(app, e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vqr: %s\n", printable(e.what()).c_str());
        return 1;
    }
}

}  // namespace

const CLI::App &root_app() { return *g_root; }

}  // namespace vqr

int main(int argc, char **argv) {
    int rc;
    try {
        rc = vqr::run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vqr: %s\n", vqr::printable(e.what()).c_str());
        rc = 1;
    }
    // Output still buffered (a version number, a summary, --help) can fail to
    // reach a full disk or a closed pipe; that is a failure, not a success.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int err = errno;
        std::fprintf(stderr, "vqr: cannot write stdout%s%s\n", err ? ": " : "", err ? std::strerror(err) : "");
        if (rc == 0) rc = 1;
    }
    return rc;
}
