// The launcher's own options from the wide command line: paths with
// characters outside the ANSI code page arrive intact.
#include <windows.h>

#include <string>
#include <vector>

#include "check.h"
#include "utils/platform/unicode_helpers.h"
#include "win_support.h"

using namespace zv;
using namespace zv::wintest;

namespace {

std::string hex(const std::string& text) {
    std::string out;
    char buffer[3];
    for (unsigned char c : text) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        out += buffer;
    }
    return out;
}

std::vector<std::string> lines_with(const std::string& output, const std::string& label) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = output.find(label, at)) != std::string::npos) {
        const std::size_t end = output.find_first_of("\r\n", at);
        out.push_back(output.substr(at + label.size(), end - at - label.size()));
        at = end;
    }
    return out;
}

}  // namespace

TEST_CASE(LauncherOptionsKeepEveryCharacter) {
    struct Row {
        const char* name;
        std::wstring command_tail;           // after the program's path
        std::vector<std::string> options;    // UTF-8, as the launcher must see them
    };
    const std::vector<Row> rows = {
        {"updater with a Cyrillic and Japanese path",
         L"-- -u \"C:\\\x0418\x0433\x0440\x044b\\\x65e5\x672c\\ZV_Launcher.exe\"",
         {"-u", "C:\\\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b\\\xe6\x97\xa5\xe6\x9c\xac\\ZV_Launcher.exe"}},
        {"toolkit arguments stay before the dashes",
         L"-platform offscreen -- -d \"D:\\Spiele \x0100\\Launcher\" -r",
         {"-d", "D:\\Spiele \xc4\x80\\Launcher", "-r"}},
        {"no dashes, no options", L"-u C:\\x.exe", {}},
    };
    const std::wstring probe = L"\"" + platform::to_wide(wine_path(ZV_ARGS_PROBE_EXE)) + L"\" ";
    for (const auto& row : rows) {
        std::printf("  case: %s\n", row.name);
        const Finished run = run_program(probe + row.command_tail);
        CHECK_EQ(run.exit_code, DWORD{0});
        std::vector<std::string> expected;
        for (const auto& option : row.options) expected.push_back(hex(option));
        const auto got = lines_with(run.output, "option ");
        CHECK(got == expected);
        if (!(got == expected)) std::printf("%s\n", run.output.c_str());
    }
}

// The C runtime's argv of the same start loses the characters, which is
// why the options are not taken from it.
TEST_CASE(TheCodePageArgvWouldLoseThem) {
    const std::wstring probe = L"\"" + platform::to_wide(wine_path(ZV_ARGS_PROBE_EXE)) + L"\" ";
    const Finished run = run_program(probe + L"-- -u C:\\\x65e5\x672c.exe");
    const auto argv = lines_with(run.output, "argv ");
    REQUIRE(argv.size() == 3);
    std::printf("  argv[3] as hex: %s\n", argv[2].c_str());
    CHECK(argv[2] != hex("C:\\\xe6\x97\xa5\xe6\x9c\xac.exe"));
}

ZV_TEST_MAIN
