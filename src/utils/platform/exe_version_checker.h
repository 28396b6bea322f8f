// The version numbers of an executable file, from its version resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zv::platform {

// The four 16-bit numbers of the fixed file version: major and minor from
// FileVersionMS (high and low word), third and fourth from FileVersionLS.
struct WinVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t third = 0;
    std::uint16_t fourth = 0;

    bool operator==(const WinVersion&) const = default;
};

// The file's version; nullopt when it has no version resource or cannot be
// read. Systems without version resources always give nullopt.
std::optional<WinVersion> get_version(const std::string& path);

// Splits the two double words of the fixed file information.
constexpr WinVersion win_version_from(std::uint32_t file_version_ms, std::uint32_t file_version_ls) {
    return WinVersion{static_cast<std::uint16_t>(file_version_ms >> 16),
                      static_cast<std::uint16_t>(file_version_ms & 0xFFFF),
                      static_cast<std::uint16_t>(file_version_ls >> 16),
                      static_cast<std::uint16_t>(file_version_ls & 0xFFFF)};
}

}  // namespace zv::platform
