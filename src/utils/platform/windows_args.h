// Joining arguments into one Windows command line by the C runtime's rules,
// so that the started program's argv holds each argument whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// One argument quoted for a Windows command line: enclosed in double quotes
// (always with `always_quote`, otherwise only when it is empty or holds a
// space or a tab); a double quote inside is preceded by a backslash, and
// backslashes directly before a double quote or before the closing quote are
// doubled. Other backslashes stay as they are.
std::string quote_windows_argument(std::string_view arg, bool always_quote = false);

// The quoted arguments joined with single spaces.
std::string windows_command_line(const std::vector<std::string>& args, bool always_quote = false);

}  // namespace zv::platform
