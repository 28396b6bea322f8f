// Thread mode: the task runs in a thread of this process, over the same
// pipe; only the texts and the ping differ from a child process.
#include "utils/para/para.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "support/sandbox.h"
#include "utils/para/task_registry.h"
#include "utils/scheduler.h"

namespace zv::para {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Fixture for running tasks in a thread of this process. Three tasks are registered once for the
// whole suite: one that reports progress and then resolves, one that returns without reporting,
// and one that throws. Each test drives its own manual clock and collects the handler payloads.
class ParaThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Sends exactly one progress message and then resolves with the arguments echoed back, so
        // the test can check both what was sent and in what order.
        register_task("thread_steps", [](ConnectionWrapper& con, const Json& args) {
            con.progress({{"msg", "working"}}, 0.25);
            con.resolve({{"msg", "finished"}, {"args", args}});
        });
        // Returns without calling resolve or reject, so the Para sees the task end with no final
        // message.
        register_task("thread_silent", [](ConnectionWrapper&, const Json&) {});
        // The exception's type name and its what() text must both reach the reject details.
        register_task("thread_throws", [](ConnectionWrapper&, const Json&) {
            throw std::out_of_range("index 7 past the end");
        });
    }

    // Each poll moves the manual clock forward by one message-handling period, so work scheduled
    // on that clock gets its turn. The wait ends once the Para closes. It gives up after 10 s of
    // polls taken every 2 ms, and returns false in that case so the caller's ASSERT fails rather
    // than hanging.
    bool run_until_closed(const std::shared_ptr<Para>& para) {
        return test::wait_for(
            [&] {
                clock.advance(Para::HANDLE_MESSAGES_INTERVAL);
                return !para->is_open();
            },
            10s, 2ms);
    }

    // Time moves only through advance(), so a test decides exactly when scheduled message handling
    // runs.
    ManualScheduler clock;
    // Payloads collected in arrival order by the handlers below.
    std::vector<Json> resolved, rejected, progress;
    // Builds the resolve, reject and progress callbacks, each appending to its own vector. The
    // progress percentage is dropped, so only the data is compared.
    Para::Then handlers() {
        return {[this](const Json& d) { resolved.push_back(d); },
                [this](const Json& d) { rejected.push_back(d); },
                [this](const Json& d, double) { progress.push_back(d); }};
    }
};

TEST_F(ParaThread, RunsTheTaskAndResolves) {
    auto para = Para::create("thread_steps", Json::array({1, "two"}), "steps", true, &clock);
    auto h = handlers();
    para->then(h.resolve, h.reject, h.progress);
    para->run();
    ASSERT_TRUE(run_until_closed(para));
    // Only the progress data is recorded; the 0.25 percentage is not checked here.
    EXPECT_EQ(progress, (std::vector<Json>{{{"msg", "working"}}}));
    // The args array [1, "two"] comes back unchanged inside the resolve data.
    EXPECT_EQ(resolved, (std::vector<Json>{{{"msg", "finished"}, {"args", {1, "two"}}}}));
    // No child process was spawned: the pid stays -1 and no children are counted as running.
    EXPECT_EQ(para->child_pid(), -1);
    EXPECT_EQ(running_children(), 0u);
}

TEST_F(ParaThread, SilentEndNamesAThread) {
    auto para = Para::create("thread_silent", Json::array(), "quiet", true, &clock);
    auto h = handlers();
    // Only resolve and reject are attached; the progress handler is left out.
    para->then(h.resolve, h.reject);
    para->run();
    ASSERT_TRUE(run_until_closed(para));
    // The text is prefixed with the task's name in brackets and speaks of a thread. The ParaTexts
    // test below shows the text for a child process.
    EXPECT_EQ(rejected, (std::vector<Json>{{{"msg", "[quiet] Child thread terminated unexpectedly."}}}));
}

