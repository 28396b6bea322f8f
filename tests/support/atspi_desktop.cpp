/*
 * Builds the desktop in a fixed order: tool checks, then Xvfb, then a private dbus-daemon, then
 * the AT-SPI bus launcher. Each program is a ChildProcess logging into the sandbox box_. The
 * display is started first because the launcher is given DISPLAY. Any failure records a reason in
 * unavailable_ and returns before the process environment is touched. Only once everything runs
 * does the constructor set the variables, saving their old values in previous_env_. The destructor
 * stops the programs and then restores those values.
 */
#include "support/atspi_desktop.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace zv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// Asks the bus daemon at `address` through dbus-send. Any output without "boolean true", including
// none at all, counts as no owner.
bool name_has_owner(const std::string& address, const std::string& name) {
    std::string out;
    run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                &out, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    return out.find("boolean true") != std::string::npos;
}

}  // namespace

// ZV_SOURCE_DIR is a string literal macro joined to the path at compile time.
std::string AtspiDesktop::reader_script() { return ZV_SOURCE_DIR "/tests/support/atspi_tree.py"; }

AtspiDesktop::AtspiDesktop() {
    for (const char* tool : {kXvfb, kBusLauncher, "/usr/bin/dbus-daemon", "/usr/bin/dbus-send", python}) {
        if (!fs::exists(tool)) {
            unavailable_ = std::string(tool) + " is not installed (see scripts/setup)";
            return;
        }
    }
    // Checked with the same interpreter that later runs the reader script.
    if (run_command({python, "-c", "import dbus"}) != 0) {
        unavailable_ = "the Python D-Bus module is not installed (python3-dbus)";
        return;
    }
    if (!start_display() || !start_buses()) {
        return;
    }
    const std::map<std::string, std::string> env = {
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
    };
    for (const auto& [name, value] : env) {
        const char* before = std::getenv(name.c_str());
        // An unset variable is recorded as nullopt, so the destructor unsets it rather than
        // setting it to an empty string.
        previous_env_[name] = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

bool AtspiDesktop::start_display() {
    // A display number nobody uses. Another run may claim the same number
    // at the same moment: that Xvfb then exits at once and the next number
    // is tried.
    for (int display = 111; display < 180; ++display) {
        // A lock file means an X server may own this display number, so it is skipped.
        if (fs::exists("/tmp/.X" + std::to_string(display) + "-lock")) {
            continue;
        }
        const std::string name = ":" + std::to_string(display);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        xvfb_ = ChildProcess({kXvfb, name, "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, {},
                             box_ / "xvfb.log");
        // Returns as soon as Xvfb either dies or creates its socket, or after 20 s.
        wait_for([&] { return !xvfb_.running() || fs::exists(socket); }, 20s);
        // The pause and second check catch an Xvfb that created its socket but then exits because
        // it lost the display number to another server.
        std::this_thread::sleep_for(200ms);
        if (xvfb_.running() && fs::exists(socket)) {
            display_ = name;
            return true;
        }
    }
    unavailable_ = "no Xvfb could be started: " + read_file(box_ / "xvfb.log");
    return false;
}

bool AtspiDesktop::start_buses() {
    // The socket lives inside the sandbox, so the bus address is unique to this fixture.
    const fs::path socket = box_ / "bus";
    bus_address_ = "unix:path=" + socket.string();
    bus_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address_}, {},
                        box_ / "dbus.log");
    // The socket file appearing is taken as the sign that the daemon accepts connections.
    if (!wait_for([&] { return fs::exists(socket); }, 10s)) {
        unavailable_ = "dbus-daemon did not start: " + read_file(box_ / "dbus.log");
        return false;
    }
    // Started here rather than by D-Bus activation, so that it is this
    // fixture's child and ends with the session bus.
    a11y_launcher_ = ChildProcess({kBusLauncher, "--launch-immediately"},
                                  {{"DBUS_SESSION_BUS_ADDRESS", bus_address_}, {"DISPLAY", display_}},
                                  box_ / "at-spi-bus-launcher.log");
    // Polls every 100 ms for up to 20 s until the launcher owns its bus name.
    if (!wait_for([&] { return name_has_owner(bus_address_, "org.a11y.Bus"); }, 20s, 100ms)) {
        unavailable_ = "the AT-SPI bus launcher did not take org.a11y.Bus: " +
                       read_file(box_ / "at-spi-bus-launcher.log");
        return false;
    }
    return true;
}

AtspiDesktop::~AtspiDesktop() {
    // The bus launcher ends its accessibility bus and leaves when the
    // session bus goes away; it is stopped only if it lingers.
    bus_.stop();
    if (a11y_launcher_.wait(5s) == -1) {
        a11y_launcher_.stop();
    }
    // Xvfb goes last, after the launcher that was using its display.
    xvfb_.stop();
    // Runs even when setup failed; previous_env_ is then empty, so nothing changes.
    for (const auto& [name, value] : previous_env_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

}  // namespace zv::test
