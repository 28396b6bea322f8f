/*
 * Reads a file's birth time through Linux statx and converts it to the filesystem clock.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "utils/logging.h"

namespace zv::logging {

namespace fs = std::filesystem;

fs::file_time_type creation_time(const fs::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0) {
        // statx sets STATX_BTIME in stx_mask only when the file system reports a birth time;
        // otherwise the modification time is used.
        const auto& t = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime : stx.stx_mtime;
        const auto since_epoch = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
    }
    // If statx fails, last_write_time is asked instead, and its error form returns
    // file_time_type::min().
    std::error_code ec;
    return fs::last_write_time(path, ec);
}

}  // namespace zv::logging
