// The shared library exports exactly the qr_ functions that the public header
// declares, and nothing else (no C++ symbols, no stb or spng internals).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// An unreadable header yields empty text and so an empty set, which the caller's minimum count
// turns into a failure.
std::set<std::string> header_functions() {
    std::ifstream in(VQR_PUBLIC_HEADER);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::set<std::string> names;
    // The class [^;(] also matches newlines, so a declaration may span lines, but it stops at the
    // first semicolon or parenthesis, keeping each match inside one declaration: "QR_API int
    // qr_make(" captures qr_make.
    std::regex decl(R"(QR_API[^;(]*?\b(qr_[a-z_0-9]+)\s*\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

}  // namespace

TEST(Exports, ExactlyTheHeaderFunctions) {
    const auto declared = header_functions();
    ASSERT_GE(declared.size(), 20u);
    std::string out;
    ASSERT_EQ(vqr_test::run_command("nm -D --defined-only " VQR_SHARED_LIB, &out), 0);
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string addr, type, name;
        if (!(f >> addr >> type >> name)) continue;
        // Code, data, weak and indirect-function symbols count as exports; other nm types, such as
        // absolute symbols (A), are ignored.
        if (type == "T" || type == "W" || type == "D" || type == "B" || type == "R" || type == "V" || type == "i")
            exported.insert(name);
    }
    // Checking both directions makes the sets equal and names each symbol that differs.
    for (const auto &name : declared) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
    for (const auto &name : exported) EXPECT_TRUE(declared.count(name)) << "exported but not declared: " << name;
}

TEST(Exports, VersionedSoname) {
    std::string out;
    ASSERT_EQ(vqr_test::run_command("objdump -p " VQR_SHARED_LIB, &out), 0);
    // The run of spaces matches objdump's column padding, so it must stay exact.
    EXPECT_NE(out.find("SONAME               libveltrana_qrcode.so.1"), std::string::npos) << out;
}
