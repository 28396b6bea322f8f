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
    up_ = wait_for([&] { return fs::exists(ready); }, 300s, 100ms);
    if (up_) {
        info_ = json::parse(read_file(ready));
    }
}

DemoCommunity::~DemoCommunity() {
    hold(false);
    process_.stop(SIGTERM, 20s);
}

std::string DemoCommunity::log() const { return read_file(ready_dir_.path() / "demo.log"); }

void DemoCommunity::hold(bool held) const {
    const json all = info_.value("pids", json::object());
    for (const auto& [name, pid] : all.items()) {
        if (name.rfind("seed", 0) != 0 && name != "nginx") {
            continue;
        }
        // nginx serves from its worker, a child of the one started.
        std::istringstream children(read_file(fmt::format("/proc/{0}/task/{0}/children", pid.get<int>())));
        std::vector<int> pids{pid.get<int>()};
        for (int child = 0; children >> child;) {
            pids.push_back(child);
        }
        for (int each : pids) {
            ::kill(each, held ? SIGSTOP : SIGCONT);
        }
    }
}

}  // namespace zv::test
