// Developer and mod-maker overrides from devmode.conf beside the executable
// (the checkout's top directory in source mode). Read once per process.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/errors.h"

namespace zv {

// devmode.conf exists but is not valid JSON.
class DevModeParseError : public Error {
public:
    using Error::Error;
};

// A mandatory key is missing.
class DevModeKeyError : public Error {
public:
    using Error::Error;
};

class DevMode {
public:
    // An empty set of overrides.
    DevMode() = default;
    explicit DevMode(nlohmann::json data) : devdata_(std::move(data)) {}

    // Reads `path`: missing or unreadable gives no overrides; invalid JSON
    // throws DevModeParseError with the parser's text.
    static DevMode load(const std::filesystem::path& path);

    // The value of `key` when present (even when it is null); otherwise
    // `default_value`. With `mandatory`, a missing key throws DevModeKeyError.
    nlohmann::json get(std::string_view key, const nlohmann::json& default_value = nullptr,
                       bool mandatory = false) const;

    // A path-valued override: present, non-null, not false and not empty.
    bool has_value(std::string_view key) const;

    const nlohmann::json& devdata() const { return devdata_; }

private:
    nlohmann::json devdata_ = nlohmann::json::object();
};

// The process's overrides, read on first use from
// get_external_executable_dir("devmode.conf").
const DevMode& devmode();

// Test seam: replaces the process's overrides.
void set_devmode_for_tests(DevMode mode);

}  // namespace zv
