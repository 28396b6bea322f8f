#include "utils/long_path.h"

#include <string>

namespace zv {

std::filesystem::path long_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    if (native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\")) {
        return path;
    }
    // The extended form is taken literally: no "/" and no "." or "..".
    std::wstring full = std::filesystem::absolute(path).lexically_normal().make_preferred().native();
    // Keeps the backslash of a bare drive root such as "C:\" (size 3).
    if (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    // "\\server\share" becomes "\\?\UNC\server\share".
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

}  // namespace zv
