// Starting a program with administrator rights.
//
// Windows: ShellExecuteEx with the verb "runas" shows the elevation prompt
// and returns once the player has answered it.
//
// POSIX: elevation means pkexec (polkit), found on PATH. The program is run
// as `pkexec /bin/sh -c '<mark started> && exec "$@"' ...`, and run_admin
// returns once the marker shows that authorisation succeeded, or pkexec has
// ended. pkexec ending with 126 (dialog dismissed) or 127 (not authorised)
// before the program started is a refused prompt. Without pkexec there is no
// way to elevate, which also behaves as a refused prompt.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utils/platform/process_handle.h"

namespace zv::platform {

// The handle of a program started with elevation. It owns the process
// handle, which stays valid until the task goes away.
class AdminTask : public ProcessHandle {
public:
    using ProcessHandle::ProcessHandle;
};

// Starts `executable` with `args` elevated, each argument quoted by the
// Windows command-line rules. Null when the player refused elevation; any
// other failure throws std::system_error.
std::unique_ptr<AdminTask> run_admin(const std::string& executable, const std::vector<std::string>& args);

}  // namespace zv::platform
