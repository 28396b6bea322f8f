// Task functions by name. A child process receives the name of its task
// through the pipe and looks the function up here. The executable registers
// its tasks in one explicit function called at start-up before it acts as a
// child (see src/launcher/tasks.cpp), never from static initialisers, which a
// static library may drop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::para {

class ConnectionWrapper;

// A task: the child end of the pipe and the arguments (a JSON array, copied
// from the parent). It reports through the connection; any exception it
// lets escape becomes a reject when started with protected_para.
using TaskFunction = std::function<void(ConnectionWrapper& connection, const nlohmann::json& args)>;

// Registers (or replaces) the task `name`.
void register_task(const std::string& name, TaskFunction function);

// The task `name`, or null when none is registered under that name.
const TaskFunction* find_task(const std::string& name);

// Names of every registered task, sorted.
std::vector<std::string> registered_tasks();

}  // namespace zv::para
