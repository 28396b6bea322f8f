#include <windows.h>
#include <shellapi.h>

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

}  // namespace zv::platform::detail
