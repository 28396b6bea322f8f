// Tasks run in real child processes of the launcher executable, driven by a
// manual clock standing in for the user-interface timer.
#include "utils/para/para.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/sandbox.h"
#include "sync/mod.h"
#include "sync/server.h"
#include "utils/build_id.h"
#include "utils/paths.h"
#include "utils/scheduler.h"

namespace zv::para {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Everything a task's handlers saw, in order.
struct Seen {
    // Progress data and percentages are kept in parallel vectors, index for index.
    std::vector<Json> progress;
    std::vector<double> percentages;
    std::vector<Json> resolved;
    std::vector<Json> rejected;

    // The lambdas capture this, so the Seen must outlive every call the Para makes to them.
    Para::Then handlers() {
        return {[this](const Json& d) { resolved.push_back(d); },
                [this](const Json& d) { rejected.push_back(d); },
                [this](const Json& d, double p) {
                    progress.push_back(d);
                    percentages.push_back(p);
                }};
    }
};

class ParaProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from the real launcher and no child log file, since some tests change
        // both.
        set_child_executable(ZV_LAUNCHER_EXE);
        set_child_log_file({});
    }
    // Waiting here keeps a child of one test from running on into the next.
    void TearDown() override { wait_for_children(); }

    std::shared_ptr<Para> start(const std::string& func, Json args, const std::string& name,
                                Seen& seen) {
        // The manual clock drives the Para, so no message is handled until the test advances it.
        auto para = Para::create(func, std::move(args), name, false, &clock);
        auto h = seen.handlers();
        para->then(h.resolve, h.reject, h.progress);
        para->run();
        return para;
    }

    // One advance by the handling interval lets the Para's scheduled message handling run once;
    // the burst test shows that one message is read per such poll.
    void poll() { clock.advance(Para::HANDLE_MESSAGES_INTERVAL); }

    // Polls until `done` holds (or `timeout` of real time passes).
    bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        // Polls every 2 ms of real time, since the child runs on its own schedule, and gives up
        // after the timeout.
        return test::wait_for(
            [&] {
                poll();
                return done();
            },
            timeout, 2ms);
    }

    bool run_until_closed(const std::shared_ptr<Para>& para) {
        return poll_until([&] { return !para->is_open(); });
    }

    // Waits (without polling) until the child has ended, so that all it
    // wrote is in the pipe before the first poll.
    static void wait_child_end() {
        // Without this, polls could overtake a child still writing, and the one-message-per-poll
        // count would depend on timing.
        ASSERT_TRUE(test::wait_for([] { return running_children() == 0; }, 20s));
    }

    ManualScheduler clock;
};

TEST_F(ParaProcess, EchoResolvesWithACopyOfTheArguments) {
    // Strings, numbers, nesting, null, booleans and non-ASCII text must all come back unchanged.
    Json args = Json::array({"text", 42, Json{{"nested", {1, 2.5, nullptr, true}}}, "ünïcode"});
    Seen seen;
    auto para = start("test_echo", args, "echo", seen);
    ASSERT_TRUE(run_until_closed(para));
    EXPECT_EQ(para->state(), "resolved");
    ASSERT_EQ(seen.resolved.size(), 1u);
    // The echo task resolves with its own message and the full argument list.
    EXPECT_EQ(seen.resolved[0], (Json{{"msg", "echo"}, {"args", args}}));
    EXPECT_EQ(para->lastdata(), seen.resolved[0]);
    EXPECT_EQ(para->lastprogress().value("status", ""), "resolve");
    EXPECT_EQ(para->lastprogress().value("action", ""), "echo");
    EXPECT_TRUE(seen.rejected.empty());
    EXPECT_EQ(clock.pending(), 0u) << "the poll stops once the task is closed";
}

