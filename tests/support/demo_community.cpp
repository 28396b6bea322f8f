/*
 * Runs tools/demo/demo.py serve as a child and waits for the JSON file it writes when ready. That
 * JSON, kept in info_, holds a "pids" map that every other method uses. hold pauses or resumes the
 * seeders and nginx with SIGSTOP and SIGCONT. seeder_read_bytes and web_seed_bytes measure traffic
 * from /proc I/O counters and from the nginx access log.
 */
#include "support/demo_community.h"

#include <signal.h>

#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace zv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

DemoCommunity::DemoCommunity() {
    root_ = fs::path(ZV_BUILD_DIR) / "demo-community";
    const fs::path ready = ready_dir_.path() / "ready.json";
    process_ = ChildProcess({"/usr/bin/python3", ZV_SOURCE_DIR "/tools/demo/demo.py", "serve", root_.string(),
                             "--ready", ready.string()},
                            {}, ready_dir_.path() / "demo.log");
    // Waits up to 300 s, polling every 100 ms. If the file never appears, info_ stays empty, so
    // pid lookups later fall back to their defaults.
    up_ = wait_for([&] { return fs::exists(ready); }, 300s, 100ms);
    if (up_) {
        info_ = json::parse(read_file(ready));
    }
}

DemoCommunity::~DemoCommunity() {
    // Resumes anything paused by hold, so those processes are running again when demo.py is told
    // to end.
    hold(false);
    process_.stop(SIGTERM, 20s);
}

std::string DemoCommunity::log() const { return read_file(ready_dir_.path() / "demo.log"); }

void DemoCommunity::hold(bool held) const {
    const json all = info_.value("pids", json::object());
    for (const auto& [name, pid] : all.items()) {
        // rfind with position 0 is a prefix test: only names starting with "seed", plus exactly
        // "nginx", are signalled.
        if (name.rfind("seed", 0) != 0 && name != "nginx") {
            continue;
        }
        // nginx serves from its worker, a child of the one started.
        std::istringstream children(read_file(fmt::format("/proc/{0}/task/{0}/children", pid.get<int>())));
        // The children file lists only direct children of the main thread, so grandchildren are
        // not signalled.
        std::vector<int> pids{pid.get<int>()};
        for (int child = 0; children >> child;) {
            pids.push_back(child);
        }
        for (int each : pids) {
            ::kill(each, held ? SIGSTOP : SIGCONT);
        }
    }
}

long long DemoCommunity::seeder_read_bytes(const std::string& folder) const {
    // A folder with no "seed-" entry gives pid 0.
    const int pid = info_.value("pids", json::object()).value("seed-" + folder, 0);
    std::istringstream io(read_file(fmt::format("/proc/{}/io", pid)));
    std::string key;
    long long value = -1;
    // Scans the key/value pairs of /proc/<pid>/io for rchar, the bytes the process has read.
    // Returns -1 when rchar is not found.
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}
std::uintmax_t DemoCommunity::access_log_size() const {
    std::error_code ec;
    const auto size = fs::file_size(access_log(), ec);
    // A missing log counts as size 0, which still works as the `from` offset of web_seed_bytes.
    return ec ? 0 : size;
}
// Only log lines after byte offset `from` are summed. Passing the result of an earlier
// access_log_size() therefore counts just the requests made since then.
long long DemoCommunity::web_seed_bytes(const std::string& folder, std::uintmax_t from) const {
    const std::string log = read_file(access_log());
    std::string wanted = "/mods/" + folder + "/";
    // Only the first '@' is replaced with %40, matching how it appears in request lines.
    if (wanted.find('@') != std::string::npos) {
        wanted.replace(wanted.find('@'), 1, "%40");
    }
    long long total = 0;
    std::istringstream lines(from < log.size() ? log.substr(from) : std::string());
    for (std::string line; std::getline(lines, line);) {
        // ... "GET /mods/%40X/file HTTP/1.1" 206 1048576 "-" "agent"
        const auto request_end = line.find("\" ", line.find(wanted) == std::string::npos ? line.size() : line.find(wanted));
        if (line.find(wanted) == std::string::npos || request_end == std::string::npos) {
            continue;
        }
        // Skips the quote and space, then reads status and byte count. "206 1048576" adds 1048576,
        // while a "-" byte field fails extraction and adds nothing.
        std::istringstream rest(line.substr(request_end + 2));
        int status = 0;
        long long bytes = 0;
        if (rest >> status >> bytes) {
            total += bytes;
        }
    }
    return total;
}

}  // namespace zv::test
