/*
 * Tests the filesystem helpers on real files in a sandbox: writability probes for directories and
 * files, the mapping of a path under PROGRAMFILES to its copy under LOCALAPPDATA/VirtualStore,
 * dangling directory links, the exception-absorbing wrappers and paths::mkdir_p. The writability
 * and virtual-store checks work together: is_dir_writable must answer false when the file it
 * probes with shows up in the store, and must not leave that file behind.
 */
#include "utils/fs_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "utils/paths.h"

namespace zv::fs_utils {
namespace {

namespace fs = std::filesystem;

// Finds a leftover of is_dir_writable's probe, recognised only by this file-name prefix.
bool has_probe_left(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("Veraror_Udedorud_temp_")) {
            return true;
        }
    }
    return false;
}

TEST(FsUtils, WritabilityOfDirectoriesAndFiles) {
    test::Sandbox box;
    const fs::path file = box.write("file.txt", "content");
    fs::create_directory(box / "dir");
    EXPECT_TRUE(is_dir_writable(box / "dir"));
    EXPECT_FALSE(has_probe_left(box / "dir"));
    // A regular file is not a writable directory, and a missing path is not one either.
    EXPECT_FALSE(is_dir_writable(file));
    EXPECT_FALSE(is_dir_writable(box / "missing"));

    EXPECT_TRUE(is_file_writable(file));
    // The content is unchanged after the probe, so is_file_writable must not truncate the file it
    // opens.
    EXPECT_EQ(test::read_file(file), "content") << "the test opens for appending";
    EXPECT_FALSE(is_file_writable(box / "dir"));
    EXPECT_FALSE(is_file_writable(box / "missing"));
}

// The virtual store is a Windows mechanism, but its mapping is driven by
// environment variables and paths only, so it is checked here with a
// protected directory and a store of our own.
TEST(FsUtils, VirtualStoreRedirectionMakesADirectoryUnwritable) {
    test::Sandbox box;
    fs::create_directories(box / "Program Files" / "Arma 3");
    fs::create_directories(box / "local");
    setenv("LOCALAPPDATA", (box / "local").c_str(), 1);
    // Upper case and a trailing slash in PROGRAMFILES, against "Program Files" on disk, check that
    // the prefix match tolerates both.
    setenv("PROGRAMFILES", (box.path().string() + "/PROGRAM FILES/").c_str(), 1);

    const fs::path game = box / "Program Files" / "Arma 3";
    // The expected copy: LOCALAPPDATA/VirtualStore followed by the path relative to PROGRAMFILES,
    // spelled as in the variable.
    const fs::path redirected = box / "local" / "VirtualStore" / "PROGRAM FILES" / "Arma 3" / "x.txt";
    box.write("Program Files/Arma 3/x.txt", "");
    // Only the real file exists so far, so it does not count as redirected.
    EXPECT_FALSE(is_file_in_virtual_store(game / "x.txt"));
    box.write(fs::relative(redirected, box.path()), "");
    EXPECT_TRUE(is_file_in_virtual_store(game / "x.txt")) << "the prefix is compared caseless";

    // A directory whose new files all show up in the store, as after
    // Windows redirected the probe's write there.
    fs::remove_all(box / "local" / "VirtualStore" / "PROGRAM FILES" / "Arma 3");
    // With the store directory linked to the game directory, every file the probe creates in game
    // also appears in the store.
    fs::create_directory_symlink(game, box / "local" / "VirtualStore" / "PROGRAM FILES" / "Arma 3");
    EXPECT_FALSE(is_dir_writable(game));
    EXPECT_FALSE(has_probe_left(game));
    // The store root lies outside PROGRAMFILES, so its own probe is not judged redirected.
    EXPECT_TRUE(is_dir_writable(box / "local"));
    unsetenv("PROGRAMFILES");
    // Once PROGRAMFILES is unset, no path maps into the store, even though the linked store still
    // shows x.txt.
    EXPECT_FALSE(is_file_in_virtual_store(game / "x.txt"));
}

TEST(FsUtils, BrokenJunctions) {
    test::Sandbox box;
    fs::create_directory(box / "target");
    fs::create_directory_symlink(box / "target", box / "link");
    const fs::path file = box.write("file", "x");
    EXPECT_FALSE(is_broken_junction(box / "link"));
    EXPECT_FALSE(is_broken_junction(box / "target"));
    EXPECT_FALSE(is_broken_junction(file));
    EXPECT_FALSE(is_broken_junction(box / "missing"));
    fs::remove(box / "target");
    // Only a link whose target has gone counts as broken; a live link, a plain directory, a file
    // and a missing path do not.
    EXPECT_TRUE(is_broken_junction(box / "link"));
}

TEST(FsUtils, IgnoreHelpersAbsorbOnlyTheirFailures) {
    test::Sandbox box;
    const bool completed =
        ignore_exceptions<std::out_of_range, std::invalid_argument>([] { throw std::invalid_argument("x"); });
    EXPECT_FALSE(completed);
    EXPECT_TRUE(ignore_exceptions<std::out_of_range>([] {}));
    // An exception of a type not in the list passes through.
    EXPECT_THROW(ignore_exceptions<std::out_of_range>([] { throw std::runtime_error("x"); }), std::runtime_error);

    // Only the not-found error is absorbed; removing a non-empty directory fails in another way
    // and is rethrown.
    EXPECT_FALSE(ignore_nosuchfile_exception([&] { fs::rename(box / "missing", box / "other"); }));
    fs::create_directories(box / "full" / "child");
    EXPECT_THROW(ignore_nosuchfile_exception([&] { fs::remove(box / "full"); }), fs::filesystem_error);

    auto open_or_throw = [](const fs::path& p) {
        FILE* f = std::fopen(p.c_str(), "rb");
        if (f == nullptr) {
            // errno becomes the system_error's code, which is what ignore_nosuchfile_ioerror looks
            // at.
            throw std::system_error(errno, std::generic_category(), "open");
        }
        std::fclose(f);
    };
    EXPECT_FALSE(ignore_nosuchfile_ioerror([&] { open_or_throw(box / "missing.txt"); }));
    EXPECT_TRUE(ignore_nosuchfile_ioerror([&] { open_or_throw(box.write("here.txt", "")); }));
    EXPECT_THROW(ignore_nosuchfile_ioerror([&] { open_or_throw(box / "here.txt" / "below"); }), std::system_error)
        << "ENOTDIR is not absorbed";
}

TEST(FsUtils, MkdirP) {
    test::Sandbox box;
    EXPECT_NO_THROW(paths::mkdir_p(box / "a" / "b" / "c"));
    EXPECT_NO_THROW(paths::mkdir_p(box / "a" / "b" / "c")) << "an existing directory is no failure";
    box.write("a/file", "x");
    // mkdir_p fails when the target itself, or a component of its path, is a regular file.
    EXPECT_THROW(paths::mkdir_p(box / "a" / "file"), fs::filesystem_error);
    EXPECT_THROW(paths::mkdir_p(box / "a" / "file" / "sub"), fs::filesystem_error);
}

}  // namespace
}  // namespace zv::fs_utils