TEST_F(ParaProcess, ModAndServerRecordsArriveAsEqualCopies) {
    sync::Mod mod;
    mod.foldername = "@CBA_A3";
    mod.full_name = "CBA A3";
    mod.torrent_url = "http://127.0.0.1/torrents/@CBA_A3_2017-05-12_15-37-24.torrent";
    mod.parent_location = "/games/mods";
    mod.version = "3.4";
    mod.optional = true;
    mod.up_to_date = false;
    sync::Server server;
    server.name = "Main";
    server.ip = "127.0.0.1";
    server.port = "2302";
    server.password = "join-secret";
    server.teamspeak = Json::array({"ts3server://127.0.0.1"});
    server.battleye = false;
    server.mods = {mod};
    // The records are converted to JSON on the way out and read back with get<>, so both
    // directions of their conversion are checked against the originals.
    Json args = Json::array({mod, server});

    Seen seen;
    auto para = start("test_echo", args, "records", seen);
    ASSERT_TRUE(run_until_closed(para));
    ASSERT_EQ(seen.resolved.size(), 1u);
    const Json& back = seen.resolved[0]["args"];
    EXPECT_EQ(back[0].get<sync::Mod>(), mod);
    EXPECT_EQ(back[1].get<sync::Server>(), server);
}

TEST_F(ParaProcess, BurstReachesHandlersOnSuccessivePolls) {
    Seen seen;
    auto para = start("test_burst", Json::array({3}), "burst", seen);
    // All of the child's output is in the pipe before the first poll.
    wait_child_end();

    // Argument 3 yields three progress messages, with percentages of step over count: 1/3, 2/3 and
    // 1.
    for (std::size_t poll_no = 1; poll_no <= 3; ++poll_no) {
        poll();
        EXPECT_EQ(seen.progress.size(), poll_no) << "one message per poll";
    }
    EXPECT_EQ(seen.progress[0], (Json{{"msg", "step 1"}}));
    EXPECT_EQ(seen.percentages, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));

    // The fourth poll reads the final message, but the Para stays open in closingforresolve until
    // the next poll sees the child's end.
    poll();  // the resolve is read
    EXPECT_EQ(para->state(), "closingforresolve");
    EXPECT_TRUE(seen.resolved.empty()) << "handlers run only once the child has ended";
    EXPECT_TRUE(para->is_open());

    poll();
    EXPECT_EQ(para->state(), "resolved");
    EXPECT_EQ(seen.resolved, (std::vector<Json>{{{"msg", "done"}}}));
}

TEST_F(ParaProcess, NothingIsReadAfterTheFirstFinalMessage) {
    Seen seen;
    // The child sends a resolve and then a reject; only the first final message counts.
    auto para = start("test_resolve_then_reject", Json::array(), "twice", seen);
    ASSERT_TRUE(run_until_closed(para));
    EXPECT_EQ(para->state(), "resolved");
    EXPECT_EQ(seen.resolved, (std::vector<Json>{{{"msg", "first"}}}));
    EXPECT_TRUE(seen.rejected.empty());
}

struct UnexpectedEnd {
    const char* name;
    const char* func;
    Json args;
    std::string msg;
};

