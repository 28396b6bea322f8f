/*
 * Task functions live in one function-local map keyed by name and seeded with _protected_call;
 * register_task inserts or overwrites, and registered_tasks returns names in the map's sorted
 * order.
 */
#include "utils/para/task_registry.h"

#include <map>

#include "utils/para/para.h"

namespace zv::para {

namespace {
std::map<std::string, TaskFunction>& registry() {
    static std::map<std::string, TaskFunction> tasks = {{"_protected_call", _protected_call}};
    return tasks;
}
}  // namespace

void register_task(const std::string& name, TaskFunction function) {
    registry()[name] = std::move(function);
}

const TaskFunction* find_task(const std::string& name) {
    auto it = registry().find(name);
    // The pointer addresses the map's node, which later insertions do not move.
    return it == registry().end() ? nullptr : &it->second;
}

std::vector<std::string> registered_tasks() {
    std::vector<std::string> names;
    for (const auto& entry : registry()) {
        names.push_back(entry.first);
    }
    return names;
}

}  // namespace zv::para
