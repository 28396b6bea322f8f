// On POSIX the file-system encoding is UTF-8: text passes through unchanged
// once it is known to be valid, in both directions.
#include "utils/platform/unicode_helpers.h"

namespace zv::platform {

namespace {

void check_utf8(std::string_view data) { static_cast<void>(to_utf32(data)); }

}  // namespace

std::string u_to_fs(std::string_view text) {
    try {
        check_utf8(text);
    } catch (const UnicodeDecodeError& e) {
        throw UnicodeEncodeError(std::string("text is not valid UTF-8: ") + e.what());
    }
    return std::string(text);
}

std::string fs_to_u(std::string_view bytes) {
    check_utf8(bytes);
    return std::string(bytes);
}

}  // namespace zv::platform
