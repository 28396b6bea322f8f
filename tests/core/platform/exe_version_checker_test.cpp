/*
 * Tests that the two 32-bit version words split into four 16-bit parts, high half first, and that
 * files without a version resource give nullopt.
 */
#include "utils/platform/exe_version_checker.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(ExeVersionChecker, SplitsTheFixedFileVersionWords) {
    EXPECT_EQ(win_version_from(0x00010042, 0x00000000), (WinVersion{1, 66, 0, 0}));
    EXPECT_EQ(win_version_from(0xFFFE0003, 0x00070009), (WinVersion{65534, 3, 7, 9}));
}

TEST(ExeVersionChecker, FilesHereHaveNoVersionResource) {
    EXPECT_EQ(get_version("/proc/self/exe"), std::nullopt);
    EXPECT_EQ(get_version("/nonexistent/arma3_x64.exe"), std::nullopt);
}

}  // namespace
}  // namespace zv::platform
