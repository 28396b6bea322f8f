// A copy of the launcher executable in bundle mode, so that the task children
// a test starts read the test's own devmode.conf (for example a
// launcher_domain pointing at a local nginx) instead of the checkout's.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/sandbox.h"

namespace zv::test {

class LauncherBundle {
public:
    // Copies ZV_LAUNCHER_EXE with an empty common_resources directory beside
    // it, writes `devmode` as its devmode.conf and makes it the executable
    // of every task child.
    explicit LauncherBundle(const nlohmann::json& devmode);
    ~LauncherBundle();
    LauncherBundle(const LauncherBundle&) = delete;
    LauncherBundle& operator=(const LauncherBundle&) = delete;

    const std::filesystem::path& executable() const { return executable_; }
    // Replaces devmode.conf (children started later read the new one).
    void write_devmode(const nlohmann::json& devmode) const;

private:
    Sandbox dir_;
    std::filesystem::path executable_;
};

}  // namespace zv::test
