// Tasks run in real child processes of the launcher executable.
#include "utils/para/para.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/sandbox.h"
#include "utils/scheduler.h"

namespace zv::para {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class ParaProcess : public ::testing::Test {
protected:
    void SetUp() override { set_child_executable(ZV_LAUNCHER_EXE); }

    // Polls until the task has ended (or `timeout` of real time passes).
    bool run_until_closed(const std::shared_ptr<Para>& para, std::chrono::milliseconds timeout = 20s) {
        return test::wait_for(
            [&] {
                clock.advance(Para::HANDLE_MESSAGES_INTERVAL);
                return !para->is_open();
            },
            timeout, 5ms);
    }

    ManualScheduler clock;
};

TEST_F(ParaProcess, EchoResolvesWithACopyOfTheArguments) {
    Json args = Json::array({"text", 42, Json{{"nested", {1, 2.5, nullptr, true}}}});
    Json resolved;
    auto para = Para::create("test_echo", args, "echo", false, &clock);
    para->then([&](const Json& data) { resolved = data; });
    para->run();
    ASSERT_TRUE(run_until_closed(para));
    EXPECT_EQ(para->state(), "resolved");
    EXPECT_EQ(resolved, (Json{{"msg", "echo"}, {"args", args}}));
    EXPECT_EQ(clock.pending(), 0u) << "the poll stops once the task is closed";
}

}  // namespace
}  // namespace zv::para
