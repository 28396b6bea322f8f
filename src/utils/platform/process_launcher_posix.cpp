/*
 * Starts a program by spawning its arguments, converted to the file-system encoding. A shell start
 * prefixes /bin/sh -c, so the first argument becomes the shell command and the later ones its $0,
 * $1 and onward.
 */
#include "utils/platform/posix_spawn_util.h"
#include "utils/platform/process_launcher.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform::detail {

std::unique_ptr<ProcessHandle> start_process(const std::vector<std::string>& program_args, bool shell,
                                             const std::string& working_dir) {
    std::vector<std::string> argv = u_to_fs_list(program_args);
    if (shell && !argv.empty()) {
        argv.insert(argv.begin(), {"/bin/sh", "-c"});
    }
    return std::make_unique<ProcessHandle>(static_cast<std::intptr_t>(spawn(argv, true, working_dir.empty() ? std::string() : u_to_fs(working_dir))));
}

}  // namespace zv::platform::detail
