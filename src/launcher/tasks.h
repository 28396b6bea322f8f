// The table of every task function the launcher can run in a child process.
#pragma once

namespace zv::launcher {

// Registers every task function by name. main() calls it before this
// process may act as a task child.
void register_tasks();

}  // namespace zv::launcher
