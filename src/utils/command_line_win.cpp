/*
 * Rebuilds the arguments from the wide command line as UTF-8, falling back to argv when splitting
 * fails.
 */
#include <windows.h>

#include <shellapi.h>

#include "utils/command_line.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::command_line {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    // count comes from the wide command line, not argc; the array must be released with LocalFree,
    // as done below.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(platform::from_wide(wide[i]));
    }
    LocalFree(wide);
    return out;
}

}  // namespace zv::command_line
