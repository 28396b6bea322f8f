// The demo community of tools/demo (nginx as master server, opentracker, one
// aria2c seeder per mod, the game servers' status ports, stand-ins for the
// game, Steam and the TeamSpeak client), served while the object lives. Its
// data is kept in the build directory between runs (generated once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/sandbox.h"

namespace zv::test {

class DemoCommunity {
public:
    DemoCommunity();
    ~DemoCommunity();
    DemoCommunity(const DemoCommunity&) = delete;
    DemoCommunity& operator=(const DemoCommunity&) = delete;

    bool up() const { return up_; }
    // The developer overrides that point a launcher at the community and at
    // its stand-ins.
    nlohmann::json devmode() const { return info_.value("devmode", nlohmann::json::object()); }
    // The seeder's copy of a mod.
    std::filesystem::path seeded_mod(const std::string& folder) const { return root_ / "data" / "mods" / folder; }
    // The stand-ins' directory ("Arma 3", "Steam", "TeamSpeak 3 Client").
    std::filesystem::path standins() const { return root_ / "standins"; }
    std::string log() const;
    // Holds (SIGSTOP) or lets go (SIGCONT) the master server and every seeder:
    // on loopback a download takes less than a second, too short to be seen.
    void hold(bool held) const;
    // What the community has served of `folder` so far: the bytes its aria2c
    // seeder read from the mod's files to send them (its process's read
    // counter, so the reading of the start-up check is in it too) and the
    // body bytes nginx sent as web seed since the access log was `from`
    // bytes long.
    long long seeder_read_bytes(const std::string& folder) const;
    std::uintmax_t access_log_size() const;
    long long web_seed_bytes(const std::string& folder, std::uintmax_t from) const;

private:
    std::filesystem::path access_log() const { return root_ / "nginx" / "logs" / "access.log"; }

    Sandbox ready_dir_;
    std::filesystem::path root_;
    ChildProcess process_;
    nlohmann::json info_ = nlohmann::json::object();  // stays empty when the community did not come up
    bool up_ = false;
};

}  // namespace zv::test
