// Runs a task function in a thread of the test over a real task pipe and
// collects every message it sends, as the parent side would read them.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/para/channel.h"
#include "utils/para/connection_wrapper.h"

namespace zv::test {

struct TaskMessages {
    std::vector<nlohmann::json> messages;
    // The task function let this escape (empty when it returned).
    std::exception_ptr escaped;

    // The data of every message with that status, in order.
    std::vector<nlohmann::json> data_of(const std::string& status) const {
        std::vector<nlohmann::json> out;
        for (const auto& m : messages) {
            if (m.value("status", "") == status) {
                out.push_back(m.at("data"));
            }
        }
        return out;
    }
    // The last message's status ("resolve", "reject", ...); empty when none.
    std::string final_status() const { return messages.empty() ? "" : messages.back().value("status", ""); }
    const nlohmann::json& final_data() const { return messages.back().at("data"); }
};

inline TaskMessages run_task(const std::string& action,
                             const std::function<void(para::ConnectionWrapper&)>& task) {
    auto [parent_end, child_end] = para::make_channel_pair();
    para::MessageChannel parent(std::move(parent_end));
    TaskMessages result;
    std::thread child([&, end = std::move(child_end)]() mutable {
        para::ConnectionWrapper connection(action, para::MessageChannel(std::move(end)), true);
        try {
            task(connection);
        } catch (...) {
            result.escaped = std::current_exception();
        }
    });
    // Read while the task runs so that a large message never fills the pipe;
    // the child's end closes when its thread is done.
    while (true) {
        nlohmann::json message;
        const auto status = parent.receive_wait(message, 30.0);
        if (status == para::MessageChannel::Status::message) {
            result.messages.push_back(std::move(message));
            continue;
        }
        if (status != para::MessageChannel::Status::empty) {
            break;
        }
        ADD_FAILURE() << "the task sent nothing for 30 s";
        break;
    }
    child.join();
    return result;
}

}  // namespace zv::test
