/*
 * Brings up a private D-Bus session bus on a unix socket in the sandbox, then gnome-keyring's
 * secrets component on that bus with the sandbox as HOME and runtime directory. The constructor
 * waits until the keyring owns the org.freedesktop.secrets name and throws if either daemon times
 * out. The bus address is exported to this process so that clients created later reach this bus.
 * The destructor stops the keyring before the bus, and lookup_with_secret_tool queries the same
 * bus through secret-tool.
 */
#include "support/secret_service.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zv::test {

namespace fs = std::filesystem;

SecretServiceFixture::SecretServiceFixture() {
    fs::create_directories(box_ / "home");
    fs::create_directories(box_ / "run");
    ::chmod((box_ / "run").c_str(), 0700);
    // The password sits in a file so it can be fed to the keyring's standard input for --unlock.
    box_.write("unlock", "keyring-test-password");
    const fs::path socket = box_ / "bus";
    address_ = "unix:path=" + socket.string();

    bus_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--address=" + address_}, {},
                        box_ / "dbus.log");
    // The socket file appears once dbus-daemon is listening.
    if (!wait_for([&] { return fs::exists(socket); }, std::chrono::seconds(10))) {
        throw std::runtime_error("dbus-daemon did not start");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    const std::map<std::string, std::string> env = {
        {"HOME", (box_ / "home").string()},
        {"XDG_RUNTIME_DIR", (box_ / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", address_},
    };
    // exec replaces the shell, so the tracked child is the keyring daemon itself and stop()
    // reaches it.
    keyring_ = ChildProcess({"sh", "-c",
                             "exec gnome-keyring-daemon --foreground --unlock --components=secrets < '" +
                                 (box_ / "unlock").string() + "'"},
                            env, box_ / "keyring.log");
    const bool ready = wait_for(
        [&] {
            std::string out;
            run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.freedesktop.secrets"},
                        &out, {{"DBUS_SESSION_BUS_ADDRESS", address_}});
            // dbus-send prints the NameHasOwner reply as "boolean true" once the name is taken;
            // this is polled every 100 ms for up to 20 s.
            return out.find("boolean true") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    if (!ready) {
        throw std::runtime_error("gnome-keyring did not take the Secret Service name: " +
                                 read_file(box_ / "keyring.log"));
    }
}

SecretServiceFixture::~SecretServiceFixture() {
    // The keyring is stopped while its bus is still up.
    keyring_.stop();
    bus_.stop();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::string SecretServiceFixture::lookup_with_secret_tool(const std::string& attribute,
                                                          const std::string& value) const {
    std::string out;
    int rc = run_command({"secret-tool", "lookup", attribute, value}, &out, {{"DBUS_SESSION_BUS_ADDRESS", address_}});
    // Any nonzero exit, such as when nothing matches, gives an empty string.
    return rc == 0 ? out : std::string();
}

}  // namespace zv::test
