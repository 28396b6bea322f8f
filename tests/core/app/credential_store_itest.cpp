// The credential store and the password handling of Settings against a real
// Secret Service (gnome-keyring on a private session bus).
#include "utils/credential_store.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/sandbox.h"
#include "support/secret_service.h"
#include "utils/data/settings.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// One service for the whole program: libsecret binds to the first bus it
// meets.
test::SecretServiceFixture& service() {
    // A function-local static, created on the first call and shared by every test in the program,
    // so secrets one test writes stay in the service for the next.
    static test::SecretServiceFixture fixture;
    return fixture;
}

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Calling the fixture first brings up the private bus before any store or Settings object
        // exists.
        service();
        // Points the settings directory into this test's sandbox, so config() names the file that
        // Settings reads and writes.
        setenv("LOCALAPPDATA", box.path().c_str(), 1);
        store = make_platform_credential_store();
        // The service outlives each test, so an entry left by an earlier test is removed before
        // this one starts; removing an absent entry does not throw, as the first test checks.
        store->remove(target);
    }

    fs::path config() const { return box / "Zorvane Launcher" / "config.json"; }

    test::Sandbox box;
    std::unique_ptr<CredentialStore> store;
    // The entry name the store is read with: the settings directory followed by the setting's
    // name, which Settings must use as well for the tests below to pass.
    const std::string target = "Zorvane Launcher/auth_password";
};

TEST_F(CredentialStoreTest, RoundTripThroughTheSecretService) {
    EXPECT_EQ(store->read(target), std::nullopt);
    // A non-ASCII character and a space check that the secret comes back byte for byte.
    store->write(target, "p\u00e4ss w0rd");
    EXPECT_EQ(store->read(target), "p\u00e4ss w0rd");
    EXPECT_EQ(service().lookup_with_secret_tool("target", target), "p\u00e4ss w0rd")
        << "another client sees the same secret";
    store->write(target, "second");
    EXPECT_EQ(store->read(target), "second") << "a write replaces";
    store->remove(target);
    EXPECT_EQ(store->read(target), std::nullopt);
    EXPECT_NO_THROW(store->remove(target));
}

TEST_F(CredentialStoreTest, PasswordInConfigMovesIntoTheStore) {
    // A password kept in plain text in config.json.
    box.write("Zorvane Launcher/config.json", R"({"auth_login": "player", "auth_password": "from-file-pw"})");
    test::LogCapture log;
    data::Settings settings;
    // Only constructing Settings happens before these checks, so that is what moves the password
    // into the store.
    EXPECT_TRUE(settings.credential_store_reachable());
    EXPECT_EQ(settings.get("auth_password"), "from-file-pw");
    EXPECT_EQ(store->read(target), "from-file-pw");

    // Any set rewrites config.json; neither the rewritten file nor the log may hold the key or its
    // value, while the logged settings dump shows the key masked as ***.
    settings.set("auth_login", "player2");
    const std::string written = test::read_file(config());
    EXPECT_EQ(written.find("auth_password"), std::string::npos);
    EXPECT_EQ(written.find("from-file-pw"), std::string::npos);
    EXPECT_EQ(log.text().find("from-file-pw"), std::string::npos) << log.text();
    EXPECT_TRUE(log.contains("\"auth_password\": \"***\""));

    // The next start takes it from the store.
    data::Settings next;
    EXPECT_EQ(next.get("auth_password"), "from-file-pw");
}

TEST_F(CredentialStoreTest, SettingThePasswordWritesTheStoreOnly) {
    {
        data::Settings settings;
        settings.set("auth_password", "typed-pw");
        EXPECT_EQ(store->read(target), "typed-pw");
        EXPECT_EQ(test::read_file(config()).find("typed-pw"), std::string::npos);
        // An empty password deletes the store entry instead of storing an empty secret.
        settings.set("auth_password", "");
        EXPECT_EQ(store->read(target), std::nullopt) << "an empty password clears the entry";
        settings.set("auth_password", "kept-pw");
    }
    // The first Settings is gone and config.json never held the password, so this value can only
    // come from the store.
    data::Settings again;
    EXPECT_EQ(again.get("auth_password"), "kept-pw");
}

TEST_F(CredentialStoreTest, SettingsTakeThePasswordReadAheadOnAnotherThread) {
    // Written directly before any Settings exists, so the read-ahead has an entry to fetch.
    store->write(target, "early-pw");
    data::SettingsServices services;
    // The store built here does its read ahead of time on another thread; Settings must take that
    // result and keep using the same store for writes.
    services.credential_store = data::Settings::credential_store_reading_ahead();
    data::Settings settings({}, services);
    EXPECT_TRUE(settings.credential_store_reachable());
    EXPECT_EQ(settings.get("auth_password"), "early-pw");
    settings.set("auth_password", "later-pw");
    EXPECT_EQ(store->read(target), "later-pw") << "writes go on to the same store";
}

}  // namespace
}  // namespace zv
