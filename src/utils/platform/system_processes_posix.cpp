// Processes from /proc: the image name is the executable's file name (from
// /proc/PID/exe, or /proc/PID/comm when the link cannot be read), the path is
// the target of /proc/PID/exe.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "utils/platform/system_processes.h"

namespace zv::platform {

namespace {

// The parent at start-up: a process whose parent ends is adopted by another
// one, so getppid() alone cannot tell.
const pid_t g_initial_parent = getppid();

std::optional<std::string> read_link(const std::string& path) {
    // readlink does not terminate the text and cuts it silently at the buffer size. A result that
    // fills the whole buffer may therefore be cut, so it is retried with double the room: 256, 512
    // and so on.
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> read_comm(const std::string& dir) {
    std::ifstream in(dir + "/comm");
    std::string name;
    // Only the first line counts. A missing file, as for a process that has just ended, or an
    // empty name gives nullopt.
    if (!in || !std::getline(in, name) || name.empty()) {
        return std::nullopt;
    }
    return name;
}

std::string file_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> processes;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) {
        throw std::system_error(errno, std::generic_category(), "cannot list /proc");
    }
    while (const dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        // Only names made wholly of digits are processes; self, . and 12a are skipped.
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        const std::string dir = std::string("/proc/") + entry->d_name;
        ProcessInfo info;
        info.pid = static_cast<std::uint32_t>(pid);
        info.executable_path = read_link(dir + "/exe");
        if (info.executable_path) {
            static const std::string deleted = " (deleted)";
            auto& p = *info.executable_path;
            // The kernel marks an executable deleted since its start with this suffix. It is cut
            // so the path and image name match the file's own name. A path made of the suffix
            // alone is kept as it is.
            if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0) {
                p.resize(p.size() - deleted.size());
            }
            info.image_name = file_name(p);
        } else if (auto comm = read_comm(dir)) {
            info.image_name = *comm;
        } else {
            continue;  // ended meanwhile
        }
        processes.push_back(std::move(info));
    }
    return processes;
}

namespace detail {

void terminate_process(std::uint32_t pid) {
    // SIGKILL cannot be caught or ignored, so the target gets no chance to clean up.
    if (kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        throw std::system_error(errno, std::generic_category(), "kill " + std::to_string(pid));
    }
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(getpid()); }

bool parent_running() {
    // The process has been adopted by another one, so the original parent has ended.
    if (getppid() != g_initial_parent) {
        return false;
    }
    // Signal 0 only tests whether the process exists. EPERM means it exists but may not be
    // signalled by us.
    if (kill(g_initial_parent, 0) == 0 || errno == EPERM) {
        return true;
    }
    if (errno == ESRCH) {
        return false;
    }
    // Any other errno cannot answer the question, so it becomes an exception.
    throw std::system_error(errno, std::generic_category(), "signal 0 to the parent");
}

}  // namespace detail

}  // namespace zv::platform
