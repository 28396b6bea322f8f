// The master server for tests: nginx on 127.0.0.1 serving a directory, with
// locations that misbehave on purpose, plus loopback listeners that stall a
// client at connect or at read, and a way to run a test inside a private
// network namespace where no name can be resolved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace zv::test {

struct NginxOptions {
    struct User {
        std::string login;
        std::string password;
    };
    // When given, /private/ serves the same directory as / but only to this
    // user (HTTP basic authentication).
    std::optional<User> basic_auth;
};

// One request as nginx logged it.
struct NginxRequest {
    std::string method;
    std::string uri;  // as sent, percent-escapes included
    int status = 0;
    std::string user;  // the basic-auth login sent, "-" when none
};

// nginx on a free port of 127.0.0.1. Locations:
//   /                 the files of `root`
//   /private/         the same files behind basic authentication (see options)
//   /status/404       answers 404; /status/503 answers 503
//   /not-json         answers 200 with a body that is not JSON
//   /redirect/<path>  answers 302 with Location /<path>
//   /redirect-loop    answers 302 to itself, forever
class NginxServer {
public:
    // Starts nginx and waits until it answers; throws when it does not.
    explicit NginxServer(std::filesystem::path root, NginxOptions options = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string host() const;
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    const std::filesystem::path& root() const { return root_; }

    // Every request logged so far, oldest first. nginx logs a request just
    // after answering it, so this waits (up to 5 s) until at least
    // `at_least` requests are logged.
    std::vector<NginxRequest> requests(std::size_t at_least = 0) const;

    // Stops nginx (SIGQUIT) and waits until the port is closed.
    void stop();

private:
    Sandbox dir_;
    std::filesystem::path root_;
    int port_ = 0;
    ChildProcess process_;
};

// A loopback TCP listener that never accepts: connections complete, and a
// request sent on one is never answered.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback TCP listener whose accept queue is full: the kernel drops new
// connection attempts, so a client's connect times out.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> queued_;
};

// Inside the private network namespace started by run_in_private_network.
bool in_private_network();

// Runs this test program again, limited to the tests matching `gtest_filter`,
// inside a new network namespace that has only a loopback interface, so that
// no name lookup or connection can leave the machine. Returns the exit code
// (0 when the tests passed) and puts the output in `output`.
int run_in_private_network(const std::string& gtest_filter, std::string* output);

}  // namespace zv::test
