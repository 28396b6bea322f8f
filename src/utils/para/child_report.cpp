/*
 * Maps one decoded child message to a ChildReport by its status text; Para::handle_messagequeue
 * dispatches on the resulting kind.
 */
#include "utils/para/child_report.h"

#include <string>

namespace zv::para {

ChildReport read_child_report(const nlohmann::json& message) {
    ChildReport report;
    // Non-objects and messages without a text status come back as Kind::other with null data.
    if (!message.is_object()) {
        return report;
    }
    auto status = message.find("status");
    if (status == message.end() || !status->is_string()) {
        return report;
    }
    const auto& name = status->get_ref<const std::string&>();
    if (name == "progress") {
        report.kind = ChildReport::Kind::progress;
        auto pct = message.find("percentage");
        // A missing or non-numeric percentage reads as 0.0; an integer converts, so 42 becomes
        // 42.0.
        report.percentage = pct != message.end() && pct->is_number() ? pct->get<double>() : 0.0;
    } else if (name == "resolve") {
        report.kind = ChildReport::Kind::resolve;
    } else if (name == "reject") {
        report.kind = ChildReport::Kind::reject;
    } else if (name == "__ping__") {
        report.kind = ChildReport::Kind::ping;
        // A ping carries no payload, so data is left null.
        return report;
    } else {
        // An unknown status returns other without reading data.
        return report;
    }
    auto data = message.find("data");
    if (data != message.end()) {
        // Only progress, resolve and reject get here; data stays null when absent.
        report.data = *data;
    }
    return report;
}

}  // namespace zv::para
