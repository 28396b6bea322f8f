// A desktop that assistive technologies can read: an X server (Xvfb) on a
// free display, a private D-Bus session bus and the AT-SPI bus launcher on
// it, which starts the accessibility bus and its registry. While the object
// lives, this process's DISPLAY and DBUS_SESSION_BUS_ADDRESS point at them,
// Qt is asked for its X11 platform (the offscreen one has no AT-SPI bridge)
// and for its accessibility bridge without waiting for a screen reader.
// Create it before the QGuiApplication, destroy it after.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "support/sandbox.h"

namespace zv::test {

class AtspiDesktop {
public:
    AtspiDesktop();
    ~AtspiDesktop();
    AtspiDesktop(const AtspiDesktop&) = delete;
    AtspiDesktop& operator=(const AtspiDesktop&) = delete;

    // Empty when the desktop runs; otherwise why it could not be set up
    // (the environment is then left as it was).
    const std::string& unavailable() const { return unavailable_; }

    // The reader of the accessible tree (tests/support/atspi_tree.py), run
    // with the Debian Python that has the D-Bus module.
    static std::string reader_script();
    static constexpr const char* python = "/usr/bin/python3";

private:
    bool start_display();
    bool start_buses();

    Sandbox box_;
    std::string display_;
    std::string bus_address_;
    ChildProcess xvfb_;
    ChildProcess bus_;
    ChildProcess a11y_launcher_;
    std::string unavailable_;
    // The values of the variables set here before, restored at the end.
    std::map<std::string, std::optional<std::string>> previous_env_;
};

}  // namespace zv::test
