// The background-task child alone, without the user interface: the same
// start as the launcher's (configuration, platform hooks, task table) for
// builds that have no toolkit, such as the Windows build of the core.
#include <cstdio>
#include <string>

#include "launcher/tasks.h"
#include "launcher_config/launcher_config.h"
#include "utils/logging.h"
#include "utils/para/child_entry.h"
#include "utils/platform_wiring.h"

int main(int argc, char** argv) {
    zv::logging::start_early_logging();
    if (!zv::launcher_config::configuration()) {
        const std::string message = zv::launcher_config::missing_selection_message();
        std::puts(message.c_str());
        return 1;
    }
    zv::wire_platform_hooks();
    zv::launcher::register_tasks();
    if (!zv::para::is_child_invocation(argc, argv)) {
        std::fprintf(stderr, "usage: %s %s\n", argc > 0 ? argv[0] : "zv_task_child", zv::para::child_switch);
        return 2;
    }
    return zv::para::run_child(argc, argv);
}
