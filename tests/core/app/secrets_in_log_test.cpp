// Secrets inside documents and records never reach the log: the cached
// metadata document with its game-server passwords goes through the settings
// dump at start-up, the JsonStore lines and the change notice.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/sandbox.h"
#include "sync/server.h"
#include "utils/data/settings.h"

namespace zv::data {
namespace {

namespace fs = std::filesystem;

// A metadata document whose servers carry passwords, one of them deep down.
Value document_with_passwords(const std::string& password) {
    return Value{{"protocol", "1.0"},
                 {"servers",
                  {{{"name", "Main"}, {"ip", "127.0.0.1"}, {"port", "2302"}, {"password", password}},
                   {{"name", "Open"}, {"ip", "127.0.0.1"}, {"port", "2402"}, {"password", nullptr}}}},
                 {"extra", {{"nested", {{"Server_Password", password + "-nested"}, {"api_key", password + "-key"}}}}}};
}

TEST(SecretsInLog, DocumentPasswordsAreMaskedInEverySettingsLine) {
    test::Sandbox box;
    setenv("LOCALAPPDATA", box.path().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
    const std::string at_start = "srv-pass-at-start";
    const std::string later = "srv-pass-later";
    box.write("Zorvane Launcher/config.json",
              Value{{"mod_data_cache", document_with_passwords(at_start)}}.dump());

    test::LogCapture log;
    SettingsServices services;
    services.message_box = [](const std::string&, const std::string&) {};
    Settings settings({}, services);
    settings.set("mod_data_cache", document_with_passwords(later));  // change notice and save

    const std::string text = log.text();
    for (const std::string& secret : {at_start, later}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    for (const char* line : {"Settings: loaded args: ", "JsonStore: Loaded model: ", "JsonStore: Saving model: ",
                             "New value for key \"mod_data_cache\" is: "}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_TRUE(log.contains("\"password\": \"***\"")) << text;
    EXPECT_TRUE(log.contains("\"password\":\"***\"")) << "the one-line change notice";
    EXPECT_TRUE(log.contains("\"password\": null")) << "an absent password stays visible as such";
    // The document itself is kept whole: it is what the launcher works with.
    EXPECT_EQ(settings.get("mod_data_cache")["servers"][0]["password"], later);
}

TEST(SecretsInLog, MaskingReachesEveryDepthAndLeavesOtherValues) {
    struct Row {
        const char* name;
        Value in;
        Value out;
    };
    const Row rows[] = {
        {"top", {{"password", "x"}, {"name", "n"}}, {{"password", "***"}, {"name", "n"}}},
        {"empty stays", {{"password", ""}}, {{"password", ""}}},
        {"in list", Value::array({{{"auth_password", "x"}}}), Value::array({{{"auth_password", "***"}}})},
        {"non-text secret", {{"server_password", 1234}}, {{"server_password", "***"}}},
        {"table as secret", {{"password", {{"a", 1}}}}, {{"password", "***"}}},
        {"plain values", Value::array({1, "password", nullptr}), Value::array({1, "password", nullptr})},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mask_secrets_in(row.in), row.out) << row.name;
    }
}

TEST(SecretsInLog, ServerLogFormNeverShowsThePassword) {
    sync::Server server;
    server.name = "Main";
    server.ip = "127.0.0.1";
    server.port = "2302";
    server.password = "join-secret-77";
    EXPECT_EQ(server.to_string().find("join-secret-77"), std::string::npos) << server.to_string();
    EXPECT_EQ(fmt::format("{}", server).find("join-secret-77"), std::string::npos);
    // A record in a task's arguments is JSON: masked like any document.
    const Value as_argument = Value::array({server});
    EXPECT_EQ(mask_secrets_in(as_argument).dump().find("join-secret-77"), std::string::npos);
}

}  // namespace
}  // namespace zv::data
