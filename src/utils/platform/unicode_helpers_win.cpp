// On Windows the file-system encoding of byte paths and arguments is the
// active ANSI code page. Both directions are strict: no best-fit characters,
// no default character, no invalid byte sequences.
#include <windows.h>

#include "utils/platform/os_error.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform {

std::string u_to_fs(std::string_view text) {
    std::wstring wide;
    try {
        wide = to_wide(text);
    } catch (const UnicodeDecodeError& e) {
        throw UnicodeEncodeError(std::string("text is not valid UTF-8: ") + e.what());
    }
    if (wide.empty()) {
        return {};
    }
    // A UTF-8 code page takes neither the best-fit flag nor the default
    // character; there every character that to_wide accepted has a form.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used_default_ptr = utf8 ? nullptr : &used_default;
    const int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, used_default_ptr);
    if (size <= 0 || used_default) {
        throw UnicodeEncodeError("the active code page (" + std::to_string(GetACP()) +
                                 ") can't encode the text");
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        used_default_ptr);
    return out;
}

std::string fs_to_u(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                         nullptr, 0);
    if (size <= 0) {
        throw UnicodeDecodeError("the active code page (" + std::to_string(GetACP()) +
                                 ") can't decode the bytes: " + os_error_text(static_cast<int>(GetLastError())));
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
    return from_wide(wide);
}

}  // namespace zv::platform
