// Which links the window opens: a table of addresses a player may press in
// news, popups and server-provided names, each opened, refused, or shown as
// missing; and what open_checked_link does with each kind.
#include "utils/platform/link_policy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform_env.h"
#include "support/sandbox.h"
#include "utils/platform/platform_hooks.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

// name labels failures, link is the input, and verdict is the expected outcome.
struct LinkRow {
    const char* name;
    std::string link;
    LinkVerdict verdict;
};

// Fixture with a sandbox holding launcher, mods and outside trees, plus the roots that check_link
// is allowed to open.
class LinkPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        box.write("launcher/logs/ZorvaneLauncher_26-12-15_0.txt", "log");
        box.write("launcher/config.json", "{}");
        box.write("mods/@zv_core/addons/zv_core.pbo", "pbo");
        box.write("outside/readme.txt", "x");
        // Directories under a directory root open, but plain files there do not: config.json and
        // the .pbo are refused. The trailing slash on "mods/" must not change matching.
        roots.directories = {box / "launcher", box / "mods/"};
        // Files may open only under this root, so log files open.
        roots.files = {box / "launcher" / "logs"};
    }
    // Absolute path of a sandbox entry, as text.
    std::string at(const std::string& rel) const { return (box / rel).string(); }

    test::Sandbox box;
    LinkRoots roots;
};

TEST_F(LinkPolicy, OpensWebAddressesAndTheLaunchersOwnPathsOnly) {
    // Web links need http or https, in any case, and a host. They are refused if they contain
    // spaces, quotes, backslashes or control characters. Of Steam links, only the bare run link
    // with an id opens. A local path opens only if it lies inside a root after ".." is resolved,
    // and a shared name prefix does not count. A missing path inside a root is "missing"; outside
    // any root it is "refused".
    const LinkRow rows[] = {
        // Web addresses.
        {"https", "https://zorvane.example/wiki/troubleshooting/", LinkVerdict::open},
        {"http with query", "http://launcher.zorvane.example/news.md?a=1&b=%20", LinkVerdict::open},
        {"scheme in capitals", "HTTPS://ZORVANE.EXAMPLE/", LinkVerdict::open},
        {"utf-8 path", "https://zorvane.example/w/\xc3\xa9t\xc3\xa9", LinkVerdict::open},
        {"ipv6 host and port", "http://[::1]:8080/", LinkVerdict::open},
        {"no host", "https:///etc/passwd", LinkVerdict::refused},
        {"only a port", "http://:80/x", LinkVerdict::refused},
        {"no slashes", "http:zorvane.example", LinkVerdict::refused},
        {"backslashes", "http:\\\\host\\share", LinkVerdict::refused},
        {"quote breaks out of the argument", "https://a.example/\" --new-window file:///x", LinkVerdict::refused},
        {"space", "https://a.example/a b", LinkVerdict::refused},
        {"line break", "https://a.example/\nfile:///etc/passwd", LinkVerdict::refused},
        {"nul", std::string("https://a.example/") + '\0' + "x", LinkVerdict::refused},
        // The Steam client's own "run" link, nothing else of it.
        {"steam run", "steam://run/107410", LinkVerdict::open},
        {"steam other command", "steam://install/107410", LinkVerdict::refused},
        {"steam run with more", "steam://run/107410//-exec", LinkVerdict::refused},
        // Other protocols.
        {"file url", "file:///etc/passwd", LinkVerdict::refused},
        {"file url inside the launcher", "file://" + at("launcher/logs"), LinkVerdict::refused},
        {"javascript", "javascript:alert(1)", LinkVerdict::refused},
        {"ms-settings", "ms-settings:windowsupdate", LinkVerdict::refused},
        {"ts3server", "ts3server://1.2.3.4", LinkVerdict::refused},
        {"search-ms", "search-ms:query=x&crumb=location:\\\\host\\share", LinkVerdict::refused},
        // Network paths.
        {"unc", "\\\\host\\share\\x.exe", LinkVerdict::refused},
        {"unc with slashes", "//host/share/x.exe", LinkVerdict::refused},
        {"long-path prefix", "\\\\?\\C:\\Windows\\System32\\calc.exe", LinkVerdict::refused},
        // Relative junk.
        {"empty", "", LinkVerdict::refused},
        {"relative", "logs/ZorvaneLauncher_26-12-15_0.txt", LinkVerdict::refused},
        {"dot dot", "../../etc/passwd", LinkVerdict::refused},
        {"word", "calc", LinkVerdict::refused},
        {"drive path on this system", "C:\\Windows\\System32\\calc.exe", LinkVerdict::refused},
        // Local paths.
        {"launcher directory", at("launcher"), LinkVerdict::open},
        {"logs directory", at("launcher/logs"), LinkVerdict::open},
        {"a log file", at("launcher/logs/ZorvaneLauncher_26-12-15_0.txt"), LinkVerdict::open},
        {"mod folder", at("mods/@zv_core"), LinkVerdict::open},
        {"mod folder with trailing slash", at("mods/@zv_core/"), LinkVerdict::open},
        {"a file of a mod", at("mods/@zv_core/addons/zv_core.pbo"), LinkVerdict::refused},
        {"a file of the launcher directory", at("launcher/config.json"), LinkVerdict::refused},
        {"climbing out of a root", at("mods/../outside"), LinkVerdict::refused},
        {"outside every root", at("outside"), LinkVerdict::refused},
        {"a name that only starts like a root", at("mods-other"), LinkVerdict::refused},
        {"system directory", "/etc", LinkVerdict::refused},
        {"missing inside a root", at("mods/@gone"), LinkVerdict::missing},
        {"missing outside", at("outside/gone"), LinkVerdict::refused},
    };
    for (const auto& row : rows) {
        // check_link returns a verdict together with a reason text.
        const LinkCheck check = check_link(row.link, roots);
        EXPECT_EQ(check.verdict, row.verdict) << row.name << ": " << row.link << " (" << check.reason << ")";
        // The reason is empty exactly when the link opens, so every refusal or missing path
        // carries a reason.
        EXPECT_EQ(check.reason.empty(), row.verdict == LinkVerdict::open) << row.name;
    }
    // Without roots no local path opens.
    EXPECT_EQ(check_link(at("launcher/logs"), {}).verdict, LinkVerdict::refused);
}

