/*
 * Picks the launcher's own options out of the full argument list.
 */
#include "utils/command_line.h"

#include <algorithm>

namespace zv::command_line {

std::vector<std::string> launcher_options(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return {};
    }
    // The search starts after the program path and stops at the first "--", so {prog, "-x", "--",
    // "a", "--"} gives {"a", "--"}.
    auto dashes = std::find(arguments.begin() + 1, arguments.end(), "--");
    return dashes == arguments.end() ? std::vector<std::string>() : std::vector<std::string>(dashes + 1, arguments.end());
}

}  // namespace zv::command_line
