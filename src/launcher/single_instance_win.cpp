#include "single_instance.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace zv::launcher {

// A named pipe of the session; the name stands for the user's launcher
// directory, and the server accepts only its own user.
QString SingleInstance::server_name(const std::filesystem::path& launcher_dir) {
    return hashed_server_name(launcher_dir);
}

// Only the foreground process may pass the foreground on: the launcher the
// player just started hands it to the running one, whose window would
// otherwise only flash in the taskbar.
void allow_foreground(long long pid) {
    AllowSetForegroundWindow(pid > 0 ? static_cast<DWORD>(pid) : ASFW_ANY);
}

}  // namespace zv::launcher
