// Helpers shared by the POSIX implementations that start programs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::platform {

// The first executable file named `name` in the directories of PATH.
std::optional<std::string> find_on_path(const std::string& name);

// Starts argv (argv[0] a path, or a name looked up on PATH) with the
// caller's environment; in a session of its own when `detach`; in
// `working_dir` unless that is empty. Throws std::system_error when it cannot
// start.
pid_t spawn(const std::vector<std::string>& argv, bool detach, const std::string& working_dir = {});

}  // namespace zv::platform
