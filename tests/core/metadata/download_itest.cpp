// download_url against a real nginx, stalled loopback listeners and a
// private network namespace where no name resolves.
#include "utils/download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/metadata/log_capture.h"
#include "support/nginx_fixture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

using test::LogCapture;

// Tests count this prefix in the captured log; three attempts show up as two occurrences, because
// the last failure is thrown instead of being retried.
constexpr const char* retry_line = "download_url: retrying the download after receiving an exception: ";

// The DownloadException text that `f` throws; fails the test when it throws nothing.
template <typename F>
std::string failure_text(F f) {
    // Only DownloadException is caught here; any other exception type leaves failure_text and
    // reaches gtest as an uncaught exception.
    try {
        f();
    } catch (const DownloadException& e) {
        return e.what();
    }
    // This is a non-fatal failure, so the test keeps running, and the empty string returned below
    // also fails the caller's text comparison.
    ADD_FAILURE() << "no DownloadException";
    return {};
}

// files_ is declared before nginx_, so the sandbox exists when the server is given its path; the
// files are written in the constructor body, after both members are built.
class MasterServer : public ::testing::Test {
protected:
    MasterServer()
        : nginx_(files_.path(), test::NginxOptions{test::NginxOptions::User{"alice", "s3cret pass"}}) {
        files_.write("metadata.json", R"({"protocol": "1.0", "servers": []})");
        // The name holds a space and an '@', which EncodesTheFolderNameOnlyOnTheWire requests
        // unescaped.
        files_.write("torrents/@My Mod-2024-01-08_1704738744.torrent", "d4:infod4:name3:abcee");
    }
    test::Sandbox files_;
    test::NginxServer nginx_;
};

// download_url returns a response for 404, 401 and 503 as well as 200, so HTTP errors are left to
// the caller and only transport failures throw.
TEST_F(MasterServer, ReturnsEveryStatusAsAResponse) {
    struct Row {
        const char* path;
        long status;
    };
    const Row rows[] = {{"/metadata.json", 200}, {"/status/404", 404}, {"/status/503", 503},
                        {"/missing.json", 404},  {"/not-json", 200},   {"/private/metadata.json", 401}};
    for (const auto& row : rows) {
        // The empty first argument is the name used in resolve failures, and 5 is the per-attempt
        // time-out in seconds, as the one-second cases below show.
        const auto response = download_url("", nginx_.url(row.path), 5);
        EXPECT_EQ(response.status_code, row.status) << row.path;
    }
    const auto ok = download_url("", nginx_.url("/metadata.json"), 5);
    EXPECT_EQ(ok.json()["protocol"], "1.0");
    // /not-json already came back as a 200 in the loop above, so the JsonDecodeError comes from
    // json(), not from the download.
    EXPECT_THROW(download_url("", nginx_.url("/not-json"), 5).json(), JsonDecodeError);
}

TEST_F(MasterServer, FollowsRedirectsAndGivesUpOnEndlessOnes) {
    const auto response = download_url("", nginx_.url("/redirect/metadata.json"), 5);
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(response.json()["protocol"], "1.0");

    LogCapture log;
    // Every attempt ends at the redirect limit, which gives the generic download text and not a
    // connect or time-out text.
    EXPECT_EQ(failure_text([&] { download_url("", nginx_.url("/redirect-loop"), 5); }),
              "Could not download data from the server.");
    EXPECT_EQ(log.count(retry_line), 2) << log.text();
    int loops = 0;
    // Two requests for the redirect above, then the loops.
    for (const auto& r : nginx_.requests(2 + 3 * 31)) {
        loops += r.uri == "/redirect-loop";
    }
    // Three attempts times (1 request + 30 redirects) gives 93 loop requests; the two earlier
    // requests are counted by uri and then ignored.
    EXPECT_EQ(loops, 3 * 31) << "three attempts, each the request and 30 redirects";
}

TEST_F(MasterServer, SendsBasicAuthenticationOnlyWhenGiven) {
    const auto with = download_url("", nginx_.url("/private/metadata.json"), 5, BasicAuth{"alice", "s3cret pass"});
    EXPECT_EQ(with.status_code, 200);
    const auto wrong = download_url("", nginx_.url("/private/metadata.json"), 5, BasicAuth{"alice", "nope"});
    EXPECT_EQ(wrong.status_code, 401);
    const auto without = download_url("", nginx_.url("/metadata.json"), 5);
    EXPECT_EQ(without.status_code, 200);

    const auto requests = nginx_.requests(3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].user, "alice");
    // requests[1] carries the wrong password and is not checked; the third request went out
    // without credentials, so the server logs "-" as the user.
    EXPECT_EQ(requests[2].user, "-") << "no credentials without auth";
}

