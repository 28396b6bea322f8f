/*
 * Copies argv unchanged, treating it as UTF-8 already.
 */
#include "utils/command_line.h"

namespace zv::command_line {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace zv::command_line
