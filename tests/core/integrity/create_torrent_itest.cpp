// Another BitTorrent client reads our torrents: aria2c lists the same files
// and downloads the mod from the torrent's web seed (nginx) byte for byte.
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/aria2_fixture.h"
#include "support/integrity_fixtures.h"
#include "support/nginx_fixture.h"
#include "support/sandbox.h"
#include "sync/torrent_utils.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CreateTorrentWithAria2, ListsTheSameFilesAndDownloadsFromTheWebSeed) {
    test::Sandbox box;
    // Several pieces, files across piece boundaries, an empty file, and
    // names that are left out of the torrent.
    struct Row {
        const char* path;
        std::size_t size;
    };
    const Row rows[] = {{"@mod/addons/big.pbo", 700000}, {"@mod/addons/small.pbo", 5},
                        {"@mod/addons/sub dir/x.bisign", 40000}, {"@mod/mod.cpp", 333},
                        {"@mod/empty.txt", 0}, {"@mod/.sync/state", 10}, {"@mod/addons/big.pbo.zsync", 10}};
    for (const auto& row : rows) {
        std::string content;
        for (std::size_t i = 0; i < row.size; ++i) content.push_back(static_cast<char>('a' + (i * 7 + row.size) % 26));
        box.write(fs::path("served") / row.path, content);
    }
    test::NginxServer web(box / "served");
    fs::path torrent = create_torrent(box / "served" / "@mod", {}, box / "@mod.torrent", "interop",
                                      {web.url("/")});
    std::vector<std::string> ours = torrent_file_paths(*get_torrent_info_from_bytestring(test::read_file(torrent)));
    std::set<std::string> expected(ours.begin(), ours.end());
    EXPECT_EQ(expected, (std::set<std::string>{"@mod/addons/big.pbo", "@mod/addons/small.pbo",
                                               "@mod/addons/sub dir/x.bisign", "@mod/mod.cpp", "@mod/empty.txt"}));

    // aria2c -S shows the files as "<index>|<path>" lines, the path below
    // the download directory ("./@mod/...").
    std::string shown;
    ASSERT_EQ(test::run_command({"aria2c", "-S", torrent.string()}, &shown), 0) << shown;
    std::set<std::string> listed;
    std::regex line(R"(^\s*\d+\|\./(.*)$)");
    std::istringstream lines(shown);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) listed.insert(m[1]);
    }
    EXPECT_EQ(listed, expected) << shown;

    auto peer = test::Aria2Peer::download(torrent, box / "downloaded", box / "aria2.log");
    int code = peer.wait_exit_code(120s);
    ASSERT_EQ(code, 0) << test::read_file(box / "aria2.log");
    for (const auto& path : expected) {
        EXPECT_EQ(test::read_file(box / "downloaded" / path), test::read_file(box / "served" / path)) << path;
    }
    EXPECT_FALSE(fs::exists(box / "downloaded" / "@mod" / ".sync"));
}

}  // namespace
}  // namespace zv::sync
