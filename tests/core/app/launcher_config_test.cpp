/*
 * Checks the configuration compiled into this build and the validation in parse_configuration. The
 * first test pins each field of the selected set. The second feeds variations of the shipped
 * resources/Zorvane/launcher_config.json and expects each to fail with std::invalid_argument whose
 * message names the problem.
 */
#include "launcher_config/launcher_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"

namespace zv::launcher_config {
namespace {

TEST(LauncherConfig, TheSelectedSetIsBuiltIn) {
    ASSERT_TRUE(configuration().has_value());
    const auto& c = config();
    EXPECT_EQ(c.config_dir, "Zorvane");
    EXPECT_EQ(c.launcher_name, "Zorvane Launcher");
    EXPECT_EQ(c.default_mods_dir, "Zorvane Mods");
    EXPECT_EQ(c.icon, "icons/ZV.ico");
    EXPECT_EQ(c.executable_name, "ZV_Launcher");
    EXPECT_EQ(c.metadata_path, "metadata.json");
    EXPECT_EQ(c.torrents_path, "torrents");
    EXPECT_EQ(c.settings_directory, "Zorvane Launcher");
    EXPECT_EQ(c.dominant_color, "#2FA7D4CC");
    EXPECT_FALSE(c.capitalize_status);
    // Only the last character of the domain is checked; the rest is not pinned.
    EXPECT_EQ(c.domain.back(), '/');
    EXPECT_STREQ(version, "1.21.0");
}

TEST(LauncherConfig, EveryKeyIsRequiredWithItsType) {
    // ZV_SOURCE_DIR is a string literal from the build, joined to the path by literal
    // concatenation.
    const std::string full = test::read_file(ZV_SOURCE_DIR "/resources/Zorvane/launcher_config.json");
    ASSERT_NO_THROW(parse_configuration("Zorvane", full));
    struct Row {
        const char* name;
        std::string text;
        const char* error_part;
    };
    // without and with parse the full file afresh on each call, so each row differs from the valid
    // document in one key only.
    auto without = [&](const std::string& key) {
        auto j = nlohmann::json::parse(full);
        j.erase(key);
        return j.dump();
    };
    auto with = [&](const std::string& key, nlohmann::json value) {
        auto j = nlohmann::json::parse(full);
        j[key] = std::move(value);
        return j.dump();
    };
    const Row rows[] = {
        {"missing stats_url", without("stats_url"), "missing key \"stats_url\""},
        {"missing launcher_name", without("launcher_name"), "missing key \"launcher_name\""},
        {"text for a flag", with("capitalize_status", "yes"), "wrong type for \"capitalize_status\""},
        {"number for a text", with("domain", 5), "wrong type for \"domain\""},
        {"not an object", "[]", "not a JSON object"},
        {"not JSON", "{", "launcher_config.json: "},
    };
    for (const auto& row : rows) {
        try {
            parse_configuration("Zorvane", row.text);
            // Reached only when no exception was thrown; the row is reported by name and the loop
            // goes on.
            ADD_FAILURE() << row.name << " was accepted";
        } catch (const std::invalid_argument& e) {
            // Only a substring of what() is checked. An exception of another type is not caught
            // here and fails the whole test.
            EXPECT_NE(std::string(e.what()).find(row.error_part), std::string::npos) << row.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace zv::launcher_config
