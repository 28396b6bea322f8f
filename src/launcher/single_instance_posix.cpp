#include "single_instance.h"

namespace zv::launcher {

namespace {
// sun_path holds 108 bytes with its terminating zero; leave some room.
constexpr std::size_t longest_socket_path = 100;
}  // namespace

// A socket inside the launcher directory is private to its user and goes
// away with the directory; a path too long for a socket falls back to a
// name in the temporary directory.
QString SingleInstance::server_name(const std::filesystem::path& launcher_dir) {
    const QString path = qt_text_path(launcher_dir / "launcher.socket");
    if (static_cast<std::size_t>(path.toLocal8Bit().size()) <= longest_socket_path) {
        return path;
    }
    return hashed_server_name(launcher_dir);
}

// Window systems other than Windows' let a raised window come forward.
void allow_foreground(long long /*pid*/) {}

}  // namespace zv::launcher