TEST_F(ParaThread, ProtectedFailureCarriesKindAndMessage) {
    // protected_para takes the handlers and starts the task itself; no run() call follows.
    auto para = protected_para("thread_throws", Json::array(), "thrower", handlers(), true, &clock);
    ASSERT_TRUE(run_until_closed(para));
    ASSERT_EQ(rejected.size(), 1u);
    // value() falls back to an empty string if "details" is absent, so the checks below fail
    // instead of throwing.
    std::string details = rejected[0].value("details", "");
    // rfind with position 0 is a starts-with test: it only matches at the very beginning.
    EXPECT_EQ(details.rfind("An error occurred in a subprocess:\nBuild: ", 0), 0u) << details;
    EXPECT_NE(details.find("out_of_range"), std::string::npos) << details;
    EXPECT_NE(details.find("index 7 past the end"), std::string::npos) << details;
}

// Only the two listed codes get the advice appended. The neighbouring code -1073741818 and the
// small codes show that the match is exact, not a range.
TEST(ParaTexts, NetworkInterfaceAdviceOnlyForTheTwoWindowsCodes) {
    const std::string advice =
        "\n\n\nThis is probably a bug in Libtorrent that manifests itself\n"
        "if there are more than 6 network interfaces enabled on the system.\n\n"
        "To fix the issue, disable or remove unneeded interfaces until\n"
        "you have 6 or less interfaces enabled.\n\n"
        "Control Panel -> Network status and tasks -> Change adapter settings\n"
        "Then, right-click and disable unneeded interfaces.\n";
    struct Row {
        int code;
        bool advised;
    };
    const std::vector<Row> rows = {
        {-529697949, true}, {-1073741819, true}, {1, false}, {0, false}, {-9, false}, {-1073741818, false},
    };
    for (const auto& row : rows) {
        // Tags any failure with the code under test.
        SCOPED_TRACE(row.code);
        std::string base = "[sync] Child process terminated unexpectedly with code " +
                           std::to_string(row.code) + ".";
        // The expected text is the base sentence, with the advice appended only on rows marked
        // advised.
        EXPECT_EQ(unexpected_termination_text("sync", row.code), row.advised ? base + advice : base);
    }
}

// read_child_report must classify any JSON without throwing, whatever fields are present or
// malformed.
TEST(ParaTexts, ChildReportsAreReadDefensively) {
    struct Row {
        const char* name;
        Json message;
        ChildReport::Kind kind;
        Json data;
        double percentage;
    };
    // A missing or non-numeric percentage yields 0.0, and missing data yields null. An unknown
    // status, a status that is not text, or no status gives kind other with null data, even when
    // data is present.
    const std::vector<Row> rows = {
        {"progress", {{"status", "progress"}, {"data", {{"msg", "a"}}}, {"percentage", 0.5}},
         ChildReport::Kind::progress, {{"msg", "a"}}, 0.5},
        {"progress without percentage", {{"status", "progress"}}, ChildReport::Kind::progress, nullptr, 0.0},
        {"percentage as text", {{"status", "progress"}, {"percentage", "50%"}}, ChildReport::Kind::progress,
         nullptr, 0.0},
        {"resolve", {{"status", "resolve"}, {"data", 3}}, ChildReport::Kind::resolve, 3, 0.0},
        {"reject", {{"status", "reject"}, {"data", nullptr}}, ChildReport::Kind::reject, nullptr, 0.0},
        {"ping", {{"status", "__ping__"}}, ChildReport::Kind::ping, nullptr, 0.0},
        {"unknown status", {{"status", "dance"}, {"data", 1}}, ChildReport::Kind::other, nullptr, 0.0},
        {"status not text", {{"status", 1}}, ChildReport::Kind::other, nullptr, 0.0},
        {"no status", {{"data", 1}}, ChildReport::Kind::other, nullptr, 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChildReport report = read_child_report(row.message);
        EXPECT_EQ(report.kind, row.kind);
        // Data is compared as JSON, so null stands for "no data".
        EXPECT_EQ(report.data, row.data);
        EXPECT_DOUBLE_EQ(report.percentage, row.percentage);
    }
}

}  // namespace
}  // namespace zv::para
