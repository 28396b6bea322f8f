// The window's one link opener: links of layouts (app.open_hyperlink) and of
// popups go through the same judgement, with the launcher's own directories
// as the only places a local path may open.
#include <QGuiApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "launcher_app.h"
#include "support/sandbox.h"
#include "support/ui_fixtures.h"
#include "utils/data/settings.h"
#include "utils/paths.h"
#include "utils/platform/platform_hooks.h"
#include "view/popups/popups.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One case of the table: a name for the failure trace, the link, whether it goes through the popup
// path or the layout path, and whether it should reach xdg-open or be refused with exactly one
// warning.
struct OpenRow {
    const char* name;
    std::string link;
    bool from_popup;
    bool opened;
};

TEST(LinkOpener, LayoutsAndPopupsShareTheJudgement) {
    test::LauncherHome home;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
    // xdg-open stand-in first on PATH: records each argument it gets.
    test::Sandbox bin;
    // The script appends its first argument and a newline to the file "opened" beside it, so that
    // file lists every open in order.
    const fs::path script = bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    // Without the execute bit the shell lookup on PATH would skip this script.
    fs::permissions(script, fs::perms::owner_all);
    // getenv returns null when PATH is unset, so an empty string is kept instead; it is put back
    // at the end.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
    std::vector<std::string> refusals;
    // Only warnings are collected, since each refused link is expected to log exactly one.
    platform::set_log_hook([&](platform::LogLevel level, const std::string& message) {
        if (level == platform::LogLevel::warning) {
            refusals.push_back(message);
        }
    });

    test::Sandbox mods;
    fs::create_directories(mods / "@zv_core");
    mods.write("@zv_core/run_me.exe", "MZ");
    const fs::path logs = paths::get_launcher_directory({"logs"});
    fs::create_directories(logs);
    std::ofstream(logs / "ZorvaneLauncher_26-12-15_0.txt") << "log";

    data::SettingsServices services;
    services.credential_store = std::make_shared<test::MemoryCredentialStore>();
    data::Settings settings(std::vector<std::string>{}, services);
    // Pointing the mod directory at the sandbox makes its folder an allowed local place, while the
    // program inside it is still refused.
    settings.set("launcher_moddir", mods.path().string());
    {
        LauncherApp app(settings);
        const OpenRow rows[] = {
            {"news link", "https://zorvane.example/news/", false, true},
            {"popup link", "https://zorvane.example/wiki/troubleshooting/", true, true},
            {"logs folder", logs.string(), false, true},
            {"a log file from a popup", (logs / "ZorvaneLauncher_26-12-15_0.txt").string(), true, true},
            {"mod folder from a popup", (mods / "@zv_core").string(), true, true},
            {"program inside a mod", (mods / "@zv_core/run_me.exe").string(), true, false},
            {"network path in a server's name", "\\\\host\\share\\x.exe", true, false},
            {"file url in the news", "file:///etc/passwd", false, false},
            {"javascript in the news", "javascript:alert(1)", false, false},
            {"outside the launcher's directories", "/etc", true, false},
        };
        // Running totals, so each row is checked against everything before it.
        int expected_refusals = 0;
        std::string expected_opened;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            if (row.from_popup) {
                view::open_popup_link(QString::fromStdString(row.link));
            } else {
                app.open_hyperlink(QString::fromStdString(row.link));
            }
            if (row.opened) {
                expected_opened += row.link + "\n";
                // Equality rather than containment means an extra or reordered open also fails;
                // the wait allows up to 5s for the process to write.
                EXPECT_TRUE(test::wait_for([&] { return test::read_file(bin / "opened") == expected_opened; }, 5s))
                    << test::read_file(bin / "opened");
            } else {
                ++expected_refusals;
            }
            // Checked after every row, so an unexpected warning is pinned to the row that caused
            // it.
            EXPECT_EQ(static_cast<int>(refusals.size()), expected_refusals);
        }
        // An empty link adds no refusal here and no open either, as the final count of 5 shows.
        app.open_hyperlink(QString());  // nothing at all
        EXPECT_EQ(static_cast<int>(refusals.size()), expected_refusals);
        for (const auto& refusal : refusals) {
            // rfind starting at 0 tests only that the message begins with this text.
            EXPECT_EQ(refusal.rfind("Browser: Refused to open the link ", 0), 0u) << refusal;
        }
    }
    // Without the application a popup's local path no longer opens.
    refusals.clear();
    view::open_popup_link(QString::fromStdString(logs.string()));
    EXPECT_EQ(refusals.size(), 1u);
    // The condition never holds, so this just sleeps 300ms.
    test::wait_for([] { return false; }, 300ms);  // a wrongly started handler would show up
    const std::string opened = test::read_file(bin / "opened");
    // Five rows open; any open by the empty link or the last popup call would raise this count.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 5) << opened;

    // Restores the hook and PATH so later tests in the same process see neither.
    platform::set_log_hook(nullptr);
    setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
