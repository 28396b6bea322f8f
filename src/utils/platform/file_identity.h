// Identity of a directory on its volume, used to notice when two paths (for
// example through a junction or a symbolic link) lead to the same directory.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zv::platform {

// POSIX: device and inode. Windows: volume serial number and the high and
// low parts of the file index.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index_high = 0;
    std::uint64_t index_low = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the directory (or file) at `path`, following links; none
// when it cannot be taken (missing, unreadable, refused).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace zv::platform
