/*
 * Answers questions about processes by scanning list_processes. Names are matched after casefold
 * and executable paths after comparable_path. kill_program calls terminate_process on every match
 * except the caller. Paths go through wide strings on Windows and stay as bytes elsewhere, so
 * std::filesystem sees them in the native encoding.
 */
#include "utils/platform/system_processes.h"

#include <exception>
#include <filesystem>

#include "utils/platform/platform_hooks.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform {

namespace {

std::filesystem::path to_path(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::path(to_wide(text));
#else
    return std::filesystem::path(text);
#endif
}

std::string from_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return from_wide(path.native());
#else
    return path.native();
#endif
}

}  // namespace

// Names are casefolded once up front rather than once per process. An empty list never matches.
bool program_running(const std::vector<std::string>& names) {
    std::vector<std::string> folded;
    folded.reserve(names.size());
    for (const auto& name : names) {
        folded.push_back(casefold(name));
    }
    for (const auto& process : list_processes()) {
        const std::string image = casefold(process.image_name);
        for (const auto& name : folded) {
            if (image == name) {
                return true;
            }
        }
    }
    return false;
}

std::string comparable_path(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(to_path(path), ec);
    // When the absolute path cannot be formed, the path is used as given, possibly still relative.
    if (ec) {
        absolute = to_path(path);
    }
    std::filesystem::path normal = absolute.lexically_normal();
    // "C:\dir\" and "C:\dir" name the same thing.
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return casefold(from_path(normal));
}

bool file_running(const std::string& path) {
    const std::string wanted = comparable_path(path);
    for (const auto& process : list_processes()) {
        // Processes without a readable path are skipped. Every other path is normalised afresh on
        // each call.
        if (process.executable_path && comparable_path(*process.executable_path) == wanted) {
            return true;
        }
    }
    return false;
}

void kill_program(const std::string& name) {
    log(LogLevel::info, "Iterating processes in search for " + name);
    const std::string wanted = casefold(name);
    const std::uint32_t self = detail::current_pid();
    for (const auto& process : list_processes()) {
        // Skipping its own pid keeps the launcher from killing itself when it carries the same
        // name.
        if (process.pid == self || casefold(process.image_name) != wanted) {
            continue;
        }
        log(LogLevel::info, "Killing " + process.image_name + "!");
        try {
            detail::terminate_process(process.pid);
        } catch (const std::exception& e) {
            // Gone meanwhile, or not ours to kill: the scan goes on.
            log(LogLevel::warning, "Could not kill " + process.image_name + ": " + e.what());
        }
    }
}

bool is_parent_running(bool retval_on_error) {
    try {
        // Any std::exception, not only a runtime_error, yields retval_on_error.
        return detail::parent_running();
    } catch (const std::exception& e) {
        log(LogLevel::warning, std::string("is_parent_running: Got an exception while checking for the parent: ") +
                                   e.what() + ". Returning: " + (retval_on_error ? "true" : "false"));
        return retval_on_error;
    }
}

}  // namespace zv::platform
