// One line per task function: the name the parent asks for and the function
// the child runs. Add new tasks here.
#include "tasks.h"

#include "sync/metadata_tasks.h"
#include "sync/preparer.h"
#include "sync/torrent_syncer.h"
#include "third_party/steam_query.h"
#include "utils/para/task_registry.h"
#include "utils/para/test_tasks.h"

namespace zv::launcher {

void register_tasks() {
    // Harmless tasks used by the tests and benchmarks of the task machinery.
    para::register_test_tasks();
    // "download_description", "checkmods"
    sync::register_metadata_tasks();
    // "sync", "symlink_mod"
    sync::register_sync_tasks();
    // "prepare_all"
    sync::register_preparer_tasks();
    // "query_servers"
    third_party::steam_query::register_steam_query_tasks();
}

}  // namespace zv::launcher