// The exit code, clean or not, is reported in the reject; an unknown task name makes the child
// exit with 1.
TEST_F(ParaProcess, ChildEndingWithoutFinalMessageIsRejected) {
    const std::vector<UnexpectedEnd> cases = {
        {"silent", "test_silent", Json::array(),
         "[silent] Child process terminated unexpectedly with code 0."},
        {"exit1", "test_exit", Json::array({1}),
         "[exit1] Child process terminated unexpectedly with code 1."},
        {"exit7", "test_exit", Json::array({7}),
         "[exit7] Child process terminated unexpectedly with code 7."},
        {"unknown", "no_such_task", Json::array(),
         "[unknown] Child process terminated unexpectedly with code 1."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Seen seen;
        auto para = start(row.func, row.args, row.name, seen);
        ASSERT_TRUE(run_until_closed(para));
        EXPECT_EQ(para->state(), "rejected");
        EXPECT_TRUE(seen.resolved.empty());
        EXPECT_EQ(seen.rejected, (std::vector<Json>{{{"msg", row.msg}}}));
    }
}

TEST_F(ParaProcess, ChildKilledBySignalReportsTheSignal) {
    Seen seen;
    auto para = start("test_commands", Json::array(), "killed", seen);
    // The first progress message shows the child is up, so the kill hits a running task.
    ASSERT_TRUE(poll_until([&] { return !seen.progress.empty(); }));
    ASSERT_GT(para->child_pid(), 0);
    ASSERT_EQ(::kill(para->child_pid(), SIGKILL), 0);
    ASSERT_TRUE(run_until_closed(para));
    EXPECT_EQ(seen.rejected,
              (std::vector<Json>{{{"msg", "[killed] Child process terminated unexpectedly with code -9."}}}));
}

TEST_F(ParaProcess, LateHandlersRunAtOnceWithLastData) {
    Seen seen;
    auto para = start("test_silent", Json::array(), "late", seen);
    ASSERT_TRUE(run_until_closed(para));
    ASSERT_EQ(seen.rejected.size(), 1u);

    std::vector<Json> late;
    // Handlers added after closing run at once with the final data, but only the one matching the
    // way the task ended; the resolve handler here never runs.
    para->add_reject_handler([&](const Json& d) { late.push_back(d); });
    para->add_resolve_handler([&](const Json& d) { late.push_back(Json{{"wrong", d}}); });
    EXPECT_EQ(late, seen.rejected) << "only the handler of the way it ended runs";
}

TEST_F(ParaProcess, CommandsReachTheChildWithParamsOnlyWhenNonEmpty) {
    struct Row {
        const char* command;
        Json params;
        bool has_params;
    };
    // Falsy or empty params (empty table, null, false, 0, empty text, empty list) are left out of
    // the command; any other value is sent as params.
    const std::vector<Row> rows = {
        {"x", Json::object(), false},        {"null", nullptr, false},
        {"false", false, false},             {"zero", 0, false},
        {"empty_text", "", false},           {"empty_list", Json::array(), false},
        {"table", Json{{"a", 1}}, true},     {"one", 1, true},
        {"true", true, true},                {"text", "t", true},
        {"list", Json::array({nullptr}), true},
    };
    Seen seen;
    auto para = start("test_commands", Json::array(), "commands", seen);
    ASSERT_TRUE(poll_until([&] { return !seen.progress.empty(); }));  // "ready"
    for (const auto& row : rows) {
        para->send_message(row.command, row.params);
    }
    // The child answers each command with a progress message echoing it, and resolves once it
    // reads terminate.
    para->request_termination();
    ASSERT_TRUE(run_until_closed(para));

    // One ready message, one echo per row and one for terminate: 1 + 11 + 1 = 13.
    ASSERT_EQ(seen.progress.size(), 1 + rows.size() + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].command);
        Json expected = {{"command", rows[i].command}};
        if (rows[i].has_params) {
            expected["params"] = rows[i].params;
        }
        EXPECT_EQ(seen.progress[1 + i], (Json{{"received", expected}}));
    }
    EXPECT_EQ(seen.progress.back(), (Json{{"received", {{"command", "terminate"}}}}));
    EXPECT_EQ(seen.resolved, (std::vector<Json>{{{"msg", "terminated"}}}));
}

TEST_F(ParaProcess, HandlersRunWhileOpenAndSendingAfterTheEndFails) {
    Seen seen;
    auto para = Para::create("test_echo", Json::array(), "echo", false, &clock);
    bool open_in_handler = false;
    // Inside the resolve handler the Para still counts as open, so sending is allowed there even
    // though the child has ended.
    para->add_resolve_handler([&](const Json&) {
        open_in_handler = para->is_open();
        para->send_message("after_resolve");  // reaches nobody, but is allowed
    });
    para->run();
    ASSERT_TRUE(run_until_closed(para));
    EXPECT_TRUE(open_in_handler);
    EXPECT_FALSE(para->is_open());
    // Once closed, every call that needs the child throws ParaError.
    EXPECT_THROW(para->send_message("late"), ParaError);
    EXPECT_THROW(para->request_termination(), ParaError);
    EXPECT_THROW(para->run(), ParaError);
}

