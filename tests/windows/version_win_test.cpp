// Version resources read with GetFileVersionInfo under Wine.
#include "check.h"
#include "utils/platform/exe_version_checker.h"
#include "win_support.h"

using namespace zv::platform;
using namespace zv::wintest;

TEST_CASE(ReadsTheFixedFileVersion) {
    // The versioned executable carries only a version resource, whose four fields are expected to
    // be 1, 66, 0 and 0.
    const auto version = get_version(wine_path(ZV_VERSIONED_EXE));
    REQUIRE(version.has_value());
    CHECK_EQ(version->major, 1);
    CHECK_EQ(version->minor, 66);
    CHECK_EQ(version->third, 0);
    CHECK_EQ(version->fourth, 0);
}

TEST_CASE(NoResourceOrNoFileIsNull) {
    // A file without a version resource and a path that does not exist both give an empty optional
    // rather than an exception.
    CHECK(!get_version(wine_path(ZV_PROBE_EXE)).has_value());
    CHECK(!get_version("C:\\nonexistent\\arma3_x64.exe").has_value());
}

ZV_TEST_MAIN
