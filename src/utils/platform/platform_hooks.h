// The two things the platform layer needs from the layers above it: a log
// and the critical (native) message box. The layer depends on nothing but
// the C++ library and the operating system, so the application wires these
// at start-up (to spdlog and to the critical message box); until then the
// log goes to standard error and the box is the plain native one.
#pragma once

#include <functional>
#include <string>

namespace zv::platform {

enum class LogLevel { debug, info, warning, error };

using LogHook = std::function<void(LogLevel level, const std::string& message)>;
// Shows `message` in a blocking box titled `title`.
using MessageBoxHook = std::function<void(const std::string& message, const std::string& title)>;

// Replace the hooks; an empty function restores the default.
void set_log_hook(LogHook hook);
void set_messagebox_hook(MessageBoxHook hook);

// Used by the platform layer itself.
void log(LogLevel level, const std::string& message);
void show_critical_messagebox(const std::string& message, const std::string& title);

}  // namespace zv::platform
