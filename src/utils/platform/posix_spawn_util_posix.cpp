/*
 * Finds programs on PATH and starts them with posix_spawn, passing the caller's environment
 * through environ.
 */
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "utils/platform/posix_spawn_util.h"

extern char** environ;

namespace zv::platform {

std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    const std::string dirs = path;
    std::size_t start = 0;
    // The <= lets the part after the last ':' be tried, including an empty one. An empty part
    // means the current directory. PATH "/bin::/usr/bin" tries "/bin", ".", then "/usr/bin", and
    // an empty PATH tries only ".".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        // access with X_OK tests execute permission for the real user and group ids.
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& argv, bool detach, const std::string& working_dir) {
    if (argv.empty()) {
        throw std::system_error(EINVAL, std::generic_category(), "no program to start");
    }
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        // The strings stay owned by argv, which outlives the spawn call. The const_cast is only
        // there to meet the char* signature.
        raw.push_back(const_cast<char*>(a.c_str()));
    }
    raw.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (detach) {
        // POSIX_SPAWN_SETSID starts the child in a new session, away from the caller's process
        // group and controlling terminal.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    }
    pid_t pid = -1;
    // A name without '/' is looked up on PATH by posix_spawnp. Any '/' makes it a path, which is
    // used as given.
    const int rc = argv[0].find('/') == std::string::npos
                       ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, raw.data(), environ)
                       : posix_spawn(&pid, argv[0].c_str(), &actions, &attr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno, so rc becomes the
    // system_error code.
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
    }
    // The child is not waited for here.
    return pid;
}

}  // namespace zv::platform