TEST_F(ParaProcess, BreakingPromisesSilencesEveryHandler) {
    Seen seen;
    auto para = start("test_commands", Json::array(), "broken_promises", seen);
    ASSERT_TRUE(poll_until([&] { return !seen.progress.empty(); }));
    // The ready message is cleared so that any later progress call would show.
    seen.progress.clear();

    para->request_termination_and_break_promises();
    ASSERT_TRUE(run_until_closed(para));
    EXPECT_EQ(para->state(), "resolved") << "the child resolved after reading terminate";
    EXPECT_TRUE(seen.progress.empty());
    EXPECT_TRUE(seen.resolved.empty());
    EXPECT_TRUE(seen.rejected.empty());
    EXPECT_EQ(running_children(), 0u) << "closed only once the child has ended";
}

TEST_F(ParaProcess, ProtectedCallTurnsFailuresIntoOneRejectWithDetails) {
    struct Row {
        const char* name;
        const char* func;
        Json args;
        const char* throw_site;
        const char* last_line;
    };
    const std::vector<Row> rows = {
        {"throws", "test_throw", Json::array({"the disk caught fire  \n"}), ", in test_throw\n",
         "\nruntime_error: the disk caught fire"},
        {"unknown", "no_such_task", Json::array(), ", in zv::para::_protected_call",
         "\nParaError: Para: no task function is registered as \"no_such_task\""},
    };
    // The child reads the identifier as the launcher executable does.
    paths::set_executable_path_for_tests(ZV_LAUNCHER_EXE);
    // The build id is read while the executable path points at the launcher, then the path is
    // reset, so the expected header matches what the child writes.
    const std::string build = build_id::get_git_sha1_auto().value_or("N/A");
    paths::set_executable_path_for_tests({});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Seen seen;
        // protected_para turns a throw in the child, or an unknown task, into a single reject
        // whose data holds only details.
        auto para = protected_para(row.func, row.args, row.name, seen.handlers(), false, &clock);
        ASSERT_TRUE(run_until_closed(para));
        ASSERT_EQ(seen.rejected.size(), 1u);
        const Json& data = seen.rejected[0];
        ASSERT_TRUE(data.is_object());
        EXPECT_EQ(data.size(), 1u) << data.dump();
        std::string details = data.value("details", "");
        // rfind with position 0 can only match at the start, so this is a prefix check on the
        // header and build line.
        EXPECT_EQ(details.rfind("An error occurred in a subprocess:\nBuild: " + build + "\n", 0), 0u) << details;
        EXPECT_NE(details.find("\nTraceback (most recent call last):\n"), std::string::npos) << details;
        EXPECT_NE(details.find(row.throw_site), std::string::npos) << details;
        const std::string last = row.last_line;
        ASSERT_GE(details.size(), last.size());
        // The thrown message's trailing spaces and newline are trimmed, so details ends exactly at
        // the exception text.
        EXPECT_EQ(details.substr(details.size() - last.size()), last) << "no trailing white space";
    }
}

TEST_F(ParaProcess, ProtectedTaskResolvesNormally) {
    Seen seen;
    auto para = protected_para("test_burst", Json::array({2}), "protected_burst", seen.handlers(),
                               false, &clock);
    ASSERT_TRUE(run_until_closed(para));
    // Argument 2 gives two progress messages; protection changes nothing when the task succeeds.
    EXPECT_EQ(seen.progress.size(), 2u);
    EXPECT_EQ(seen.resolved, (std::vector<Json>{{{"msg", "done"}}}));
}

