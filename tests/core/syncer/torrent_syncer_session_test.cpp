// The session settings of the "sync" task, read back without starting a
// session (a product session would listen on every interface).
#include "sync/torrent_syncer_session.h"

#include <gtest/gtest.h>

#include "sync/torrent_syncer.h"

namespace zv::sync {
namespace {

// describe_settings returns setting names mapped to text, so every number is compared as a string.
// The 300 KiB download limit becomes 307200 bytes, while the 5'000'000 KiB upload request is held
// by rate_limit_bytes at 999999 KiB.
TEST(SessionSettings, ProductSessionFollowsTheLaunchersTable) {
    SessionOptions options;
    options.download_rate_limit = rate_limit_bytes(300);
    options.upload_rate_limit = rate_limit_bytes(5'000'000);
    const auto s = SyncSession::describe_settings(options);
    const std::string version = SyncSession::libtorrent_version();
    // The user agent and peer fingerprint rows embed this version, so a different libtorrent build
    // fails here first instead of on those rows.
    ASSERT_EQ(version, "2.0.8.0");
    const std::map<std::string, std::string> expected = {
        {"user_agent", "Veraror Udedorud (libtorrent/2.0.8.0)"},
        {"mixed_mode_algorithm", "0"},
        {"download_rate_limit", std::to_string(300 * 1024)},
        {"upload_rate_limit", std::to_string(999999 * 1024)},
        {"peer_fingerprint", "-LT2080-"},
        {"listen_interfaces", "0.0.0.0:6881,[::]:6881"},
        {"max_retry_port_bind", "10"},
        {"enable_dht", "false"},
        {"enable_lsd", "true"},
        {"enable_upnp", "true"},
        {"enable_natpmp", "true"},
    };
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(s.count(name)) << name;
        EXPECT_EQ(s.at(name), value) << name;
    }
    // The map holds only the settings the session overrides, so a missing key means the library's
    // default stays in force.
    EXPECT_FALSE(s.count("enable_outgoing_utp")) << "uTP keeps libtorrent's default";
}

TEST(SessionSettings, LoopbackOverrideKeepsEveryPacketOnTheMachine) {
    SessionOptions options;
    options.loopback_only = true;
    const auto s = SyncSession::describe_settings(options);
    const std::map<std::string, std::string> expected = {
        {"listen_interfaces", "127.0.0.1:0"}, {"enable_dht", "false"},
        {"enable_lsd", "false"},              {"enable_upnp", "false"},
        {"enable_natpmp", "false"},           {"enable_outgoing_utp", "false"},
        {"enable_incoming_utp", "false"},     {"allow_multiple_connections_per_ip", "true"},
        {"download_rate_limit", "0"},         {"upload_rate_limit", "0"},
    };
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(s.count(name)) << name;
        EXPECT_EQ(s.at(name), value) << name;
    }
}

// rate_limit_bytes multiplies KiB by 1024 and holds anything above 999999 at 999999 * 1024, which
// still fits the int result. 1 << 40 KiB would overflow an int after the multiply but is capped
// first, and -5 gives 0.
TEST(RateLimitBytes, CapsAt999999KiB) {
    struct Row {
        long long kib;
        int bytes;
    };
    const Row rows[] = {{0, 0}, {1, 1024}, {500, 512000}, {999999, 999999 * 1024},
                        {1'000'000, 999999 * 1024}, {1LL << 40, 999999 * 1024}, {-5, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(rate_limit_bytes(row.kib), row.bytes) << row.kib;
    }
}

}  // namespace
}  // namespace zv::sync
