/*
 * Runs nginx as a throwaway master server and provides loopback listeners that misbehave at the
 * TCP level. NginxServer writes a config into its own sandbox (logs, temp paths, pid) that serves
 * `root`, then starts nginx as a ChildProcess and polls until the port answers. requests() parses
 * the access log, which is written in the custom "zv" format. The listeners bind an ephemeral
 * loopback port and never accept, and FullListener also fills its accept queue.
 * run_in_private_network re-runs the test binary inside a network namespace that has only
 * loopback.
 */
#include "support/nginx_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* nginx_binary = "/usr/sbin/nginx";

// An htpasswd line for nginx, hashed with openssl's apr1 so that the
// password is not written in the clear.
std::string htpasswd_line(const NginxOptions::User& user) {
    std::string hash;
    // The password reaches openssl through the ZV_PW variable instead of the command line, and
    // printf %s keeps any '%' or backslash in it literal.
    const int rc = run_command({"sh", "-c", "printf %s \"$ZV_PW\" | openssl passwd -apr1 -stdin"}, &hash,
                               {{"ZV_PW", user.password}});
    // openssl ends its output with a newline, which is stripped so the htpasswd line holds just
    // the hash.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
        hash.pop_back();
    }
    // run_command merges stderr into `hash`, so on failure the exception carries openssl's own
    // message.
    if (rc != 0 || hash.empty()) {
        throw std::runtime_error("NginxServer: openssl passwd failed: " + hash);
    }
    return user.login + ":" + hash + "\n";
}

// The port stays 0, so the kernel picks a free one, which getsockname reads back; once listen
// succeeds, connections complete in the kernel even though nothing calls accept.
int bound_listener(int backlog, int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("listener: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Starts a non-blocking connect to 127.0.0.1:port; returns the socket when
// the connection completes within `wait`, otherwise closes it and returns -1.
int connect_within(int port, std::chrono::milliseconds wait) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // On loopback the connect may finish at once; otherwise the socket becoming writable within
    // `wait` marks completion.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // Writability also signals a failed connect, so SO_ERROR tells success from failure.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
            return fd;
        }
    }
    close(fd);
    return -1;
}

}  // namespace

NginxServer::NginxServer(fs::path root, NginxOptions options) : root_(std::move(root)) {
    for (const char* sub : {"logs", "tmp/body", "tmp/proxy", "tmp/fastcgi", "tmp/uwsgi", "tmp/scgi"}) {
        // Logs and every temp path live in the sandbox, so nginx writes nothing in its system
        // directories.
        fs::create_directories(dir_ / sub);
    }
    port_ = free_port();
    const auto d = dir_.path().string();
    std::ostringstream conf;
    // "daemon off" keeps the nginx master as the ChildProcess's own PID. "user root" is added only
    // when running as root, so the workers keep root's access instead of switching to nginx's
    // default user. The log format puts space-separated fields in the order requests() reads them.
    // "absolute_redirect off" keeps Location headers relative, such as /<path>.
    conf << "daemon off;\n"
         << "worker_processes 1;\n"
         << (geteuid() == 0 ? "user root;\n" : "")
         << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/logs/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format zv '$request_method $request_uri $status $remote_user';\n"
         << "  access_log " << d << "/logs/access.log zv;\n"
         << "  client_body_temp_path " << d << "/tmp/body;\n"
         << "  proxy_temp_path " << d << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << d << "/tmp/scgi;\n"
         << "  types { application/json json; application/x-bittorrent torrent; }\n"
         << "  default_type application/octet-stream;\n"
         << "  absolute_redirect off;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    location / { root " << root_.string() << "; }\n"
         << "    location = /status/404 { return 404; }\n"
         << "    location = /status/503 { return 503; }\n"
         << "    location = /not-json { default_type text/html; return 200 '<html>Not JSON</html>'; }\n"
         << "    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }\n"
         << "    location = /redirect-loop { return 302 /redirect-loop; }\n";
    // alias with a trailing slash maps /private/x to root/x, the same file that / serves.
    if (options.basic_auth) {
        dir_.write("htpasswd", htpasswd_line(*options.basic_auth));
        conf << "    location /private/ {\n"
             << "      auth_basic \"Zorvane master server\";\n"
             << "      auth_basic_user_file " << d << "/htpasswd;\n"
             << "      alias " << root_.string() << "/;\n"
             << "    }\n";
    }
    conf << "  }\n}\n";
    const auto conf_path = dir_.write("nginx.conf", conf.str());

    // -p and -e point the prefix and the early error log at the sandbox before the config is read;
    // stdout and stderr are appended to stdout.log.
    process_ = ChildProcess({nginx_binary, "-c", conf_path.string(), "-p", d + "/", "-e", d + "/logs/error.log"},
                            {}, dir_ / "logs" / "stdout.log");
    // Both logs are read before stop() so that the exception explains why nginx did not come up.
    if (!wait_for([this] { return port_open(port_); }, 10s)) {
        const auto log = read_file(dir_ / "logs" / "error.log") + read_file(dir_ / "logs" / "stdout.log");
        stop();
        throw std::runtime_error("NginxServer: nginx did not come up: " + log);
    }
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string NginxServer::url(const std::string& path) const { return "http://" + host() + path; }

std::vector<NginxRequest> NginxServer::requests(std::size_t at_least) const {
    std::vector<NginxRequest> out;
    // The whole log is parsed again on every poll because nginx appends a line only after
    // answering. After 5 s, whatever was logged is returned, which may be fewer than `at_least`
    // entries.
    wait_for(
        [&] {
            out.clear();
            std::ifstream in(dir_ / "logs" / "access.log");
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                NginxRequest r;
                // A field missing from the line leaves the default value, and the user is "-" when
                // no login was sent.
                fields >> r.method >> r.uri >> r.status >> r.user;
                out.push_back(r);
            }
            return out.size() >= at_least;
        },
        5s);
    return out;
}

