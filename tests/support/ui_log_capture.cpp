/*
 * Adds a ring-buffer sink to the default logger that keeps the last 20000 messages, each formatted
 * as "level|message", and lowers the logger's threshold to debug. lines() strips the level prefix
 * from each message, count() searches the messages without it, and count_at() filters on the
 * prefix.
 */
#include "support/ui_log_capture.h"

#include <algorithm>

namespace zv::test {

UiLogCapture::UiLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20000)) {
    // Level names contain no bar, so splitting at the first one keeps any bars in the payload:
    // "info|a|b" gives "a|b".
    sink_->set_pattern("%l|%v");
    spdlog::default_logger()->sinks().push_back(sink_);
    spdlog::set_level(spdlog::level::debug);
}

UiLogCapture::~UiLogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    // Only this capture's sink is removed; other sinks keep their order.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> UiLogCapture::lines() const {
    std::vector<std::string> out;
    for (auto& l : sink_->last_formatted()) {
        auto bar = l.find('|');
        std::string msg = l.substr(bar + 1);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) {
            msg.pop_back();
        }
        out.push_back(msg);
    }
    return out;
}

int UiLogCapture::count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines()) {
        n += l.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

int UiLogCapture::count_at(spdlog::level::level_enum level, const std::string& text) const {
    const std::string prefix = std::string(spdlog::level::to_string_view(level).data()) + "|";
    int n = 0;
    for (auto& l : sink_->last_formatted()) {
        // rfind at position 0 is a starts-with test, so "warning|" matches only warning messages.
        n += l.rfind(prefix, 0) == 0 && l.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

}  // namespace zv::test
