// Starting programs. Every program start of the launcher goes through run():
// a start that Windows refuses because the program demands administrator
// rights falls back to the elevation prompt.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/platform/admin.h"
#include "utils/platform/process_handle.h"

namespace zv::platform {

// Windows' ERROR_ELEVATION_REQUIRED.
constexpr int kErrorElevationRequired = 740;

// Starts program_args[0] with program_args[1:] and does not wait for it; the
// program keeps running when the launcher ends. With `shell` the command runs
// through the system command interpreter (cmd.exe /c on Windows, /bin/sh -c
// elsewhere). When the start fails with error 740 the program is started
// through run_admin instead, and an AdminTask returned; when the player
// refuses that, the critical message box explains it and the result is null.
// Any other failure to start throws std::system_error. A non-empty
// `working_dir` is the program's current directory (empty: the launcher's).
std::unique_ptr<ProcessHandle> run(const std::vector<std::string>& program_args, bool shell = false,
                                   const std::string& working_dir = {});

// The text of the box shown when elevation was refused.
std::string elevation_refused_message(const std::string& program);

namespace detail {
// The plain start (no fallback): throws std::system_error with the system's
// error code.
std::unique_ptr<ProcessHandle> start_process(const std::vector<std::string>& program_args, bool shell,
                                             const std::string& working_dir = {});
}  // namespace detail

// Test seam: the two ways of starting that run() combines. Empty functions
// restore the real ones.
struct Starters {
    std::function<std::unique_ptr<ProcessHandle>(const std::vector<std::string>&, bool)> start;
    std::function<std::unique_ptr<AdminTask>(const std::string&, const std::vector<std::string>&)> run_admin;
};
void use_starters_for_tests(Starters starters);

}  // namespace zv::platform
