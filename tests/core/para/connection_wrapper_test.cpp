// The child's end of the pipe, on an in-process pipe pair with a hand-moved
// clock and a parent that is present or gone as the test says.
#include "utils/para/connection_wrapper.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <optional>
#include <vector>

namespace zv::para {
namespace {

using Json = nlohmann::json;

// The parent side is a bare MessageChannel and the child side a ConnectionWrapper named "task".
// Its clock and parent-liveness check read now and parent_alive, so a test moves time or ends the
// parent by plain assignment. The lambdas capture this, so a Pipe must stay where it was built.
struct Pipe {
    double now = 100.0;
    bool parent_alive = true;
    std::optional<MessageChannel> parent;
    std::optional<ConnectionWrapper> child;

    explicit Pipe(bool use_threads = false) {
        auto [a, b] = make_channel_pair();
        parent.emplace(std::move(a));
        child.emplace("task", MessageChannel(std::move(b)), use_threads,
                      [this] { return parent_alive; }, [this] { return now; });
    }

    // Every message waiting on the parent's side.
    std::vector<Json> parent_reads() {
        std::vector<Json> out;
        Json m;
        // Reads until the channel reports anything other than a message, which drains all that is
        // queued.
        while (parent->receive(m) == MessageChannel::Status::message) {
            out.push_back(m);
        }
        return out;
    }
};

TEST(ConnectionWrapper, SendsTheMessageTables) {
    Pipe pipe;
    pipe.child->progress({{"msg", "half"}}, 0.5);
    // Defaults give null data and percentage 0.0; the resolve and reject messages below carry no
    // percentage key at all.
    pipe.child->progress();
    pipe.child->resolve({{"msg", "ok"}});
    pipe.child->reject();
    EXPECT_EQ(pipe.parent_reads(),
              (std::vector<Json>{
                  {{"action", "task"}, {"status", "progress"}, {"data", {{"msg", "half"}}}, {"percentage", 0.5}},
                  {{"action", "task"}, {"status", "progress"}, {"data", nullptr}, {"percentage", 0.0}},
                  {{"action", "task"}, {"status", "resolve"}, {"data", {{"msg", "ok"}}}},
                  {{"action", "task"}, {"status", "reject"}, {"data", nullptr}},
              }));
    EXPECT_FALSE(pipe.child->broken_pipe());
}

TEST(ConnectionWrapper, ReceiveNeverWaitsAndSwallowsPongs) {
    Pipe pipe;
    // With nothing queued, receive_message returns null at once instead of blocking.
    EXPECT_TRUE(pipe.child->receive_message().is_null());

    pipe.now += 6;
    pipe.child->ping();
    EXPECT_FALSE(pipe.child->received_ping_response());
    // The pong is consumed inside receive_message and only sets received_ping_response; the same
    // call goes on to return the real command.
    pipe.parent->send({{"command", "__pong__"}});
    pipe.parent->send({{"command", "x"}, {"params", 3}});
    EXPECT_EQ(pipe.child->receive_message(), (Json{{"command", "x"}, {"params", 3}}));
    EXPECT_TRUE(pipe.child->received_ping_response());
    EXPECT_TRUE(pipe.child->receive_message().is_null());
}

TEST(ConnectionWrapper, PingFollowsItsIntervalAndTimeout) {
    Pipe pipe;
    // At exactly the interval no ping goes out; the interval must be exceeded, as the next 0.5 s
    // step shows.
    pipe.now += ConnectionWrapper::PING_SEND_INTERVAL;  // not more than 5 s yet
    pipe.child->ping();
    EXPECT_TRUE(pipe.parent_reads().empty());

    pipe.now += 0.5;
    pipe.child->ping();
    EXPECT_EQ(pipe.parent_reads(), (std::vector<Json>{{{"action", "task"}, {"status", "__ping__"}}}));

    // While a ping is unanswered no further ping is sent, however long ago it went out.
    pipe.now += 9.0;  // unanswered for 9 s: nothing happens, no second ping
    pipe.child->ping();
    EXPECT_TRUE(pipe.parent_reads().empty());
    EXPECT_FALSE(pipe.child->broken_pipe());

    // Past the timeout, the pipe is marked broken only when the liveness check also reports the
    // parent gone, as the next step shows.
    pipe.now += 2.0;  // 11 s, but the parent is still there
    pipe.child->ping();
    EXPECT_FALSE(pipe.child->broken_pipe());
    EXPECT_TRUE(pipe.parent_reads().empty());

    pipe.parent_alive = false;
    pipe.child->ping();
    EXPECT_TRUE(pipe.child->broken_pipe());
}

TEST(ConnectionWrapper, AnsweredPingAllowsTheNextOne) {
    Pipe pipe;
    pipe.now += 6;
    pipe.child->ping();
    pipe.parent->send({{"command", "__pong__"}});
    pipe.child->receive_message();
    pipe.now += 5.5;
    pipe.child->ping();
    // Two pings: the pong cleared the wait, so 5.5 s later a new ping goes out, and
    // received_ping_response is false again for it.
    EXPECT_EQ(pipe.parent_reads().size(), 2u);
    EXPECT_FALSE(pipe.child->received_ping_response());
}

TEST(ConnectionWrapper, ThreadModeNeverPings) {
    Pipe pipe(true);
    pipe.parent_alive = false;
    // In thread mode ping does nothing, so even a dead parent and 55 s of silence leave the pipe
    // unbroken.
    for (int i = 0; i < 5; ++i) {
        pipe.now += 11;
        pipe.child->ping();
    }
    EXPECT_TRUE(pipe.parent_reads().empty());
    EXPECT_FALSE(pipe.child->broken_pipe());
}

TEST(ConnectionWrapper, BrokenPipeIsRememberedAndNeverThrown) {
    Pipe pipe;
    pipe.parent->close();
    // Writing to a closed parent is swallowed; the failure is only recorded in broken_pipe.
    EXPECT_NO_THROW(pipe.child->progress({{"msg", "nobody listens"}}));
    EXPECT_TRUE(pipe.child->broken_pipe());

    Pipe reader;
    reader.parent->close();
    EXPECT_TRUE(reader.child->receive_message().is_null());
    EXPECT_TRUE(reader.child->broken_pipe());
}

TEST(ConnectionWrapper, BrokenPipeIsLoggedOnceForEachDirection) {
    Pipe pipe;
    pipe.parent->close();
    test::LogCapture log;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(pipe.child->receive_message().is_null());
        pipe.child->progress({{"msg", "nobody listens"}});
    }
    const std::string text = log.text();
    // Counts every occurrence, stepping one character past each match.
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    // Five failed receives and five failed sends each log one line, so repeated failures do not
    // flood the log.
    EXPECT_EQ(count("ConnectionWrapper: receive_message: Broken pipe!"), 1u) << text;
    EXPECT_EQ(count("ConnectionWrapper: _send_message(task): Broken pipe!"), 1u) << text;
}

}  // namespace
}  // namespace zv::para
