/*
 * Gives the system's message for an error number with trailing line breaks and spaces removed;
 * Windows messages end in "\r\n".
 */
#include "utils/platform/os_error.h"

#include <system_error>

namespace zv::platform {

std::string os_error_text(int code) {
    std::string text = std::system_category().message(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace zv::platform
