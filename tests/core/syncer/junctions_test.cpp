// Directory links on a real file system.
#include "external/junctions.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace zv::external {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

TEST(Junctions, CreateReadAndRemoveALink) {
    Sandbox box;
    fs::create_directories(box / "target/sub");
    external::create_symlink(box / "link", box / "target");
    EXPECT_TRUE(external::islink(box / "link"));
    EXPECT_FALSE(external::islink(box / "target"));
    EXPECT_EQ(external::readlink(box / "link"), box / "target");
    EXPECT_THROW(external::readlink(box / "target"), NotALinkError);
    // A missing path is an error for both calls, not a plain no.
    EXPECT_THROW(external::islink(box / "missing"), std::system_error);
    EXPECT_THROW(external::readlink(box / "missing"), std::system_error);

    // A directory with content is refused with directory_not_empty; ADD_FAILURE catches the case
    // where the call returned.
    try {
        external::remove_empty_dir_or_link(box / "target");
        ADD_FAILURE() << "a directory with content was removed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::directory_not_empty);
    }
    external::remove_empty_dir_or_link(box / "link");
    // symlink_status is used because exists() would follow the link. Removing the link leaves the
    // target's contents, as the next line shows.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "link")));
    EXPECT_TRUE(fs::is_directory(box / "target/sub"));
    external::remove_empty_dir_or_link(box / "target/sub");
    EXPECT_FALSE(fs::exists(box / "target/sub"));
}

}  // namespace
}  // namespace zv::external
