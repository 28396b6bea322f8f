/*
 * Exercises the file cache under a sandboxed LOCALAPPDATA. The cache directory lies in the
 * settings directory, and each entry is named by the hex SHA-256 of its URL. save_file replaces an
 * entry in place and leaves no _tmp file, even when a stale one is already there.
 */
#include "utils/filecache.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace zv::filecache {
namespace {

namespace fs = std::filesystem;

TEST(FileCache, EntriesAreNamedBySha256OfTheUrl) {
    test::Sandbox box;
    setenv("LOCALAPPDATA", box.path().c_str(), 1);
    EXPECT_EQ(get_cache_directory(), box / "Zorvane Launcher" / "filecache");
    // sha256("abc") and sha256("") from FIPS 180-2.
    EXPECT_EQ(map_file("abc").filename(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(map_file("").filename(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileCache, SecondSaveReplacesWithoutLeftovers) {
    test::Sandbox box;
    setenv("LOCALAPPDATA", box.path().c_str(), 1);
    const std::string url = "http://127.0.0.1:8080/images/back.png";
    // The first content is longer than the second, so a write that did not truncate would leave
    // its tail after "second".
    save_file(url, "first content, longer than the second");
    EXPECT_EQ(test::read_file(map_file(url)), "first content, longer than the second");
    save_file(url, "second");
    EXPECT_EQ(test::read_file(map_file(url)), "second");

    std::vector<fs::path> entries;
    // Lists the whole cache directory, so any extra file from the writes shows up in the
    // comparison.
    for (const auto& e : fs::directory_iterator(get_cache_directory())) {
        entries.push_back(e.path());
    }
    EXPECT_EQ(entries, std::vector<fs::path>{map_file(url)}) << "no _tmp file is left";

    // A stale temporary file from an interrupted write is overwritten.
    fs::path tmp = map_file(url);
    tmp += "_tmp";
    // box.write takes a path relative to the sandbox root.
    box.write(fs::relative(tmp, box.path()), "garbage from a crash");
    save_file(url, "third");
    EXPECT_EQ(test::read_file(map_file(url)), "third");
    // The stale _tmp file is gone after the save, not merely ignored.
    EXPECT_FALSE(fs::exists(tmp));
}

}  // namespace
}  // namespace zv::filecache
