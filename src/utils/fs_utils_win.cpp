// Windows side of the file-system helpers: removing a tree through the
// system's own functions on the extended path, so that trees deeper than
// 260 characters go as well (mingw's C runtime cannot list them).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <system_error>

#include "utils/fs_utils.h"
#include "utils/long_path.h"

namespace zv::fs_utils {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const std::wstring& path) {
    const DWORD code = GetLastError();
    // The same error codes std::filesystem reports for these failures.
    throw fs::filesystem_error(what, fs::path(path), std::error_code(static_cast<int>(code), std::system_category()));
}

void remove_extended(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fail("remove_tree", path);
    }
    // Windows refuses to delete a read-only file or directory.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A junction or directory link goes as a link: never into its target.
    if (directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            fail("remove_tree", path);
        }
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") {
                try {
                    remove_extended(path + L"\\" + name);
                } catch (...) {
                    FindClose(find);
                    throw;
                }
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (!(directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
        fail("remove_tree", path);
    }
}

}  // namespace

void remove_tree(const fs::path& path) { remove_extended(long_path(path).native()); }

}  // namespace zv::fs_utils
