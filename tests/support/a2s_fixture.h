// A game server's status port for tests: a UDP socket on 127.0.0.1 that
// answers A2S_INFO requests in one chosen manner, on a thread of the test.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zv::test {

class A2sResponder {
public:
    enum class Mode {
        // As current servers: S2C_CHALLENGE first, the info reply only to a
        // request that carries that challenge.
        challenge,
        // The info reply to every request, without a challenge step.
        plain,
        // A reply cut short inside the server name.
        malformed,
        // Reads requests and never answers.
        silent,
    };

    // Binds a free port (or `port` when given) of 127.0.0.1.
    explicit A2sResponder(Mode mode, int port = 0, std::string name = "Test Server");
    ~A2sResponder();
    A2sResponder(const A2sResponder&) = delete;
    A2sResponder& operator=(const A2sResponder&) = delete;

    // The query port; a server entry's game port is one less.
    int port() const { return port_; }
    // Requests received so far, and how many of them carried the right
    // challenge.
    int requests() const { return requests_; }
    int challenged_requests() const { return challenged_; }

private:
    void serve();

    Mode mode_;
    std::string name_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> challenged_{0};
    std::thread thread_;
};

// A UDP port of 127.0.0.1 that nothing is bound to at the moment of the
// call: a datagram sent there is refused.
int free_udp_port();

}  // namespace zv::test
