/*
 * Checks how build identifiers are read and saved. get_sha1_from_file returns the first line of a
 * file, or follows a "ref:" line to a file relative to the same directory. save_git_sha1_to_file
 * writes a checkout's HEAD identifier to a file, or removes that file.
 */
#include "utils/build_id.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace zv::build_id {
namespace {

namespace fs = std::filesystem;

constexpr const char* sha = "0123456789abcdef0123456789abcdef01234567";

TEST(BuildId, FirstLineOrTheFileItRefersTo) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> files;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"plain", {{"build.sha1", std::string(sha) + "\r\nsecond line\n"}}, sha},
        {"ref", {{"build.sha1", "ref: refs/heads/main\n"}, {"refs/heads/main", std::string(sha) + "\n"}}, sha},
        {"ref to missing", {{"build.sha1", "ref: refs/heads/gone\n"}}, std::nullopt},
        {"empty", {{"build.sha1", ""}}, std::nullopt},
        {"missing", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        test::Sandbox box;
        for (const auto& [rel, content] : row.files) {
            box.write(rel, content);
        }
        // An empty file, a missing file and a ref to a missing file all give nullopt.
        EXPECT_EQ(get_sha1_from_file(box.path(), "build.sha1"), row.expected) << row.name;
    }
}

TEST(BuildId, CheckoutHeadIsSavedForTheBundle) {
    test::Sandbox box;
    box.write("checkout/.git/HEAD", "ref: refs/heads/topic\n");
    box.write("checkout/.git/refs/heads/topic", std::string(sha) + "\n");
    EXPECT_EQ(get_sha1_from_git_controlled(box / "checkout"), sha);

    // Starting with stale content shows that the save replaces it rather than appending.
    const fs::path dump = box.write("out/build.sha1", "stale");
    save_git_sha1_to_file(box / "checkout", dump);
    EXPECT_EQ(test::read_file(dump), std::string(sha) + "\n");
    EXPECT_EQ(get_sha1_from_file(box / "out", "build.sha1"), sha);

    save_git_sha1_to_file(box / "not-a-checkout", dump);
    // A directory without .git leaves no identifier file behind.
    EXPECT_FALSE(fs::exists(dump)) << "the stale file is removed even when there is no identifier";
    // A missing target directory is tolerated without an exception.
    EXPECT_NO_THROW(save_git_sha1_to_file(box / "checkout", box / "missing-dir" / "build.sha1"));
}

}  // namespace
}  // namespace zv::build_id
