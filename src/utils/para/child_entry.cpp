#include "utils/para/child_entry.h"

#include <cstdio>
#include <cstring>

namespace zv::para {

bool is_child_invocation(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], child_switch) == 0;
}

int run_child(int /*argc*/, char** /*argv*/) {
    // Background tasks are not available in this build yet.
    std::fputs("Para: no task runner in this build\n", stderr);
    return 1;
}

}  // namespace zv::para
