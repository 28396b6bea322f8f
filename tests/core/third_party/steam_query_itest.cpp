// The "query_servers" task in a real child process against status ports on
// 127.0.0.1 (tests/support/a2s_fixture.h): what the server list receives
// for answering, silent, closed and misbehaving servers, a termination
// request, and ports that are not whole numbers.
#include <gtest/gtest.h>

#include <optional>

#include "support/a2s_fixture.h"
#include "support/sandbox.h"
#include "sync/server.h"
#include "third_party/steam_query.h"
#include "utils/para/para.h"
#include "utils/scheduler.h"

namespace zv::third_party::steam_query {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::A2sResponder;
using Strings = std::vector<std::string>;

sync::Server server(const std::string& name, int game_port) {
    sync::Server s;
    s.name = name;
    s.ip = "127.0.0.1";
    s.port = std::to_string(game_port);
    return s;
}

// The reports of one run: every progress's server_data, then the final
// message.
struct Reports {
    std::vector<Strings> progress;
    std::string status;  // "resolve" or "reject"
    json final;
};

class QueryServersTask : public ::testing::Test {
protected:
    void SetUp() override {
        para::set_child_executable(ZV_LAUNCHER_EXE);
        para::set_child_log_file(box_ / "child.log");
    }
    void TearDown() override { para::wait_for_children(); }

    // Runs the task with `servers`; `on_progress` may act on the running
    // task after each progress report.
    Reports run(const std::vector<sync::Server>& servers,
                const std::function<void(para::Para&, const Reports&)>& on_progress = {}) {
        Reports out;
        std::shared_ptr<para::Para> task;
        para::Para::Then then{[&](const json& d) { out.status = "resolve", out.final = d; },
                              [&](const json& d) { out.status = "reject", out.final = d; },
                              [&](const json& d, double) {
                                  EXPECT_EQ(d.value("msg", ""), "progress");
                                  out.progress.push_back(d.at("server_data").get<Strings>());
                                  if (on_progress) {
                                      on_progress(*task, out);
                                  }
                              }};
        task = para::protected_para("query_servers", json::array({servers}), "query_servers", then, false,
                                    &clock_);
        EXPECT_TRUE(test::wait_for(
            [&] {
                clock_.advance(para::Para::HANDLE_MESSAGES_INTERVAL);
                return !task->is_open();
            },
            60s, 1ms));
        return out;
    }

    test::Sandbox box_;
    ManualScheduler clock_;
};

TEST_F(QueryServersTask, StatusTextsPerServer) {
    A2sResponder challenge(A2sResponder::Mode::challenge);
    A2sResponder plain(A2sResponder::Mode::plain);
    A2sResponder silent(A2sResponder::Mode::silent);
    A2sResponder malformed(A2sResponder::Mode::malformed);
    const int closed = test::free_udp_port();

    struct Row {
        const char* what;
        std::vector<sync::Server> servers;
        Strings final;
        std::size_t progress_reports;
    } rows[] = {
        {"no servers: one progress and a resolve, both empty", {}, {}, 1},
        {"three servers, the second never answering",
         {server("A", challenge.port() - 1), server("B", silent.port() - 1), server("C", plain.port() - 1)},
         {"", "-/-", ""},
         // the start, three answers in the first pass, one per later pass
         6},
        {"a closed port and a cut-short reply count as no answer",
         {server("Closed", closed - 1), server("Cut", malformed.port() - 1),
          server("Up", challenge.port() - 1)},
         {"-/-", "-/-", ""},
         1 + 3 + 2 + 2},
        {"the query goes to the game port plus one, not the game port itself",
         {server("Right", plain.port() - 1), server("Wrong", plain.port())},
         {"", "-/-"},
         1 + 2 + 1 + 1},
    };
    for (const auto& row : rows) {
        const Reports got = run(row.servers);
        ASSERT_EQ(got.status, "resolve") << row.what << ": " << got.final.dump();
        EXPECT_EQ(got.final.value("msg", ""), "Done") << row.what;
        EXPECT_EQ(got.final.at("server_data").get<Strings>(), row.final) << row.what;
        EXPECT_EQ(got.progress.size(), row.progress_reports) << row.what;
        // Progress never tells answered from unanswered servers.
        for (const auto& p : got.progress) {
            EXPECT_EQ(p, Strings(row.servers.size(), RESPONSE_UNKNOWN)) << row.what;
        }
    }
    // Each pass asked the silent and the cut-short server once; the
    // challenge server answered only requests that carried its challenge.
    EXPECT_EQ(silent.requests(), 3);
    EXPECT_EQ(malformed.requests(), 3);
    EXPECT_EQ(challenge.requests(), 2 * challenge.challenged_requests());
    EXPECT_EQ(challenge.challenged_requests(), 2);
    EXPECT_EQ(plain.challenged_requests(), 0);
}

TEST_F(QueryServersTask, TerminationDuringTheFirstPassResolvesWithTheAnswersSoFar) {
    A2sResponder plain(A2sResponder::Mode::plain);
    A2sResponder silent(A2sResponder::Mode::silent);
    bool asked = false;
    const Reports got = run({server("Up", plain.port() - 1), server("Silent", silent.port() - 1)},
                            [&](para::Para& task, const Reports& so_far) {
                                // The first answer has come; the silent server's
                                // query is still waiting or not yet sent.
                                if (so_far.progress.size() == 2 && !asked) {
                                    asked = true;
                                    task.request_termination();
                                }
                            });
    ASSERT_TRUE(asked);
    ASSERT_EQ(got.status, "resolve") << got.final.dump();
    EXPECT_EQ(got.final.at("server_data").get<Strings>(), (Strings{"", "-/-"}));
    EXPECT_EQ(got.progress.size(), 2u);
    // No second pass was started. The silent server's query may not even
    // have been sent: each query waits a random moment before it goes out.
    EXPECT_LE(silent.requests(), 1);
    EXPECT_NE(test::read_file(box_ / "child.log").find("query_servers wants termination"), std::string::npos);
}

TEST_F(QueryServersTask, APortThatIsNotAWholeNumberRejectsBeforeAnyQuery) {
    A2sResponder plain(A2sResponder::Mode::plain);
    for (const char* port : {"23O2", "", "-1", "2302.0", " 2302", "65535", "99999999999"}) {
        sync::Server bad = server("Bad", 0);
        bad.port = port;
        const Reports got = run({server("Good", plain.port() - 1), bad});
        ASSERT_EQ(got.status, "reject") << port;
        EXPECT_EQ(got.final.value("msg", ""),
                  std::string("The game server \"Bad\" has the port \"") + port +
                      "\", which is not a whole number from 0 to 65534.\n"
                      "Its status cannot be queried. Please report this to the community's administrators.")
            << port;
        EXPECT_FALSE(got.final.contains("details")) << port;
        EXPECT_TRUE(got.progress.empty()) << port;
    }
    EXPECT_EQ(plain.requests(), 0);
}

}  // namespace
}  // namespace zv::third_party::steam_query