TEST_F(ParaProcess, MalformedFramesEndTheTaskAsAClearReject) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // test_garbage writes each row's bytes in place of a frame; reason is the text the reject must
    // contain.
    const std::vector<Row> rows = {
        {"huge_length", std::string("\xff\xff\xff\x7f{", 5), "announces"},
        {"zero_length", std::string("\0\0\0\0", 4), "announces"},
        {"bad_json", std::string("\x03\0\0\0{{{", 7), "valid JSON"},
        {"not_object", std::string("\x02\0\0\0[]", 6), "array"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Seen seen;
        auto para = start("test_garbage", Json::array({row.bytes}), row.name, seen);
        ASSERT_TRUE(run_until_closed(para)) << "a malformed frame must not hang the task";
        EXPECT_EQ(para->state(), "rejected");
        ASSERT_EQ(seen.rejected.size(), 1u);
        std::string msg = seen.rejected[0].value("msg", "");
        // The reject names the task and is followed by the decoder's error.
        EXPECT_EQ(msg.rfind(std::string("[") + row.name + "] Child process sent a malformed message: ", 0), 0u)
            << msg;
        EXPECT_NE(msg.find(row.reason), std::string::npos) << msg;
    }
}

TEST_F(ParaProcess, ChildThatCannotStartIsRejectedOnTheNextPoll) {
    test::Sandbox box;
    // A file that exists but is not executable, next to a path that does not exist at all.
    const auto not_executable = box.write("ZV_Launcher", "not a program");  // mode 0644
    struct Row {
        const char* name;
        std::filesystem::path executable;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"missing", box / "no_such_launcher", "No such file or directory"},
        {"blocked", not_executable, "Permission denied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_child_executable(row.executable);
        test::LogCapture log;
        Seen seen;
        std::shared_ptr<Para> para;
        // Starting a child that cannot run does not throw; the failure waits for the next poll
        // like any reject.
        ASSERT_NO_THROW(para = protected_para("test_echo", Json::array(), row.name, seen.handlers(), false, &clock));
        EXPECT_TRUE(seen.rejected.empty()) << "delivered on a poll, as any reject";
        EXPECT_TRUE(para->is_open());
        poll();
        EXPECT_EQ(para->state(), "rejected");
        ASSERT_EQ(seen.rejected.size(), 1u);
        const std::string msg = seen.rejected[0].value("msg", "");
        EXPECT_EQ(msg.rfind(std::string("[") + row.name + "] The launcher could not start a background task: " +
                                row.reason + ".\nAn antivirus program may be blocking the launcher.",
                            0),
                  0u)
            << msg;
        // The message also names the executable path, after the system error text given in the
        // row.
        EXPECT_NE(msg.find(row.executable.string()), std::string::npos) << msg;
        EXPECT_TRUE(log.contains("Para: [" + std::string(row.name) + "] The launcher could not start")) << log.text();
        // After the failed start, no poll stays scheduled and no child is counted as running.
        EXPECT_EQ(clock.pending(), 0u);
        EXPECT_EQ(running_children(), 0u);
    }
    // Restores the launcher for the rest of this test; SetUp also does so for the next one.
    set_child_executable(ZV_LAUNCHER_EXE);
}

TEST_F(ParaProcess, FailingFinalHandlerEndsTheTaskOnce) {
    struct Row {
        const char* name;
        const char* func;
        Json args;
        const char* final_state;
    };
    const std::vector<Row> rows = {
        {"resolve_handler", "test_echo", Json::array(), "resolved"},
        {"reject_handler", "test_exit", Json::array({3}), "rejected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        auto para = Para::create(row.func, row.args, row.name, false, &clock);
        int failing_calls = 0;
        int later_calls = 0;
        // The failing pair is registered first and the counting pair second, to show that a throw
        // in one handler does not skip later ones.
        auto failing = [&](const Json&) {
            ++failing_calls;
            throw std::runtime_error("handler bug");
        };
        auto later = [&](const Json&) { ++later_calls; };
        para->then(failing, failing);
        para->then(later, later);
        para->run();
        int failures = 0;
        // The handler's exception leaves poll and is caught here; the loop keeps polling until the
        // Para closes.
        ASSERT_TRUE(test::wait_for(
            [&] {
                try {
                    poll();
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "handler bug");
                    ++failures;
                }
                return !para->is_open();
            },
            20s, 2ms));
        // Twenty more polls show the error is not raised again and nothing is left scheduled to
        // fail.
        for (int i = 0; i < 20; ++i) {
            EXPECT_NO_THROW(poll());
        }
        EXPECT_EQ(failures, 1) << "one failure reaches the loop";
        EXPECT_EQ(failing_calls, 1) << "the handler never runs again";
        EXPECT_EQ(later_calls, 1) << "the other handlers still learn the end";
        EXPECT_EQ(para->state(), row.final_state);
        EXPECT_EQ(clock.pending(), 0u);
        EXPECT_TRUE(log.contains(std::string("Para: a handler of ") + row.name + " failed: handler bug")) << log.text();
    }
}

