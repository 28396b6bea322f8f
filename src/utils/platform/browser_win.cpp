#include <windows.h>
#include <shellapi.h>

#include <exception>

#include "utils/platform/browser.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform::detail {

// The wide entry point takes every character, where the ANSI one would lose
// those outside the code page.
void open_with_default_handler(const std::string& target) {
    ShellExecuteW(nullptr, L"open", to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool path_exists(const std::string& path) {
    return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b) {
    try {
        return casefold(from_wide(a.native())) == casefold(from_wide(b.native()));
    } catch (const std::exception&) {
        // A name that is not valid UTF-16 only matches itself.
        return a.native() == b.native();
    }
}

}  // namespace zv::platform::detail
