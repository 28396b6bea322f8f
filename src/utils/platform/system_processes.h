// Questions about running processes, and killing them. Every scan works on a
// snapshot of a list that changes under it: a process that ends or refuses
// access while it is being inspected is skipped and the scan goes on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zv::platform {

struct ProcessInfo {
    std::uint32_t pid = 0;
    // The executable's file name, such as "Steam.exe".
    std::string image_name;
    // The executable's full path; nullopt when it cannot be read (access
    // denied for elevated processes or those of other users).
    std::optional<std::string> executable_path;
};

// A snapshot of the running processes. Processes whose image name cannot be
// read are left out.
std::vector<ProcessInfo> list_processes();

// True when any running process's image name equals one of `names` under
// casefold.
bool program_running(const std::vector<std::string>& names);
inline bool program_running(std::initializer_list<std::string> names) {
    return program_running(std::vector<std::string>(names));
}

// `path` made absolute and normalised without resolving links, then
// casefolded: the form in which executable paths are compared.
std::string comparable_path(const std::string& path);

// True when a running process was started from this very file (comparing
// comparable_path of both). A process whose path cannot be read never
// matches, so false can be wrong for elevated or foreign processes.
bool file_running(const std::string& path);

// Kills (without asking) every process whose image name equals `name` under
// casefold, except the calling process itself.
void kill_program(const std::string& name);

// True while the parent of the current process still exists. When that
// cannot be told, logs why and returns `retval_on_error`.
bool is_parent_running(bool retval_on_error = true);

namespace detail {
// Ends the process at once; throws std::system_error on failure.
void terminate_process(std::uint32_t pid);
std::uint32_t current_pid();
// Whether the parent still runs; throws std::runtime_error when that cannot
// be told.
bool parent_running();
}  // namespace detail

}  // namespace zv::platform
