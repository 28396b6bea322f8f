/*
 * Starts programs through a pair of replaceable starters. current_starters copies any test
 * starters under the mutex and fills each empty one with the real start or run_admin. run then
 * tries the plain start and, only on the elevation-required error, asks run_admin to start the
 * program with administrator rights.
 */
#include "utils/platform/process_launcher.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "utils/platform/platform_hooks.h"

namespace zv::platform {

namespace {

std::mutex g_mutex;
Starters g_starters;

// The lock is held only for the copy, so the starters run without it. working_dir is captured by
// value and reaches only the real start; test starters never see it.
Starters current_starters(const std::string& working_dir) {
    const std::lock_guard lock(g_mutex);
    Starters s = g_starters;
    if (!s.start) {
        s.start = [working_dir](const std::vector<std::string>& args, bool shell) {
            return detail::start_process(args, shell, working_dir);
        };
    }
    if (!s.run_admin) {
        s.run_admin = run_admin;
    }
    return s;
}

}  // namespace

void use_starters_for_tests(Starters starters) {
    const std::lock_guard lock(g_mutex);
    g_starters = std::move(starters);
}

std::string elevation_refused_message(const std::string& program) {
    return "\n"
           "A program that requires administrator rights could not be run:\n"
           "\n" +
           program +
           "\n"
           "\n"
           "THE LAUNCHER MAY WORK INCORRECTLY FROM THIS POINT ON!\n"
           "\n"
           "To fix this, either run the launcher as an administrator\n"
           "(not recommended) or reconfigure the program:\n"
           "\n"
           "-Right-click on the program\n"
           "-Select \"Properties\"\n"
           "-Open the \"Compatibility\" tab\n"
           "-Uncheck \"Run this program as an Administrator\"\n";
}

std::unique_ptr<ProcessHandle> run(const std::vector<std::string>& program_args, bool shell,
                                   const std::string& working_dir) {
    const Starters starters = current_starters(working_dir);
    try {
        return starters.start(program_args, shell);
    } catch (const std::system_error& e) {
        // Any other error code, or one from a different category, is rethrown unchanged. An empty
        // argument list is rethrown too, since there would be no program to elevate.
        if (e.code() != std::error_code(kErrorElevationRequired, std::system_category()) || program_args.empty()) {
            throw;
        }
    }
    log(LogLevel::info, "Process: " + program_args[0] + " requires elevation; asking for it");
    const std::vector<std::string> args(program_args.begin() + 1, program_args.end());
    std::unique_ptr<AdminTask> task = starters.run_admin(program_args[0], args);
    if (!task) {
        show_critical_messagebox(elevation_refused_message(program_args[0]), "Error!");
        return nullptr;
    }
    return task;
}

}  // namespace zv::platform