TEST_F(ParaProcess, FailingProgressHandlerStopsTheTask) {
    auto para = Para::create("test_commands", Json::array(), "progress_bug", false, &clock);
    int progress_calls = 0;
    int final_calls = 0;
    // A progress handler that throws stops the task: the Para rejects with its own message, asks
    // the child to terminate, and calls neither final handler.
    para->then([&](const Json&) { ++final_calls; }, [&](const Json&) { ++final_calls; },
               [&](const Json&, double) {
                   ++progress_calls;
                   throw std::runtime_error("cannot show progress");
               });
    para->run();
    int failures = 0;
    ASSERT_TRUE(test::wait_for(
        [&] {
            try {
                poll();
            } catch (const std::runtime_error&) {
                ++failures;
            }
            return !para->is_open();
        },
        20s, 2ms));
    for (int i = 0; i < 20; ++i) {
        EXPECT_NO_THROW(poll());
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(progress_calls, 1);
    EXPECT_EQ(final_calls, 0);
    EXPECT_EQ(para->state(), "rejected");
    EXPECT_EQ(para->lastdata().value("msg", ""),
              "[progress_bug] The task was stopped because its progress could not be shown.");
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_TRUE(wait_for_children(20.0)) << "the child ends after the terminate request";
}

TEST_F(ParaProcess, WaitingForChildrenAtExitHasALimit) {
    Seen seen;
    auto para = start("test_commands", Json::array(), "stuck_task", seen);
    ASSERT_TRUE(poll_until([&] { return !seen.progress.empty(); }));
    {
        test::LogCapture log;
        // With a 0.3 s limit the wait gives up, logs each task still running with its process id,
        // and leaves the child alive.
        EXPECT_FALSE(wait_for_children(0.3)) << "the child never ends by itself";
        EXPECT_TRUE(log.contains("Para: gave up waiting after 0.3 s; still running: stuck_task (process " +
                                 std::to_string(para->child_pid()) + ")"))
            << log.text();
        EXPECT_EQ(running_children(), 1u) << "never stopped";
    }
    // The stuck child is then ended normally so that TearDown's wait can finish.
    para->request_termination();
    ASSERT_TRUE(run_until_closed(para));
    EXPECT_TRUE(wait_for_children(20.0));
}

TEST_F(ParaProcess, ChildLinesGoToTheGivenLogFileWithTheTaskName) {
    test::Sandbox box;
    auto log = box / "launcher.log";
    // Child output goes to this file for this one task, and is switched off again before the file
    // is read.
    set_child_log_file(log);
    Seen seen;
    auto para = protected_para("test_throw", Json::array({"logged failure"}), "log_task",
                               seen.handlers(), false, &clock);
    ASSERT_TRUE(run_until_closed(para));
    set_child_log_file({});
    std::string text = test::read_file(log);
    // Child lines carry the task name in a bracketed prefix, and the start and close lines are
    // logged there too.
    EXPECT_NE(text.find("[log_task "), std::string::npos) << text;
    EXPECT_NE(text.find("Para: Starting new thread/process for: log_task"), std::string::npos) << text;
    EXPECT_NE(text.find("Para: Closing thread/process for: log_task"), std::string::npos) << text;
}

TEST_F(ParaProcess, ArgumentsNeverAppearOnTheChildCommandLine) {
    const std::string secret = "master-server-password-0451";
    Seen seen;
    auto para = start("test_commands", Json::array({secret}), "secret_args", seen);
    ASSERT_TRUE(poll_until([&] { return !seen.progress.empty(); }));
    // /proc/<pid>/cmdline and environ show the child's argv and starting environment; the argument
    // text must appear in neither, so arguments reach the child some other way.
    std::string cmdline = test::read_file("/proc/" + std::to_string(para->child_pid()) + "/cmdline");
    std::string environ = test::read_file("/proc/" + std::to_string(para->child_pid()) + "/environ");
    EXPECT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(secret), std::string::npos);
    EXPECT_EQ(environ.find(secret), std::string::npos);
    para->request_termination();
    ASSERT_TRUE(run_until_closed(para));
}