void NginxServer::stop() {
    if (process_.pid() > 0) {
        // SIGQUIT is nginx's graceful shutdown, and ChildProcess::stop falls back to SIGKILL after
        // its grace period. Waiting for the port to close makes sure nothing still answers on it
        // after stop() returns.
        process_.stop(SIGQUIT);
        wait_for([this] { return !port_open(port_); }, 5s);
    }
}

// accept is never called, so up to the backlog of connections complete and sit unanswered.
SilentListener::SilentListener() { fd_ = bound_listener(16, &port_); }

SilentListener::~SilentListener() { close(fd_); }

FullListener::FullListener() {
    // With a backlog of 0 the queue holds very few connections.
    fd_ = bound_listener(0, &port_);
    // Fill the accept queue until a connection attempt no longer completes.
    for (int i = 0; i < 16; ++i) {
        // Each completed connection is kept open so that the queue stays full; the first attempt
        // that does not complete within 300 ms shows the queue is full.
        const int fd = connect_within(port_, 300ms);
        if (fd < 0) {
            return;
        }
        queued_.push_back(fd);
    }
    // Sixteen completed connects mean the kernel kept accepting into the queue, so the listener
    // could not stall a client.
    throw std::runtime_error("FullListener: the accept queue never filled");
}

FullListener::~FullListener() {
    // The queued client sockets are closed before the listener.
    for (int fd : queued_) {
        close(fd);
    }
    close(fd_);
}

bool in_private_network() {
    const char* flag = std::getenv("ZV_TEST_PRIVATE_NETWORK");
    // Only the exact value "1" counts.
    return flag != nullptr && std::string(flag) == "1";
}

int run_in_private_network(const std::string& gtest_filter, std::string* output) {
    // The binary re-runs itself through /proc/self/exe. The path and the filter go to sh as $0 and
    // $1 instead of being spliced into the script, so no quoting is needed. The loopback interface
    // is brought up because it starts down in a new namespace, and ZV_TEST_PRIVATE_NETWORK=1 tells
    // the inner run where it is.
    const auto self = fs::read_symlink("/proc/self/exe").string();
    return run_command({"unshare", "--net", "--", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"", self,
                        "--gtest_filter=" + gtest_filter},
                       output, {{"ZV_TEST_PRIVATE_NETWORK", "1"}});
}

}  // namespace zv::test
