// ModManager's records, server choice and replacements.
#include "sync/mod_manager.h"

#include <gtest/gtest.h>

#include "core/metadata/log_capture.h"
#include "utils/data/settings.h"

namespace zv::sync {
namespace {

using nlohmann::json;

// Builds a mod record for the fixture. The complete argument sets up_to_date directly, so
// is_complete already has an answer; its default of false makes every fixture mod start
// incomplete.
Mod mod(const std::string& folder, bool optional = false, bool selected = false,
        std::optional<bool> complete = false) {
    Mod m;
    m.foldername = folder;
    m.optional = optional;
    m.selected = selected;
    m.up_to_date = complete;
    return m;
}

// Builds a server with fixed address fields; only the name and mods vary in these tests.
Server server(const std::string& name, std::vector<Mod> mods = {}) {
    Server s;
    s.name = name;
    s.ip = "10.0.0.1";
    s.port = "2302";
    s.mods = std::move(mods);
    return s;
}

// Shapes a checkmods result the way take_over reads it, with teamspeak and battleye values that a
// later test expects to survive a reset.
json check_result(std::vector<Mod> mods, std::vector<Server> servers, std::optional<Mod> launcher = std::nullopt) {
    return json{{"msg", "Checking mods finished"},
                {"mods", mods},
                {"servers", servers},
                {"launcher", launcher ? json(*launcher) : json(nullptr)},
                {"teamspeak", json::array({"ts3server://top"})},
                {"battleye", true}};
}

// Maps the pointers from get_mods to folder names, so whole lists can be compared, order included.
std::vector<std::string> folders(const std::vector<Mod*>& mods) {
    std::vector<std::string> out;
    for (const Mod* m : mods) {
        out.push_back(m->foldername);
    }
    return out;
}

// Seeds three base mods, three servers and a launcher that is already complete. Alpha repeats
// @Base from the base list and Gamma has no mods. Tests set selected_server themselves where it
// matters.
class Manager : public ::testing::Test {
protected:
    Manager() : settings_(data::settings_fields()), manager_(settings_) {
        manager_.take_over(check_result(
            {mod("@Base"), mod("@BaseOpt", true), mod("@BaseSel", true, true)},
            {server("Alpha", {mod("@A1"), mod("@Base"), mod("@AOpt", true)}),
             server("Beta", {mod("@B1"), mod("@BSel", true, true)}), server("Gamma")},
            mod("@Launcher", false, false, true)));
    }
    data::Model settings_;
    ModManager manager_;
};

// The rows fix the order of get_mods: base mods come first, then server mods. include_all_servers
// lists every server in list order and overrides include_server, and duplicates such as @Base are
// kept.
TEST_F(Manager, GetModsHonoursEveryFlag) {
    settings_.set("selected_server", "Beta");
    struct Row {
        const char* what;
        GetModsFlags flags;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"defaults", {}, {"@Base", "@BaseOpt", "@BaseSel", "@B1", "@BSel"}},
        {"only selected", {.only_selected = true}, {"@Base", "@BaseSel", "@B1", "@BSel"}},
        {"no base", {.include_base = false}, {"@B1", "@BSel"}},
        {"no server", {.include_server = false}, {"@Base", "@BaseOpt", "@BaseSel"}},
        {"all servers", {.include_all_servers = true},
         {"@Base", "@BaseOpt", "@BaseSel", "@A1", "@Base", "@AOpt", "@B1", "@BSel"}},
        {"all servers, only selected", {.only_selected = true, .include_all_servers = true},
         {"@Base", "@BaseSel", "@A1", "@Base", "@B1", "@BSel"}},
        {"all servers without include_server", {.include_server = false, .include_all_servers = true},
         {"@Base", "@BaseOpt", "@BaseSel", "@A1", "@Base", "@AOpt", "@B1", "@BSel"}},
        {"nothing", {.include_base = false, .include_server = false}, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(folders(manager_.get_mods(row.flags)), row.expected) << row.what;
    }
    // With no server selected, only the base mods come back.
    settings_.set("selected_server", nullptr);
    EXPECT_EQ(folders(manager_.get_mods()), (std::vector<std::string>{"@Base", "@BaseOpt", "@BaseSel"}))
        << "no server: base mods only";
    // Copies cover the same records as the pointers: three from Alpha plus two from Beta, with
    // Gamma adding none, gives 5.
    EXPECT_EQ(manager_.get_mod_copies({.include_base = false, .include_all_servers = true}).size(), 5u);
}

// With Alpha selected, index 3 is @A1, since the three base mods come first. Forcing it through
// the pointer changes the record held in get_servers, so get_mods hands out the manager's own
// records.
TEST_F(Manager, GetModsGivesTheManagersOwnRecords) {
    settings_.set("selected_server", "Alpha");
    manager_.get_mods()[3]->force_completion();
    EXPECT_EQ(manager_.get_servers()[0].mods[0].up_to_date, std::optional<bool>(true));
}

// Each row writes the setting and then reads the server. A name that no server has is rewritten to
// the first server's name, while null stays null and means no server.
TEST_F(Manager, SelectedServerFollowsTheSetting) {
    struct Row {
        json setting;
        const char* expected;  // null: no server
        json setting_after;
    };
    const Row rows[] = {
        {"Beta", "Beta", "Beta"},
        {nullptr, nullptr, nullptr},
        {"Gone", "Alpha", "Alpha"},  // a stale name is replaced by the first server
        {"Gamma", "Gamma", "Gamma"},
    };
    for (const auto& row : rows) {
        settings_.set("selected_server", row.setting);
        const Server* s = manager_.get_selected_server();
        if (row.expected) {
            ASSERT_NE(s, nullptr) << row.setting;
            EXPECT_EQ(s->name, row.expected);
        } else {
            EXPECT_EQ(s, nullptr) << row.setting;
        }
        EXPECT_EQ(settings_.get("selected_server"), row.setting_after) << row.setting;
    }
    // The value false is neither a name nor null, so reading throws, and the message prints the
    // value as "False".
    settings_.set("selected_server", false);
    try {
        manager_.get_selected_server();
        FAIL() << "false must raise";
    } catch (const SelfProtectionError& e) {
        EXPECT_STREQ(e.what(), "Self protection: can't get selected server. Selection is \"False\". Report this bug!");
    }
}

// select_server marks one server and clears the marks on all others. It writes the choice to the
// setting and logs it once, printing null as None.
TEST_F(Manager, SelectServerMarksOnlyTheChosenOne) {
    test::LogCapture log;
    manager_.select_server("Gamma");
    manager_.select_server("Beta");
    const auto& servers = manager_.get_servers();
    EXPECT_FALSE(servers[0].selected);
    EXPECT_TRUE(servers[1].selected);
    EXPECT_FALSE(servers[2].selected) << "selecting B after C leaves only B marked";
    EXPECT_EQ(settings_.get("selected_server"), "Beta");
    EXPECT_EQ(log.count("select_server: Selected Beta"), 1);

    manager_.select_server(nullptr);
    EXPECT_TRUE(settings_.get("selected_server").is_null());
    EXPECT_EQ(log.count("select_server: Selected None"), 1);

    // Selects Beta first, so the failing call below shows two things: an unknown name clears every
    // mark, but the setting keeps the last good name.
    manager_.select_server("Beta");
    try {
        manager_.select_server("Delta");
        FAIL() << "an unknown name must raise";
    } catch (const UnknownServerError& e) {
        EXPECT_STREQ(e.what(), "Unknown server: Delta");
    }
    for (const auto& s : manager_.get_servers()) {
        EXPECT_FALSE(s.selected) << s.name << ": an unknown name unmarks every server";
    }
    EXPECT_EQ(settings_.get("selected_server"), "Beta") << "the setting keeps the last good choice";

    try {
        manager_.select_server(false);
        FAIL() << "false must raise";
    } catch (const SelfProtectionError& e) {
        EXPECT_STREQ(e.what(), "Self protection: can't select server. Selection is \"False\". Report this bug!");
    }

    // Picks the first server in list order and selects it fully, both the mark and the setting.
    EXPECT_EQ(manager_.select_first_server_available(), "Alpha");
    EXPECT_TRUE(manager_.get_servers()[0].selected);
    EXPECT_EQ(settings_.get("selected_server"), "Alpha");
}

// After reset the server list is empty. Selecting throws, yet reading returns null and leaves the
// stored name alone.
TEST_F(Manager, EmptyServerListRefusesSelection) {
    manager_.reset();
    try {
        manager_.select_server("Alpha");
        FAIL() << "an empty list must raise";
    } catch (const SelfProtectionError& e) {
        EXPECT_STREQ(e.what(), "Self protection: can't select server if the server list is empty!");
    }
    EXPECT_THROW(manager_.select_first_server_available(), SelfProtectionError);
    settings_.set("selected_server", "Alpha");
    EXPECT_EQ(manager_.get_selected_server(), nullptr) << "no servers, no server";
    EXPECT_EQ(settings_.get("selected_server"), "Alpha") << "the choice survives an empty list";
}

// reset clears mods, servers and the launcher but keeps teamspeak and battleye. The next take_over
// replaces them even with nulls, and it logs only the parts the result carries.
TEST_F(Manager, TakeOverAndResetReplaceTheRecords) {
    EXPECT_EQ(manager_.get_servers().size(), 3u);
    ASSERT_NE(manager_.get_launcher(), nullptr);
    EXPECT_EQ(manager_.teamspeak(), json::array({"ts3server://top"}));

    manager_.reset();
    EXPECT_TRUE(manager_.get_mods({.include_all_servers = true}).empty());
    EXPECT_TRUE(manager_.get_servers().empty());
    EXPECT_EQ(manager_.get_launcher(), nullptr);
    EXPECT_EQ(manager_.teamspeak(), json::array({"ts3server://top"})) << "kept until the next check";
    EXPECT_EQ(manager_.battleye(), std::optional<bool>(true));

    test::LogCapture log;
    json result = check_result({mod("@New")}, {server("Solo", {mod("@S")})});
    result["teamspeak"] = nullptr;
    result["battleye"] = nullptr;
    manager_.take_over(result);
    EXPECT_EQ(folders(manager_.get_mods({.include_server = false})), std::vector<std::string>{"@New"});
    EXPECT_EQ(manager_.get_servers()[0].name, "Solo");
    EXPECT_TRUE(manager_.teamspeak().is_null());
    EXPECT_FALSE(manager_.battleye().has_value());
    EXPECT_EQ(manager_.get_launcher(), nullptr);
    EXPECT_NE(log.text().find("ModManager: Got base mods:\n<Mod: @New"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("ModManager: Got servers:\n<Server: Name: Solo"), std::string::npos);
    // The result has no launcher, teamspeak or battleye, so none of their log lines appear.
    EXPECT_EQ(log.count("ModManager: Got launcher:"), 0);
    EXPECT_EQ(log.count("ModManager: Got base teamspeak:"), 0);
    EXPECT_EQ(log.count("ModManager: Got base battleye:"), 0);
}

// Beta is selected, and base @Base and server @BSel are forced complete. Without seeding, every
// selected mod and the launcher come back, and the unselected optional @BaseOpt is left out. With
// seeding only complete records remain, and the launcher was complete from the fixture.
TEST_F(Manager, SyncChoiceSeedsOnlyCompleteMods) {
    settings_.set("selected_server", "Beta");
    auto names = [](const std::vector<Mod>& mods) {
        std::vector<std::string> out;
        for (const auto& m : mods) {
            out.push_back(m.foldername);
        }
        return out;
    };
    manager_.get_servers()[1].mods[1].force_completion();  // @BSel
    manager_.get_mods()[0]->force_completion();            // @Base
    EXPECT_EQ(names(manager_.mods_to_sync(false)),
              (std::vector<std::string>{"@Base", "@BaseSel", "@B1", "@BSel", "@Launcher"}));
    EXPECT_EQ(names(manager_.mods_to_sync(true)), (std::vector<std::string>{"@Base", "@BSel", "@Launcher"}))
        << "incomplete mods are not seeded; the complete launcher is";
}

// A workaround_finished folder forces completion on every matching record among the base mods and
// the selected server's mods, so @Base is set in both Alpha and the base list. The launcher and
// other servers' mods are untouched.
TEST_F(Manager, WorkaroundFinishedForcesEveryMatchingRecord) {
    settings_.set("selected_server", "Alpha");
    test::LogCapture log;
    manager_.on_sync_progress(json{{"msg", "Syncing"}, {"workaround_finished", "@Base"}});
    EXPECT_EQ(manager_.get_mods()[0]->up_to_date, std::optional<bool>(true)) << "the base record";
    EXPECT_EQ(manager_.get_servers()[0].mods[1].up_to_date, std::optional<bool>(true)) << "the server record";
    EXPECT_EQ(manager_.get_servers()[0].mods[0].up_to_date, std::optional<bool>(false)) << "other folders stay";
    EXPECT_EQ(log.count("ModManager: Sync progress "), 1);

    manager_.on_sync_progress(json{{"workaround_finished", "@Launcher"}});
    EXPECT_EQ(manager_.get_launcher()->up_to_date, std::optional<bool>(true)) << "it was complete already";
    // Cleared by hand, to show that the earlier true came from the fixture and not from the
    // message.
    manager_.get_launcher()->up_to_date = false;
    manager_.on_sync_progress(json{{"workaround_finished", "@Launcher"}});
    EXPECT_EQ(manager_.get_launcher()->up_to_date, std::optional<bool>(false)) << "the launcher is not among them";

    manager_.on_sync_progress(json{{"workaround_finished", "@B1"}});
    EXPECT_EQ(manager_.get_servers()[1].mods[0].up_to_date, std::optional<bool>(false))
        << "mods of a server that is not selected stay";
    // Null data and a folder value that is not a string must pass without throwing.
    manager_.on_sync_progress(nullptr);
    manager_.on_sync_progress(json{{"workaround_finished", 5}});
}

}  // namespace
}  // namespace zv::sync
