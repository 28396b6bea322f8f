// TeamSpeak: run_and_connect against a ClientQuery server of our own on
// 127.0.0.1 speaking the client's exchange, with a stand-in client that
// records the link it was started with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/sandbox.h"
#include "third_party/clientquery.h"
#include "third_party/teamspeak.h"
#include "utils/devmode.h"
#include "utils/platform/system_processes.h"

namespace fs = std::filesystem;
using namespace zv::third_party;
using nlohmann::json;

namespace {

// What the fake client is connected to, per connection handler; an absent
// address means the tab is not connected (error 1794).
struct Tab {
    // An empty optional makes serverconnectinfo answer error 1794 for this tab.
    std::optional<std::string> ip;
    std::string port = "9987";
};

// A ClientQuery server: greeting, "help auth", "auth apikey=",
// "serverconnectionhandlerlist", "use", "serverconnectinfo", with the line
// endings of the real client ("\n\r").
class ClientQueryServer {
public:
    // A required_key of nullopt stands for a client that asks for no authentication: help auth
    // fails and every command is allowed.
    ClientQueryServer(std::vector<Tab> tabs, std::optional<std::string> required_key)
        : tabs_(std::move(tabs)), key_(std::move(required_key)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Lets a new server bind at once even though earlier test rows just closed their sockets.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the address makes the system choose a free port, read back with getsockname
        // into port_ for the tests.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    // stopping_ is set before shutdown so that when the blocked accept fails, serve returns
    // instead of accepting again, and join can finish.
    ~ClientQueryServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy under the lock, since the server thread appends to the list while the test
    // reads it.
    std::vector<std::string> commands() {
        const std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    // Connections are served one after another; the next accept waits until the current client
    // closes its side.
    void serve() {
        while (!stopping_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            talk(c);
            ::close(c);
        }
    }
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE, which would end the
    // whole test process.
    void reply(int c, const std::string& text) { ::send(c, text.data(), text.size(), MSG_NOSIGNAL); }
    void talk(int c) {
        reply(c, "TS3 Client\n\rWelcome to the TeamSpeak 3 ClientQuery interface, type \"help\" for a list of "
                 "commands.\n\rselected schandlerid=1\n\r");
        // Without a required key every command is allowed from the start.
        bool authed = !key_;
        // A zero-based index into tabs_: "use 2" selects tabs_[1].
        std::size_t current = 0;
        std::string buffer;
        char chunk[512];
        for (;;) {
            const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            // Only complete lines ending in '\n' are handled; a partial line stays in the buffer
            // until the rest arrives.
            for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
                const std::string cmd = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                {
                    const std::lock_guard lock(mutex_);
                    commands_.push_back(cmd);
                }
                const std::string ok = "error id=0 msg=ok\n\r";
                if (cmd == "help auth") {
                    // With no key set this answers error 1538, the case in which the last test
                    // expects no auth command at all.
                    reply(c, key_ ? "Usage: auth apikey={key}\n\r" + ok : "error id=1538 msg=invalid\\sparameter\n\r");
                } else if (cmd.rfind("auth apikey=", 0) == 0) {
                    // The key starts after the 12 characters of "auth apikey="; a wrong key sets
                    // authed to false even after an earlier success.
                    authed = key_ && cmd.substr(12) == *key_;
                    reply(c, authed ? ok : "error id=1794 msg=invalid\\sapikey\n\r");
                } else if (!authed) {
                    reply(c, "error id=1796 msg=currently\\snot\\spossible\n\r");
                } else if (cmd == "serverconnectionhandlerlist") {
                    std::string list;
                    for (std::size_t i = 0; i < tabs_.size(); ++i) {
                        // Handler ids run from 1 and are joined with '|': two tabs give
                        // "schandlerid=1|schandlerid=2".
                        list += (i ? "|" : "") + std::string("schandlerid=") + std::to_string(i + 1);
                    }
                    reply(c, list + "\n\r" + ok);
                } else if (cmd.rfind("use ", 0) == 0) {
                    current = std::stoul(cmd.substr(4)) - 1;
                    reply(c, "selected schandlerid=" + cmd.substr(4) + "\n\r" + ok);
                } else if (cmd == "serverconnectinfo") {
                    const Tab& tab = tabs_.at(current);
                    if (tab.ip) {
                        // The fixed server password in this reply lets the tests check that it
                        // never reaches the log.
                        reply(c, "ip=" + *tab.ip + " port=" + tab.port + " password=TsServerPw9\n\r" + ok);
                    } else {
                        reply(c, "error id=1794 msg=not\\sconnected\n\r");
                    }
                } else {
                    reply(c, "error id=256 msg=command\\snot\\sfound\n\r");
                }
            }
        }
    }

    std::vector<Tab> tabs_;
    std::optional<std::string> key_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

// Each test gets a client program copy, an addon installer and a clientquery.ini with key
// KEY-77-SECRET in a sandbox TS directory, and a devmode pointing the TeamSpeak lookups there.
class Teamspeak : public ::testing::Test {
protected:
    void SetUp() override {
        client = box / "TS" / "ts3client_linux_amd64";
        fs::create_directories(client.parent_path());
        fs::copy_file(ZV_STANDIN_GAME, client);
        fs::permissions(client, fs::perms::owner_all);
        box.write("TS/package_inst", "");
        box.write("TS/config/clientquery.ini", "[General]\napi_key=KEY-77-SECRET\nport=25639\n");
        record = box / "ts_record.jsonl";
        setenv("ZV_STANDIN_RECORD", record.c_str(), 1);
        setenv("ZV_STANDIN_NO_WINDOW", "1", 1);
        // -1 keeps every started client running until TearDown ends it.
        setenv("ZV_STANDIN_EXIT_AFTER_MS", "-1", 1);
        // The stand-in client's own ClientQuery stays off the real port.
        setenv("ZV_STANDIN_CLIENTQUERY_PORT", "0", 1);
        zv::set_devmode_for_tests(zv::DevMode(json{{"ts_executable", client.string()},
                                                   {"ts_install_location", (box / "TS").string()},
                                                   {"ts_addon_installer", (box / "TS" / "package_inst").string()},
                                                   {"ts_config_location", "1"}}));
    }
    void TearDown() override {
        teamspeak::set_clientquery_port_for_tests(0);
        zv::set_devmode_for_tests(zv::DevMode());
        unsetenv("ZV_STANDIN_RECORD");
        unsetenv("ZV_STANDIN_EXIT_AFTER_MS");
        // Stand-ins started by run_and_connect end with the test.
        for (const auto& p : zv::platform::list_processes()) {
            if (p.executable_path == client.string()) {
                ::kill(static_cast<pid_t>(p.pid), SIGTERM);
            }
        }
        EXPECT_TRUE(zv::test::wait_for([this] { return !zv::platform::file_running(client.string()); },
                                       std::chrono::seconds(5)));
    }
    // Each line of the record file is one start of the client, with its "args" and "cwd".
    std::vector<json> starts() const {
        std::vector<json> out;
        std::istringstream in(zv::test::read_file(record));
        for (std::string line; std::getline(in, line);) {
            out.push_back(json::parse(line));
        }
        return out;
    }
    zv::test::ChildProcess run_client() {
        // The already-running client records into first.jsonl, so starts() only sees clients
        // launched by the code under test.
        zv::test::ChildProcess running({client.string()}, {{"ZV_STANDIN_RECORD", (box / "first.jsonl").string()}});
        EXPECT_TRUE(zv::test::wait_for([] { return teamspeak::is_teamspeak_running(); }, std::chrono::seconds(5)));
        return running;
    }

    zv::test::Sandbox box;
    fs::path client;
    fs::path record;
};

// Any of the given addresses on any tab counts as already connected; a different port or no
// connected tab leads to a new start.
TEST_F(Teamspeak, ConnectsOnlyWhenNotAlreadyOnTheRightServer) {
    struct Row {
        const char* name;
        std::vector<Tab> tabs;
        std::vector<std::string> urls;
        bool already_connected;
    };
    const Row rows[] = {
        {"connected on the second tab", {{}, {"127.0.0.1"}}, {"127.0.0.1:9987"}, true},
        {"connected to the second address", {{"127.0.0.1", "9988"}}, {"127.0.0.2", "127.0.0.1:9988"}, true},
        {"a name that resolves to the address", {{"127.0.0.1"}}, {"localhost"}, true},
        {"connected elsewhere", {{"127.0.0.1", "9988"}, {}}, {"127.0.0.1:9987"}, false},
        {"no tab connected", {{}, {}}, {"127.0.0.1:9987"}, false},
    };
    auto running = run_client();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed for each row so starts() only shows this row's launch.
        fs::remove(record);
        ClientQueryServer server(row.tabs, "KEY-77-SECRET");
        teamspeak::set_clientquery_port_for_tests(server.port());
        zv::test::LogCapture log;
        const auto outcome = teamspeak::run_and_connect(row.urls);
        EXPECT_EQ(outcome.already_connected, row.already_connected);
        EXPECT_EQ(outcome.started, !row.already_connected);
        const auto commands = server.commands();
        EXPECT_NE(std::find(commands.begin(), commands.end(), "auth apikey=KEY-77-SECRET"), commands.end());
        // The API key is sent to ClientQuery but neither it nor the server password may appear in
        // the log.
        EXPECT_FALSE(log.contains("KEY-77-SECRET")) << log.text();
        EXPECT_FALSE(log.contains("TsServerPw9")) << log.text();
        if (row.already_connected) {
            // Gives a wrongly started client time to write its record before checking that none
            // was written.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(starts().empty());
        } else {
            ASSERT_TRUE(zv::test::wait_for([&] { return !starts().empty(); }, std::chrono::seconds(5)));
            // The client is started with the link of the first address, in its own directory.
            EXPECT_EQ(starts().front()["args"], json::array({teamspeak::teamspeak_link(row.urls.front())}));
            EXPECT_EQ(fs::path(starts().front()["cwd"].get<std::string>()), client.parent_path());
        }
    }
}

TEST_F(Teamspeak, NotRunningStartsTheClientWithTheLink) {
    ClientQueryServer server({{"127.0.0.1"}}, "KEY-77-SECRET");
    teamspeak::set_clientquery_port_for_tests(server.port());
    ASSERT_FALSE(teamspeak::is_teamspeak_running());
    zv::test::LogCapture log;
    const auto outcome = teamspeak::run_and_connect({"127.0.0.1:9987?password=x y"});
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(log.contains("TS: Running Teamspeak process not found.")) << log.text();
    // Without a running client, ClientQuery is never contacted and the link is passed directly.
    EXPECT_TRUE(server.commands().empty()) << "a client that does not run is not asked";
    ASSERT_TRUE(zv::test::wait_for([&] { return !starts().empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(starts().front()["args"], json::array({"ts3server://127.0.0.1:9987%3Fpassword%3Dx%20y"}));
}

TEST_F(Teamspeak, AWrongKeyIsMaskedAndTheClientIsStillConnected) {
    auto running = run_client();
    ClientQueryServer server({{"127.0.0.1"}}, "THE-RIGHT-KEY");
    teamspeak::set_clientquery_port_for_tests(server.port());
    zv::test::LogCapture log;
    const auto outcome = teamspeak::run_and_connect({"127.0.0.1"});
    EXPECT_TRUE(outcome.started);
    // The rejected key is shown as *** in the log, and the client is started with the link all the
    // same.
    EXPECT_TRUE(log.contains("auth apikey=***' returned error 1794")) << log.text();
    EXPECT_FALSE(log.contains("KEY-77-SECRET")) << log.text();
    ASSERT_TRUE(zv::test::wait_for([&] { return !starts().empty(); }, std::chrono::seconds(5)));
}

TEST_F(Teamspeak, MissingKeyIsToldAndClosedPortGivesNoServers) {
    auto running = run_client();
    // Without clientquery.ini there is no key; the outcome's notice says so and the client is
    // still started.
    fs::remove(box / "TS" / "config" / "clientquery.ini");
    {
        ClientQueryServer server({{"127.0.0.1"}}, "KEY");
        teamspeak::set_clientquery_port_for_tests(server.port());
        const auto outcome = teamspeak::run_and_connect({"127.0.0.1"});
        EXPECT_TRUE(outcome.started);
        EXPECT_NE(outcome.notice.find("requires api_key"), std::string::npos);
    }
    // free_port gives a port nothing listens on, so the connection is refused and no servers are
    // returned.
    const int closed = zv::test::free_port();
    zv::test::LogCapture log;
    const auto result = clientquery::get_TS_servers_connected(std::string("x"), "127.0.0.1", closed);
    EXPECT_TRUE(result.servers.empty());
    EXPECT_TRUE(log.contains("ClientQuery: Connection refused!")) << log.text();
}

TEST_F(Teamspeak, AClientWithoutAuthenticationIsAskedDirectly) {
    ClientQueryServer server({{"127.0.0.1", "9987"}}, std::nullopt);
    const auto result = clientquery::get_TS_servers_connected(std::nullopt, "127.0.0.1", server.port());
    ASSERT_EQ(result.servers.size(), 1U);
    EXPECT_EQ(result.servers[0].ip, "127.0.0.1");
    EXPECT_EQ(result.servers[0].port, "9987");
    const auto commands = server.commands();
    // With a client that needs no key, no auth command is sent at all.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.rfind("auth ", 0) == 0; }),
              0);
}

// With ts_config_location "1" the config directory is TS/config; with "2" the lookup throws.
TEST_F(Teamspeak, LocationsAndTheInstallationCheck) {
    EXPECT_EQ(teamspeak::get_config_location(), box / "TS" / "config");
    EXPECT_EQ(teamspeak::get_api_key(), "KEY-77-SECRET");
    EXPECT_NO_THROW(teamspeak::check_installed());
    // This devmode has no ts_executable, so the executable is searched for in the install
    // location.
    zv::set_devmode_for_tests(zv::DevMode(json{{"ts_install_location", (box / "TS").string()},
                                               {"ts_config_location", "2"}}));
    EXPECT_THROW(teamspeak::get_config_location(), TeamspeakNotInstalled);
    // The Linux client, started through its run script when there is one.
    EXPECT_EQ(teamspeak::get_executable_path(), client);
    box.write("TS/ts3client_runscript.sh", "#!/bin/sh\n");
    EXPECT_EQ(teamspeak::get_executable_path(), box / "TS" / "ts3client_runscript.sh");
    fs::remove(client);
    fs::remove(box / "TS" / "ts3client_runscript.sh");
    // With no Linux binary and no run script the lookup throws, and its message lists
    // ts3client_win64.exe among the names searched for, which is then accepted once present.
    try {
        teamspeak::get_executable_path();
        FAIL() << "found";
    } catch (const TeamspeakNotInstalled& e) {
        EXPECT_NE(std::string(e.what()).find("- ts3client_win64.exe    "), std::string::npos);
    }
    box.write("TS/ts3client_win64.exe", "");
    EXPECT_EQ(teamspeak::get_executable_path(), box / "TS" / "ts3client_win64.exe");
}

}  // namespace
