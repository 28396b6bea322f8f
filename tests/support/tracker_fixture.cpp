#include "support/tracker_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace zv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each pair of hex digits becomes one %XX escape, so the tracker decodes the 20 raw bytes of the
// hash: "ab01…" gives "%ab%01…", 60 characters in all.
std::string percent_encode_hex(const std::string& hex) {
    if (hex.size() != 40) {
        throw std::invalid_argument("info-hash must have 40 hex digits: " + hex);
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        out += '%';
        out += hex.substr(i, 2);
    }
    return out;
}

std::string scrape_body(int port, const std::string& hex) {
    std::string answer = http_get_loopback(port, "/scrape?info_hash=" + percent_encode_hex(hex));
    // The body starts after the blank line that ends the headers; an answer without one gives an
    // empty body.
    auto body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// Reads the bencoded integer right after the first occurrence of `key`: in "8:completei3e" it
// skips the key and the 'i', and stoi stops at the 'e', giving 3. A missing key or a value that is
// not an integer gives 0.
int bencoded_int_after(const std::string& text, const std::string& key) {
    auto at = text.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    at += key.size();
    if (at >= text.size() || text[at] != 'i') {
        return 0;
    }
    return std::stoi(text.substr(at + 1));
}

}  // namespace

std::string http_get_loopback(int port, const std::string& path_and_query) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A 5 s receive timeout keeps the read loop from blocking forever on a server that does not
    // close.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return {};
    }
    std::string request = "GET " + path_and_query + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE; a short send
    // counts as failure.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return {};
    }
    std::string answer;
    char buf[4096];
    ssize_t n;
    // Under HTTP/1.0 the server closes after its answer, so recv returning 0 ends the loop; an
    // error or the timeout also ends it, keeping whatever was read.
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// dir_ is declared before root_, so the sandbox exists when its path is taken.
TrackerFixture::TrackerFixture(const std::vector<std::string>& info_hashes)
    : root_(dir_.path()), hashes_(info_hashes) {
    // opentracker chroots into its directory and drops to "nobody", which
    // must still be able to read the whitelist when it reloads it.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    write_whitelist();
    // The same port serves TCP (-p) and UDP (-P).
    port_ = free_port();
    const std::string port = std::to_string(port_);
    process_ = ChildProcess({"opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-d",
                             root_.string(), "-w", "whitelist.txt"},
                            {}, root_ / "opentracker.log");
    // The tracker counts as started once its port accepts TCP connections.
    if (!wait_for([this] { return port_open(port_); }, 10s)) {
        throw std::runtime_error("opentracker did not start: " + read_file(root_ / "opentracker.log"));
    }
}

TrackerFixture::~TrackerFixture() {
    process_.stop();
}

std::string TrackerFixture::announce_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
}

void TrackerFixture::write_whitelist() const {
    // The list is written under a temporary name and renamed over the old one, so a reload never
    // reads a half-written file.
    fs::path tmp = root_ / "whitelist.txt.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& h : hashes_) {
            out << h << '\n';
        }
    }
    // The file must be readable by others because the tracker reads it after dropping to "nobody".
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    fs::rename(tmp, root_ / "whitelist.txt");
}

bool TrackerFixture::accepts(const std::string& hex) const {
    // A "stopped" announce registers no peer but is refused for torrents
    // outside the whitelist.
    std::string answer = http_get_loopback(
        port_, "/announce?info_hash=" + percent_encode_hex(hex) +
                   "&peer_id=-ZVTEST-000000000000&port=9&uploaded=0&downloaded=0&left=0"
                   "&event=stopped&compact=1");
    // An empty answer, which means the connection failed, counts as refused.
    return !answer.empty() && answer.find("failure reason") == std::string::npos;
}

void TrackerFixture::allow(const std::string& info_hash_hex) {
    hashes_.push_back(info_hash_hex);
    write_whitelist();
    // SIGHUP makes opentracker reload the whitelist; the new hash is then checked every 50 ms for
    // up to 10 s.
    kill(process_.pid(), SIGHUP);
    if (!wait_for([&] { return accepts(info_hash_hex); }, 10s, 50ms)) {
        throw std::runtime_error("opentracker did not reload its whitelist");
    }
}

int TrackerFixture::seeders(const std::string& info_hash_hex) const {
    return bencoded_int_after(scrape_body(port_, info_hash_hex), "8:complete");
}

int TrackerFixture::leechers(const std::string& info_hash_hex) const {
    return bencoded_int_after(scrape_body(port_, info_hash_hex), "10:incomplete");
}

std::string torrent_info_hash(const fs::path& torrent) {
    std::string output;
    int rc = run_command({"aria2c", "-S", torrent.string()}, &output);
    std::smatch m;
    // Hex digits are matched in either case and lowered below, so callers can compare hashes as
    // plain strings.
    static const std::regex hash_line("Info Hash: ([0-9a-fA-F]{40})");
    if (rc != 0 || !std::regex_search(output, m, hash_line)) {
        throw std::runtime_error("not a torrent: " + torrent.string() + "\n" + output);
    }
    std::string hex = m[1].str();
    for (auto& c : hex) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

fs::path make_v1_torrent(const fs::path& target, const fs::path& output,
                         const std::vector<std::string>& announces,
                         const std::vector<std::string>& web_seeds, int piece_log2) {
    // `-l` is a power of two: the default 16 gives 65536-byte pieces.
    std::vector<std::string> argv = {"mktorrent", "-d", "-l", std::to_string(piece_log2), "-o",
                                     output.string()};
    for (const auto& a : announces) {
        argv.push_back("-a");
        argv.push_back(a);
    }
    for (const auto& w : web_seeds) {
        argv.push_back("-w");
        argv.push_back(w);
    }
    argv.push_back(target.string());
    std::error_code ec;
    // An earlier output file is removed first; the error code keeps a missing file from throwing.
    fs::remove(output, ec);
    std::string log;
    if (run_command(argv, &log) != 0) {
        throw std::runtime_error("mktorrent failed: " + log);
    }
    return output;
}

SilentServer::SilentServer() {
    // SOCK_CLOEXEC keeps the listening socket out of child processes.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so bind picks a free one and getsockname reads it back. Clients complete
    // their connections through the backlog of 16, since accept is never called.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("SilentServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string SilentServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace zv::test
