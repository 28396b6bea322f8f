// The BitTorrent test components themselves: opentracker with its whitelist
// and two aria2c peers that find each other through it on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "support/aria2_fixture.h"
#include "support/sandbox.h"
#include "support/tracker_fixture.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(TrackerFixture, ServesOnlyWhitelistedTorrentsAndReloads) {
    Sandbox box;
    box.write("src/@mod/a.bin", std::string(70000, 'a'));
    // The announce URL only goes into the torrent; nothing contacts it while the torrent is built.
    // A v1 info hash is a 20-byte SHA-1, so its hex form has 40 characters.
    auto torrent = make_v1_torrent(box / "src/@mod", box / "mod.torrent", {"http://127.0.0.1:1/announce"});
    const std::string hash = torrent_info_hash(torrent);
    ASSERT_EQ(hash.size(), 40u);

    TrackerFixture tracker;
    // At this point nothing has been allowed, so this announce is for an unlisted hash and must
    // get a failure reply.
    const std::string announce = "/announce?info_hash=%00%01%02%03%04%05%06%07%08%09%0a%0b%0c%0d%0e%0f%10%11%12%13"
                                 "&peer_id=-ZVTEST-111111111111&port=7&left=0&compact=1";
    EXPECT_NE(http_get_loopback(tracker.port(), announce).find("failure reason"), std::string::npos);
    tracker.allow(hash);
    // After allow the hash is known, but no peer has announced yet, so the count of seeders is
    // zero.
    EXPECT_EQ(tracker.seeders(hash), 0);
}

TEST(Aria2Peer, DownloaderGetsTheFilesFromASeederThroughTheTracker) {
    Sandbox box;
    const std::string content_a(300000, 'x');
    std::string content_b;
    // The two files get different contents, so bytes written to the wrong file fail the comparison
    // below.
    for (int i = 0; i < 50000; ++i) {
        content_b += static_cast<char>('a' + i % 23);
    }
    box.write("seed/@mod/a.bin", content_a);
    box.write("seed/@mod/sub/b.bin", content_b);

    TrackerFixture tracker;
    auto torrent = make_v1_torrent(box / "seed/@mod", box / "mod.torrent", {tracker.announce_url()});
    const std::string hash = torrent_info_hash(torrent);
    tracker.allow(hash);

    auto seeder = Aria2Peer::seed(torrent, box / "seed", box / "seeder.log");
    // The downloader starts only once the tracker lists the seeder, so its first announce already
    // finds a peer. On failure the seeder's log is shown.
    ASSERT_TRUE(wait_for([&] { return tracker.seeders(hash) >= 1; }, 20s)) << read_file(box / "seeder.log");

    fs::create_directories(box / "down");
    auto downloader = Aria2Peer::download(torrent, box / "down", box / "downloader.log");
    // The files land under down/@mod because the torrent's root is named after the seeded
    // directory.
    ASSERT_EQ(downloader.wait_exit_code(60s), 0) << read_file(box / "downloader.log");
    EXPECT_EQ(read_file(box / "down/@mod/a.bin"), content_a);
    EXPECT_EQ(read_file(box / "down/@mod/sub/b.bin"), content_b);
}

}  // namespace
}  // namespace zv::test
