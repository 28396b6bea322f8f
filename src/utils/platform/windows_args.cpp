#include "utils/platform/windows_args.h"

namespace zv::platform {

std::string quote_windows_argument(std::string_view arg, bool always_quote) {
    const bool quote = always_quote || arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    out.reserve(arg.size() + 2);
    if (quote) {
        out += '"';
    }
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // The run of backslashes before a quote is doubled, and the quote
            // itself escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote when there is one.
    out.append(quote ? backslashes * 2 : backslashes, '\\');
    if (quote) {
        out += '"';
    }
    return out;
}

std::string windows_command_line(const std::vector<std::string>& args, bool always_quote) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty()) {
            line += ' ';
        }
        line += quote_windows_argument(arg, always_quote);
    }
    return line;
}

}  // namespace zv::platform
