#include "utils/platform/file_identity.h"

#include <windows.h>

namespace zv::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    // Backup semantics are what let CreateFileW open a directory; read sharing
    // keeps other programs working with it undisturbed.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!ok) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace zv::platform
