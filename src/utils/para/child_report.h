// How the parent reads one message of a child.
#pragma once

#include <nlohmann/json.hpp>

namespace zv::para {

// What the parent makes of one message from a child: its status (anything
// unknown, or a message without a text status, is `other`), its `data` (null
// when absent) and its `percentage` (0.0 unless a number).
struct ChildReport {
    enum class Kind { progress, resolve, reject, ping, other };
    Kind kind = Kind::other;
    nlohmann::json data;
    double percentage = 0.0;
};
ChildReport read_child_report(const nlohmann::json& message);

}  // namespace zv::para
