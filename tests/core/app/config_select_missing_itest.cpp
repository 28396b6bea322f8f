// The launcher executable of a checkout built without resources/config_select
// (see tests.cmake): it must stop at once with its message, printed, logged
// and shown in the native box titled "Error", and exit with status 1. No
// display is reachable here, so the native box cannot open: it prints its
// title and text instead, and the program still ends.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(ConfigSelectMissing, TheExecutableStopsWithTheMessageAndStatusOne) {
    test::Sandbox box;
    const std::map<std::string, std::string> env = {
        {"LOCALAPPDATA", (box / "local").string()},
        {"HOME", box.path().string()},
        {"XDG_RUNTIME_DIR", box.path().string()},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus"},
    };
    const std::string message =
        "Config: The configuration selection resources/config_select is missing. Create it from "
        "resources/config_select.sample and fill in the name of a configuration directory under "
        "resources/, then build again.";

    std::string output;
    EXPECT_EQ(test::run_command({ZV_UNSELECTED_LAUNCHER_EXE}, &output, env), 1) << output;

    // Printed as it is, logged at error level, and the native box's own
    // printout: its title and text, quoted.
    EXPECT_NE(output.find(message + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[error] " + message), std::string::npos) << output;
    EXPECT_NE(output.find("'Error' '" + message + "'"), std::string::npos) << output;

    // Nothing after the first step ran: no toolkit, no settings, no log file.
    EXPECT_EQ(output.find("Settings:"), std::string::npos) << output;
    EXPECT_EQ(output.find("Para: Starting MAIN PROCESS"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(box / "local")) << "the launcher directory was created";
}

}  // namespace
}  // namespace zv
