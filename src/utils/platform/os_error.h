// Text of operating-system error numbers.
#pragma once

#include <string>

namespace zv::platform {

// The system's message for error number `code` (errno on POSIX, a Win32
// error code on Windows), without trailing line ends.
std::string os_error_text(int code);

}  // namespace zv::platform
