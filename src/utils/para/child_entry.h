// The hidden command-line switch that turns the launcher executable into a
// background-task child, and the child's entry point. The child runs its
// task and exits before the user-interface toolkit is touched.
#pragma once

namespace zv::para {

// First argument of a task child's command line.
inline constexpr const char* child_switch = "--zv-task-child";

// Whether argv asks this process to be a task child.
bool is_child_invocation(int argc, char** argv);

// Runs the task the parent sends and returns the process exit status.
int run_child(int argc, char** argv);

}  // namespace zv::para