// open_checked_link logs refusals as warnings, shows the box for missing paths and hands accepted
// links to the handler. It returns true only in that last case.
TEST_F(LinkPolicy, OpenCheckedLinkOpensLogsOrShowsTheMissingBox) {
    // xdg-open stand-in: records the one argument it gets.
    testing::write_script(box, "bin/xdg-open", "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    testing::ScopedPath path(box / "bin");
    std::vector<std::string> boxes;
    std::vector<std::string> warnings;
    set_messagebox_hook([&](const std::string& m, const std::string&) { boxes.push_back(m); });
    // Only warnings are kept; other log levels are ignored.
    set_log_hook([&](LogLevel level, const std::string& m) {
        if (level == LogLevel::warning) {
            warnings.push_back(m);
        }
    });

    // The refused link is logged once, with the line break written as \x0A so the forged text
    // cannot start a log line of its own.
    EXPECT_FALSE(open_checked_link("file:///etc/passwd\nforged line", roots));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Browser: Refused to open the link file:///etc/passwd\\x0Aforged line: it holds control "
                           "characters");
    // A missing path inside a root shows the box and returns false without opening anything.
    EXPECT_FALSE(open_checked_link(at("mods/@gone"), roots));
    EXPECT_EQ(boxes, std::vector<std::string>{"The file or directory does not exist"});
    EXPECT_TRUE(open_checked_link("https://zorvane.example/wiki/", roots));
    EXPECT_TRUE(open_checked_link(at("launcher/logs"), roots));
    // Waits until both opened links have been written, which is more than 30 bytes of text.
    ASSERT_TRUE(test::wait_for([&] { return test::read_file(box / "bin" / "opened").size() > 30; }, 5s));
    test::wait_for([] { return false; }, 300ms);  // a wrongly started handler would show up
    const std::string opened = test::read_file(box / "bin" / "opened");
    EXPECT_NE(opened.find("https://zorvane.example/wiki/\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find(at("launcher/logs") + "\n"), std::string::npos) << opened;
    // Exactly two lines means only the two accepted links reached the handler.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 2) << opened;
    // Both hooks are reset so later tests get the defaults.
    set_messagebox_hook(nullptr);
    set_log_hook(nullptr);
}

}  // namespace
}  // namespace zv::platform