TEST_F(ParaProcess, ChildNeverStartsTheUserInterfaceToolkit) {
    Seen seen;
    auto para = start("test_commands", Json::array(), "no_ui", seen);
    ASSERT_TRUE(poll_until([&] { return !seen.progress.empty(); }));
    // /proc/<pid>/maps lists every file mapped into the child; the launcher's own name must be
    // among them.
    std::string maps = test::read_file("/proc/" + std::to_string(para->child_pid()) + "/maps");
    ASSERT_NE(maps.find("ZV_Launcher"), std::string::npos) << "the child is the launcher executable";
    // Platform plugins load with the application object, QML plugins with the engine.
    EXPECT_EQ(maps.find("/platforms/"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("/qml/"), std::string::npos) << maps;
    para->request_termination();
    ASSERT_TRUE(run_until_closed(para));
}

// The launcher that started a task vanishes while something else keeps its
// end of the pipe open: the child learns it only through its pings.
TEST_F(ParaProcess, ChildNoticesAVanishedParentThroughPing) {
    // Orphans of our children are adopted by this test, which can wait for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The report pipe carries the two pids from the forked launcher back to this test.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    // The forked copy acts as the launcher. Its clock is never advanced, so it never handles the
    // child's messages and no ping is answered.
    if (launcher == 0) {
        ManualScheduler own_clock;
        auto para = Para::create("test_ping_wait", Json::array(), "orphan", false, &own_clock);
        para->run();
        // The holder inherits the launcher's end of the task pipe and sleeps, so the task child
        // never sees the pipe close and must rely on its ping.
        pid_t holder = ::fork();
        if (holder == 0) {
            ::pause();  // holds the launcher's end of the pipe
            ::_exit(0);
        }
        // The pids go back through the report pipe; _exit skips the exit-time handlers of this
        // forked test process.
        int pids[2] = {para->child_pid(), static_cast<int>(holder)};
        (void)!::write(report[1], pids, sizeof pids);
        ::_exit(0);
    }
    ::close(report[1]);
    int pids[2] = {-1, -1};
    // The write end was closed first, so a launcher dying before it writes gives a short read
    // instead of a hang.
    ASSERT_EQ(::read(report[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    ::close(report[0]);
    int status = 0;
    // Reaping the launcher marks the moment the parent is gone.
    ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
    const auto gone_at = std::chrono::steady_clock::now();

    // Polls the orphaned task child every 50 ms for up to 30 s; the subreaper setting lets this
    // test reap it. status now holds the task child's exit status, replacing the launcher's.
    bool ended = test::wait_for([&] { return ::waitpid(pids[0], &status, WNOHANG) == pids[0]; }, 30s, 50ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone_at).count();
    ::kill(pids[1], SIGKILL);
    ::waitpid(pids[1], nullptr, 0);
    // A child that never ended is killed so it does not outlive the test.
    if (!ended) {
        ::kill(pids[0], SIGKILL);
        ::waitpid(pids[0], nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);

    ASSERT_TRUE(ended) << "the orphaned child kept running";
    // The task ends on its own with exit code 0 once it decides the parent is gone.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One ping after 5 s, unanswered for 10 s more.
    EXPECT_GT(seconds, ConnectionWrapper::PING_MAX_TIMEOUT);
    // Upper bound: one send interval before the ping, the timeout after it, plus 5 s of slack.
    EXPECT_LT(seconds, ConnectionWrapper::PING_SEND_INTERVAL + ConnectionWrapper::PING_MAX_TIMEOUT + 5);
}

}  // namespace
}  // namespace zv::para
