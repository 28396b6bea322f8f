/*
 * Outside Windows, long paths need no rewriting: the path comes back unchanged.
 */
#include "utils/long_path.h"

namespace zv {

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace zv
