// Executables here carry no Windows version resource.
#include "utils/platform/exe_version_checker.h"

namespace zv::platform {

std::optional<WinVersion> get_version(const std::string&) { return std::nullopt; }

}  // namespace zv::platform
