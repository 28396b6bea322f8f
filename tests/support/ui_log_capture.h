// Captures what the default spdlog logger writes while the object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace zv::test {

class UiLogCapture {
public:
    UiLogCapture();
    ~UiLogCapture();
    UiLogCapture(const UiLogCapture&) = delete;
    UiLogCapture& operator=(const UiLogCapture&) = delete;

    // Every message so far (payload only, without time and level).
    std::vector<std::string> lines() const;
    // How many messages contain `text`.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    // Messages at `level` that contain `text`.
    int count_at(spdlog::level::level_enum level, const std::string& text) const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zv::test
