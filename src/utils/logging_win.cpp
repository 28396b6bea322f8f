/*
 * Returns a file's creation time as a std::filesystem time on Windows: GetFileAttributesExW gives
 * the FILETIME, which is converted through system_clock. If the attributes cannot be read, it
 * falls back to the last write time, which is file_time_type::min() when that also fails.
 */
#include <windows.h>

#include <chrono>

#include "utils/logging.h"

namespace zv::logging {

namespace fs = std::filesystem;

fs::file_time_type creation_time(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        // FILETIME counts 100 ns intervals since 1601-01-01.
        const long long ticks = (static_cast<long long>(data.ftCreationTime.dwHighDateTime) << 32) |
                                data.ftCreationTime.dwLowDateTime;
        // Subtracting the offset moves the count to the Unix epoch that system_clock uses.
        const long long unix_ticks = ticks - 116444736000000000LL;
        const auto since_epoch = std::chrono::duration<long long, std::ratio<1, 10000000>>(unix_ticks);
        return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
    }
    std::error_code ec;
    return fs::last_write_time(path, ec);
}

}  // namespace zv::logging
