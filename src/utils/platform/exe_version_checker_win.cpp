/*
 * Reads a file's fixed version through the Win32 version API in three steps. It takes the block
 * size, then reads the whole block, then queries the root "\" value, which holds the
 * VS_FIXEDFILEINFO.
 */
#include <windows.h>

#include <exception>
#include <vector>

#include "utils/platform/exe_version_checker.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform {

std::optional<WinVersion> get_version(const std::string& path) {
    try {
        const std::wstring file = to_wide(path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
        if (size == 0) {
            return std::nullopt;
        }
        std::vector<BYTE> data(size);
        if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
            return std::nullopt;
        }
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        // The pointer returned by the query points into `data`, so it is used only while `data`
        // lives. A length shorter than the structure is treated as no version.
        if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
            length < sizeof(VS_FIXEDFILEINFO)) {
            return std::nullopt;
        }
        return win_version_from(info->dwFileVersionMS, info->dwFileVersionLS);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zv::platform
