/*
 * Checks DevMode::load on a devmode.conf in a sandbox. get returns the file's value, a JSON null
 * or the default, and throws DevModeKeyError for an absent mandatory key. A missing file gives no
 * overrides; broken JSON throws DevModeParseError.
 */
#include "utils/devmode.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace zv {
namespace {

TEST(DevMode, GettersHonourPresenceNullAndMandatory) {
    test::Sandbox box;
    auto file = box.write("devmode.conf", R"({"launcher_domain": "127.0.0.1:8080/", "arma_path": null})");
    DevMode mode = DevMode::load(file);

    EXPECT_EQ(mode.get("launcher_domain", "x"), "127.0.0.1:8080/");
    EXPECT_TRUE(mode.get("arma_path", "fallback").is_null()) << "a key present with null returns null";
    EXPECT_EQ(mode.get("torrents_path", "torrents"), "torrents");
    EXPECT_THROW(mode.get("server_host", nullptr, true), DevModeKeyError);
    // has_value is false for a key whose value is null, although get still finds that key.
    EXPECT_FALSE(mode.has_value("arma_path"));
}

TEST(DevMode, MissingFileMeansNoOverridesAndBadJsonFails) {
    test::Sandbox box;
    EXPECT_TRUE(DevMode::load(box / "absent.conf").devdata().empty());
    auto bad = box.write("devmode.conf", "{\"a\": ");
    EXPECT_THROW(DevMode::load(bad), DevModeParseError);
}

}  // namespace
}  // namespace zv
