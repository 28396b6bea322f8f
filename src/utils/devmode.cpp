/*
 * Keeps the process's developer overrides in one lazily filled optional: devmode() loads
 * devmode.conf beside the executable on its first call, and set_devmode_for_tests can replace the
 * loaded set. A missing or unreadable file gives an empty object, so every get then returns its
 * default.
 */
#include "utils/devmode.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "utils/paths.h"

namespace zv {

namespace {
std::optional<DevMode>& instance() {
    static std::optional<DevMode> mode;
    return mode;
}
}  // namespace

DevMode DevMode::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return DevMode();
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return DevMode();
    }
    try {
        return DevMode(nlohmann::json::parse(bytes));
    } catch (const nlohmann::json::parse_error& e) {
        throw DevModeParseError(e.what());
    }
}

nlohmann::json DevMode::get(std::string_view key, const nlohmann::json& default_value,
                            bool mandatory) const {
    if (devdata_.is_object()) {
        auto it = devdata_.find(key);
        if (it != devdata_.end()) {
            return *it;
        }
    }
    if (mandatory) {
        throw DevModeKeyError("devmode.conf: missing required key \"" + std::string(key) + "\"");
    }
    return default_value;
}

bool DevMode::has_value(std::string_view key) const {
    auto v = get(key);
    // Only null, false and the empty string count as unset; 0, an empty array or an empty object
    // count as set.
    if (v.is_null() || (v.is_boolean() && !v.get<bool>())) {
        return false;
    }
    if (v.is_string() && v.get<std::string>().empty()) {
        return false;
    }
    return true;
}

const DevMode& devmode() {
    auto& mode = instance();
    // A load that throws DevModeParseError leaves the optional empty, so the next call reads the
    // file again.
    if (!mode) {
        mode = DevMode::load(paths::get_external_executable_dir({"devmode.conf"}));
    }
    return *mode;
}

void set_devmode_for_tests(DevMode mode) { instance() = std::move(mode); }

}  // namespace zv
