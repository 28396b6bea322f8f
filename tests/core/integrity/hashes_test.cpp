/*
 * Checks the SHA-1 helpers: sha1 on a path or a stream gives 20 raw bytes, or 40 hex characters
 * when passed true; to_hex turns raw into hex, a file spanning several blocks must match the
 * system sha1sum, and a missing path throws filesystem_error.
 */
#include "utils/hashes.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(Sha1, KnownDigestsRawAndHex) {
    struct Row {
        std::string content;
        std::string hex;
    };
    const Row rows[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    test::Sandbox box;
    for (const auto& row : rows) {
        auto file = box.write("f", row.content);
        EXPECT_EQ(sha1(file, true), row.hex);
        std::string raw = sha1(file);
        ASSERT_EQ(raw.size(), 20u);
        EXPECT_EQ(to_hex(raw), row.hex);
        std::istringstream stream(row.content);
        EXPECT_EQ(sha1(stream, true), row.hex);
    }
}

TEST(Sha1, LargeFileMatchesSha1sumAcrossBlockBoundaries) {
    test::Sandbox box;
    std::string content;
    // Grows the content past 3 × 32768 + 17 bytes, so reads cross block edges and end on a partial
    // block.
    for (int i = 0; content.size() < 3 * 32768 + 17; ++i) {
        content += std::to_string(i * 7919) + ",";
    }
    auto file = box.write("big.bin", content);
    std::string out;
    ASSERT_EQ(test::run_command({"sha1sum", file.string()}, &out), 0);
    // sha1sum prints the 40 hex characters first, then the file name.
    EXPECT_EQ(sha1(file, true), out.substr(0, 40));
}

TEST(Sha1, MissingFileThrows) {
    test::Sandbox box;
    EXPECT_THROW(sha1(box / "absent"), fs::filesystem_error);
}

}  // namespace
}  // namespace zv
