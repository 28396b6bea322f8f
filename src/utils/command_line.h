// The program's command line as Unicode text.
#pragma once

#include <string>
#include <vector>

namespace zv::command_line {

// The program's arguments, the program's own path first, as UTF-8 text. On
// Windows they come from the wide command line (GetCommandLineW split by
// CommandLineToArgvW): the C runtime's argv is in the ANSI code page, where
// a path with characters outside it arrives with "?" in their place.
// Elsewhere `argv` as given.
std::vector<std::string> program_arguments(int argc, char** argv);

// The launcher's own options: the arguments after the first lone "--"
// (everything before it belongs to the toolkit); none without a "--".
std::vector<std::string> launcher_options(const std::vector<std::string>& arguments);

}  // namespace zv::command_line
