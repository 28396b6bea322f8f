/*
 * Takes a path's identity from stat, which follows links. A link and its target therefore compare
 * equal.
 */
#include "utils/platform/file_identity.h"

#include <sys/stat.h>

namespace zv::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // index_high is always 0 here; the inode goes in index_low.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace zv::platform
