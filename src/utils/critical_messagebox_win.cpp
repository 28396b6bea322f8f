// Native boxes through MessageBoxW, without owner window.
#include "utils/critical_messagebox.h"

#include <windows.h>

#include <string>

#undef MessageBox

namespace zv::critical_messagebox {

namespace {

// Converts UTF-8 to UTF-16: the first call counts the wide characters and the second fills a
// string of exactly that length.
std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

std::optional<int> MessageBox(const std::string& message, const std::string& title,
                              unsigned flags) {
    print_box(message, title);
    // The flags go through unchanged because the header's icon constants carry Windows' MB_ICON
    // values. A zero result means no box could be shown; otherwise the pressed button's id comes
    // back, and IDOK equals ANSWER_OK.
    int result = MessageBoxW(nullptr, wide(message).c_str(), wide(title).c_str(), flags);
    if (result == 0) {
        return std::nullopt;
    }
    return result;
}

std::optional<bool> ask_yes_no(const std::string& message, const std::string& title) {
    print_box(message, title);
    int result = MessageBoxW(nullptr, wide(message).c_str(), wide(title).c_str(),
                             MB_YESNO | MB_ICONQUESTION);
    if (result == 0) {
        return std::nullopt;
    }
    // Any shown answer other than IDYES counts as no.
    return result == IDYES;
}

}  // namespace zv::critical_messagebox
