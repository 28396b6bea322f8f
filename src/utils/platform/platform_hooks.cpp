/*
 * Keeps the replaceable log and message-box hooks behind one mutex, with fallbacks to standard
 * error and a native box. Each hook and the mutex live in function-local statics, so they exist
 * before their first use, whatever the order of static initialisation.
 */
#include "utils/platform/platform_hooks.h"

#include <cstdio>
#include <mutex>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "utils/platform/unicode_helpers.h"
#endif

namespace zv::platform {

namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
LogHook& log_hook() {
    static LogHook hook;
    return hook;
}
MessageBoxHook& messagebox_hook() {
    static MessageBoxHook hook;
    return hook;
}

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::warning:
            return "warning";
        case LogLevel::error:
            return "error";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

void default_messagebox(const std::string& message, const std::string& title) {
    // Also printed, so the text reaches a console and appears on systems with no native box. On
    // Windows, MB_TASKMODAL with no owner disables the thread's top-level windows until the box is
    // dismissed.
    std::printf("%s\n%s\n", title.c_str(), message.c_str());
    std::fflush(stdout);
#ifdef _WIN32
    MessageBoxW(nullptr, to_wide(message).c_str(), to_wide(title).c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
#endif
}

}  // namespace

void set_log_hook(LogHook hook) {
    const std::lock_guard lock(hooks_mutex());
    log_hook() = std::move(hook);
}

void set_messagebox_hook(MessageBoxHook hook) {
    const std::lock_guard lock(hooks_mutex());
    messagebox_hook() = std::move(hook);
}

void log(LogLevel level, const std::string& message) {
    LogHook hook;
    {
        const std::lock_guard lock(hooks_mutex());
        // The hook is copied under the lock and called outside it. A hook may therefore log or
        // replace the hooks without deadlocking, and a concurrent replacement cannot destroy the
        // function during the call.
        hook = log_hook();
    }
    if (hook) {
        hook(level, message);
    } else {
        std::fprintf(stderr, "[%s] %s\n", level_name(level), message.c_str());
    }
}

void show_critical_messagebox(const std::string& message, const std::string& title) {
    MessageBoxHook hook;
    {
        const std::lock_guard lock(hooks_mutex());
        // The same copy-then-call order as log.
        hook = messagebox_hook();
    }
    if (hook) {
        hook(message, title);
    } else {
        default_messagebox(message, title);
    }
}

}  // namespace zv::platform
