// Paths that may exceed the classic 260-character limit of Windows.
#pragma once

#include <filesystem>

namespace zv {

// On Windows, `path` made absolute and normal ("." and ".." resolved,
// backslashes) in the extended form "\\?\C:\..." or "\\?\UNC\server\share\...",
// which the system's file functions take at any length (up to 32 767
// characters) whatever the program's manifest or the system's settings say.
// Give it to Win32 functions only: the C runtime and std::filesystem of
// mingw-w64 do not understand it. Elsewhere `path` itself.
std::filesystem::path long_path(const std::filesystem::path& path);

}  // namespace zv