TEST_F(MasterServer, EncodesTheFolderNameOnlyOnTheWire) {
    // The address keeps its raw space; only the request line that reaches the server holds %20.
    const std::string address = nginx_.url("/torrents/@My Mod-2024-01-08_1704738744.torrent");
    const auto response = download_url("", address, 5);
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(response.body, "d4:infod4:name3:abcee");
    EXPECT_EQ(nginx_.requests(1).back().uri, "/torrents/@My%20Mod-2024-01-08_1704738744.torrent");
}

TEST(DownloadUrl, WireEncodingTable) {
    struct Row {
        const char* in;
        const char* out;
    };
    // The rows show a space becoming %20 while an existing %20 is kept, a '%' followed by '.'
    // becoming %25, each byte at or above 0x80 becoming an upper-case %XX, the listed punctuation
    // escaped, and user, port, query, brackets and fragment left untouched.
    const Row rows[] = {
        {"http://h/t/@A B.torrent", "http://h/t/@A%20B.torrent"},
        {"http://h/t/@A%20B.torrent", "http://h/t/@A%20B.torrent"},
        {"http://h/t/100%.torrent", "http://h/t/100%25.torrent"},
        {"http://h/t/\xc3\xa9.torrent", "http://h/t/%C3%A9.torrent"},
        {"http://h/t/a\"<>|^`{}.x", "http://h/t/a%22%3C%3E%7C%5E%60%7B%7D.x"},
        {"http://u@h:80/p?q=1&r=[2]#f", "http://u@h:80/p?q=1&r=[2]#f"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(encode_url_for_wire(row.in), row.out) << row.in;
    }
}

TEST(DownloadUrl, ClosedPortIsAConnectFailureAfterThreeAttempts) {
    // Nothing listens on this port, so every attempt is refused at once and all three give the
    // connect text.
    const int port = test::free_port();
    LogCapture log;
    EXPECT_EQ(failure_text([&] { download_url("", "http://127.0.0.1:" + std::to_string(port) + "/m.json", 5); }),
              "Could not connect to the server.");
    EXPECT_EQ(log.count(retry_line + std::string("Could not connect to the server.")), 2) << log.text();
}

TEST(DownloadUrl, ConnectTimeoutIsAConnectFailure) {
    test::FullListener full;
    const auto start = std::chrono::steady_clock::now();
    // With a one-second time-out, three attempts take at least three seconds; the lower bound
    // shows that each attempt waited out its time-out instead of failing immediately.
    EXPECT_EQ(failure_text([&] { download_url("", "http://127.0.0.1:" + std::to_string(full.port()) + "/", 1); }),
              "Could not connect to the server.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s) << "three attempts of one second";
}

TEST(DownloadUrl, SilentServerIsAReadTimeout) {
    test::SilentListener silent;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    // The connection gets through here, so the one-second limit runs out while waiting for data
    // and gives the read time-out text, not the connect text.
    EXPECT_EQ(failure_text([&] { download_url("", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", 1); }),
              "The server timed out while downloading data from the server.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(log.count(retry_line + std::string("The server timed out")), 2) << log.text();
}

// An HTTP server on 127.0.0.1 that answers every request with the headers
// of a large body and then sends that body one byte a second, for at most
// `drip_seconds`, then closes the connection. Connections are served one
// after the other.
class DripServer {
public:
    // addr is zeroed, so port 0 lets the kernel choose a free port, which getsockname then reads
    // back into addr.
    explicit DripServer(int drip_seconds) : drip_seconds_(drip_seconds) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The || chain stops at the first failure; on failure no thread starts, port_ stays 0 and
        // the destructor closes fd_ only if socket succeeded.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(addr.sin_port);
        // The thread starts only after fd_ and port_ are set, and serve reads both.
        thread_ = std::thread([this] { serve(); });
    }
    ~DripServer() {
        // serve and drip check stop_ between their polls, so join returns once the current poll
        // ends; the socket is closed only after the thread can no longer use it.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DripServer(const DripServer&) = delete;
    DripServer& operator=(const DripServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/metadata.json"; }
    // connections_ is atomic because the test thread reads it while serve increments it.
    int connections() const { return connections_; }

private:
    // Waits up to `ms` for `fd` to become readable; false when stopping.
    bool wait_readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        // stop_ is checked first, so once it is set this returns false without polling; a poll
        // time-out (0) or error (-1) also yields false.
        return !stop_ && ::poll(&p, 1, ms) > 0;
    }

    void serve() {
        while (!stop_) {
            if (!wait_readable(fd_, 100)) {
                continue;
            }
            // accept4 runs only after poll reports the listener readable, so an idle server checks
            // stop_ at least every 100 ms.
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            ++connections_;
            // Clients are served one at a time: the next connection waits in the backlog of 4
            // until this drip returns.
            drip(client);
            ::close(client);
        }
    }

    void drip(int client) {
        std::string request;
        char buf[1024];
        // Reading stops at the blank line that ends the request headers, after 5 s with no data,
        // or when the peer closes.
        while (request.find("\r\n\r\n") == std::string::npos && wait_readable(client, 5000)) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                return;
            }
            request.append(buf, static_cast<std::size_t>(n));
        }
        // The announced length of 100000 is far more than the at most drip_seconds bytes ever
        // sent, so the client keeps waiting for more body.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
        // MSG_NOSIGNAL makes a send to a closed client fail with an error instead of raising
        // SIGPIPE in the test process.
        if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) {
            return;
        }
        // The loop takes 100 ms slices: with drip_seconds 20 that is 200 slices and one space
        // every tenth, so 20 bytes over about 20 s.
        for (int i = 0; i < drip_seconds_ * 10 && !stop_; ++i) {
            if (i % 10 == 0 && ::send(client, " ", 1, MSG_NOSIGNAL) < 0) {
                return;
            }
            // Detecting the client's close here ends the drip early, so the next attempt's
            // connection is accepted at once instead of after the full drip.
            if (wait_readable(client, 100) && ::recv(client, buf, sizeof buf, 0) <= 0) {
                return;  // the client gave up
            }
        }
    }

    int drip_seconds_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST(DownloadUrl, ServerThatTricklesBytesEndsAtTheAttemptDeadline) {
    // One byte a second never stalls a 30-second read time-out; only the
    // two-second deadline of each attempt ends the transfer with the read
    // time-out text. Without it the server ends the body early after 20 s,
    // which is another failure ("Could not download data").
    DripServer server(20);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    // The arguments are a 30-second read time-out, no authentication, and a 2-second deadline for
    // each attempt.
    EXPECT_EQ(failure_text([&] { download_url("", server.url(), 30, std::nullopt, 2); }),
              "The server timed out while downloading data from the server.");
    // Three two-second attempts end near 6 s; a bound under the server's 20-second drip shows that
    // the deadline, not the server, ended each attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 19s) << "three attempts ended by their deadline";
    EXPECT_EQ(log.count(retry_line + std::string("The server timed out")), 2) << log.text();
    // Three connections show that each attempt reconnected, which relies on drip noticing the
    // client's close.
    EXPECT_EQ(server.connections(), 3);
}

TEST(DownloadUrl, MalformedAddressIsADownloadFailure) {
    // An unsupported scheme and an unclosed IPv6 bracket both map to the generic download text.
    EXPECT_EQ(failure_text([] { download_url("", "ftp://127.0.0.1/x", 1); }), "Could not download data from the server.");
    EXPECT_EQ(failure_text([] { download_url("", "http://[::1/x", 1); }), "Could not download data from the server.");
}

// Runs inside a network namespace of its own (see run_in_private_network).
TEST(DownloadUrl, UnresolvableNameNamesTheDomain) {
    // Outside the namespace the test reruns itself through run_in_private_network and checks the
    // child's exit code and gtest's pass summary; inside, the body below runs.
    if (!test::in_private_network()) {
        std::string output;
        const int rc = test::run_in_private_network("DownloadUrl.UnresolvableNameNamesTheDomain", &output);
        EXPECT_EQ(rc, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    LogCapture log;
    // The first argument is the name shown in the resolve text; with an empty name, the text says
    // "the domain" instead.
    EXPECT_EQ(failure_text([] { download_url("master.zorvane.invalid/", "http://master.zorvane.invalid/m.json", 5); }),
              "Could not resolve master.zorvane.invalid/. Check your DNS settings.");
    EXPECT_EQ(log.count(retry_line + std::string("Could not resolve")), 2) << log.text();
    EXPECT_EQ(failure_text([] { download_url("", "http://master.zorvane.invalid/m.json", 5); }),
              "Could not resolve the domain. Check your DNS settings.");
}

TEST(DecodeJson, RefusesDeepNestingAndBadUtf8) {
    // Nesting exactly max_json_depth deep is accepted, and 100000 levels are refused with
    // JsonDecodeError.
    EXPECT_NO_THROW(decode_json(std::string(max_json_depth, '[') + std::string(max_json_depth, ']')));
    EXPECT_THROW(decode_json(std::string(100000, '[') + std::string(100000, ']')), JsonDecodeError);
    EXPECT_THROW(decode_json("\"\xff\""), JsonDecodeError);
    EXPECT_THROW(decode_json(""), JsonDecodeError);
    // Nulls nested inside arrays and objects come through as JSON null values.
    EXPECT_EQ(decode_json(R"({"a": [1, {"b": null}]})")["a"][1], nlohmann::json({{"b", nullptr}}));
}

}  // namespace
}  // namespace zv
