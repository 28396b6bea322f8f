/*
 * Runs a program elevated through pkexec and decides by polling whether the prompt was granted. A
 * fresh temporary directory holds a marker path. The shell that pkexec starts creates the marker
 * before it execs the program, so the marker's presence means authorisation went through. The
 * Cleanup guard removes the directory on every return or throw, including while the program still
 * runs.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "utils/platform/admin.h"
#include "utils/platform/platform_hooks.h"
#include "utils/platform/posix_spawn_util.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform {

namespace {

// pkexec's exit codes when the program was never started.
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;

}  // namespace

std::unique_ptr<AdminTask> run_admin(const std::string& executable, const std::vector<std::string>& args) {
    const std::optional<std::string> pkexec = find_on_path("pkexec");
    if (!pkexec) {
        log(LogLevel::warning, "Admin: pkexec is not installed; cannot run " + executable + " elevated");
        return nullptr;
    }
    char dir_template[] = "/tmp/zv-admin-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    const std::filesystem::path dir = dir_template;
    const std::string marker = (dir / "started").string();
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};

    // pkexec runs /bin/sh -c with a fixed script. "$0" receives the marker path, and "$@" receives
    // the executable and its arguments. The script truncates or creates the marker, then replaces
    // itself with the program. No argument is pasted into the script text.
    std::vector<std::string> argv = {*pkexec, "/bin/sh", "-c", ": > \"$0\" && exec \"$@\"", marker,
                                     u_to_fs(executable)};
    for (const auto& a : args) {
        argv.push_back(u_to_fs(a));
    }
    const pid_t pid = spawn(argv, false);
    auto task = std::make_unique<AdminTask>(static_cast<std::intptr_t>(pid));
    for (;;) {
        // Checked before the exit code, so a granted prompt returns the task at once, even while
        // the program keeps running.
        if (std::filesystem::exists(marker)) {
            return task;
        }
        if (const auto code = task->poll(0)) {
            // The marker is checked again because it may have appeared between the first check and
            // pkexec ending. With the marker present, 126 or 127 is the program's own exit code
            // and not a refusal.
            if (!std::filesystem::exists(marker) && (*code == kDismissed || *code == kNotAuthorised)) {
                log(LogLevel::info, "Admin: elevation refused for " + executable);
                return nullptr;
            }
            return task;
        }
        // There is no timeout: the caller stays blocked for as long as the prompt is open.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zv::platform
