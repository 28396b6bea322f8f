/*
 * Holds the last accepted metadata result (base mods, servers, an optional launcher release,
 * TeamSpeak links and the BattlEye choice) and starts background tasks through
 * para::protected_para, with arguments drawn from those records and from settings.
 * download_mod_description fetches the document and caches its data in settings. prepare_and_check
 * turns that data into records, which take_over installs. sync_all, verify_and_repair, prepare_all
 * and make_torrent then send copies of the chosen records. Mod and Server pointers handed out
 * point into mods_ and servers_ and dangle once take_over or reset replaces them. The server
 * choice lives in the "selected_server" setting as null or a server name.
 */
#include "sync/mod_manager.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "utils/para/para.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::sync {

namespace {

using nlohmann::json;

// Joins the to_string forms one per line with no trailing newline; an empty range gives empty
// text.
template <typename Records>
std::string joined_text_forms(const Records& records) {
    std::string text;
    for (const auto& record : records) {
        if (!text.empty()) {
            text += '\n';
        }
        text += record.to_string();
    }
    return text;
}

json records_json(const std::vector<Mod>& mods) { return json(mods); }

// The selection as the log line shows it: None, or the name.
std::string selection_text(const json& selection) {
    return selection.is_string() ? selection.get<std::string>() : "None";
}

}  // namespace

UnknownServerError::UnknownServerError(const std::string& name) : Error("Unknown server: " + name) {}

ModManager::ModManager(data::Model& settings, Scheduler* scheduler, bool use_threads)
    : settings_(settings), scheduler_(scheduler), use_threads_(use_threads) {}

void ModManager::reset() {
    mods_.clear();
    servers_.clear();
    launcher_.reset();
}

// Base mods come first, then either every server's mods or the selected server's;
// include_all_servers wins over include_server. only_selected drops optional mods that are not
// selected, while non-optional mods always stay.
std::vector<Mod*> ModManager::get_mods(GetModsFlags flags) {
    std::vector<Mod*> out;
    if (flags.include_base) {
        for (auto& mod : mods_) {
            out.push_back(&mod);
        }
    }
    const auto add_server = [&](Server& server) {
        for (auto& mod : server.mods) {
            out.push_back(&mod);
        }
    };
    if (flags.include_all_servers) {
        for (auto& server : servers_) {
            add_server(server);
        }
    } else if (flags.include_server) {
        // May write the setting, because get_selected_server falls back to the first server.
        if (Server* server = get_selected_server()) {
            add_server(*server);
        }
    }
    if (flags.only_selected) {
        std::erase_if(out, [](const Mod* mod) { return mod->optional && !mod->selected; });
    }
    return out;
}

std::vector<Mod> ModManager::get_mod_copies(GetModsFlags flags) {
    std::vector<Mod> out;
    for (const Mod* mod : get_mods(flags)) {
        out.push_back(*mod);
    }
    return out;
}

// Returns null when the selection is null or there are no servers, and throws on false. An unknown
// name or a non-string selection is replaced by the first server's name; for example, setting
// "Old" with servers [A, B] becomes "A" and A is returned. Only the setting is written here; no
// server's selected flag changes.
Server* ModManager::get_selected_server() {
    const auto selection = settings_.get("selected_server");
    if (selection.is_null()) {
        return nullptr;
    }
    if (selection.is_boolean() && !selection.get<bool>()) {
        throw SelfProtectionError(
            "Self protection: can't get selected server. Selection is \"False\". Report this bug!");
    }
    if (servers_.empty()) {
        return nullptr;
    }
    if (selection.is_string()) {
        const auto name = selection.get<std::string>();
        for (auto& server : servers_) {
            if (server.name == name) {
                return &server;
            }
        }
    }
    settings_.set("selected_server", servers_.front().name);
    return &servers_.front();
}

void ModManager::select_server(const json& selection) {
    if (servers_.empty()) {
        throw SelfProtectionError("Self protection: can't select server if the server list is empty!");
    }
    if (selection.is_boolean() && !selection.get<bool>()) {
        throw SelfProtectionError("Self protection: can't select server. Selection is \"False\". Report this bug!");
    }
    if (selection.is_null()) {
        settings_.set("selected_server", nullptr);
        spdlog::info("select_server: Selected {}", selection_text(selection));
        return;
    }
    // A non-string selection such as the number 3 is matched through its JSON text "3".
    const auto name = selection.is_string() ? selection.get<std::string>() : selection.dump();
    Server* chosen = nullptr;
    for (auto& server : servers_) {
        // Only the first server with the name is marked and every other flag is cleared; when no
        // server matches, all flags end cleared and the setting is left as it was before the
        // throw.
        server.selected = chosen == nullptr && server.name == name;
        if (server.selected) {
            chosen = &server;
        }
    }
    if (chosen == nullptr) {
        throw UnknownServerError(name);
    }
    settings_.set("selected_server", name);
    spdlog::info("select_server: Selected {}", name);
}

std::string ModManager::select_first_server_available() {
    if (servers_.empty()) {
        throw SelfProtectionError("Self protection: can't select server if the server list is empty!");
    }
    const auto name = servers_.front().name;
    // Goes through select_server so that both the flags and the setting are updated.
    select_server(name);
    return name;
}

// Every field is parsed into locals before any member is assigned, so a malformed result throws
// and the previous records stay. "mods", "servers" and "launcher" must be present (launcher may be
// null); "teamspeak" and "battleye" may be missing.
void ModManager::take_over(const json& result) {
    auto mods = result.at("mods").get<std::vector<Mod>>();
    auto servers = result.at("servers").get<std::vector<Server>>();
    std::optional<Mod> launcher;
    if (const auto& l = result.at("launcher"); !l.is_null()) {
        launcher = l.get<Mod>();
    }
    auto teamspeak = result.value("teamspeak", json(nullptr));
    std::optional<bool> battleye;
    if (const auto it = result.find("battleye"); it != result.end() && !it->is_null()) {
        battleye = it->get<bool>();
    }

    mods_ = std::move(mods);
    servers_ = std::move(servers);
    launcher_ = std::move(launcher);
    teamspeak_ = std::move(teamspeak);
    battleye_ = battleye;

    spdlog::info("ModManager: Got base mods:\n{}", joined_text_forms(mods_));
    spdlog::info("ModManager: Got servers:\n{}", joined_text_forms(servers_));
    if (launcher_) {
        spdlog::info("ModManager: Got launcher:\n{}", launcher_->to_string());
    }
    if (!teamspeak_.is_null() && !teamspeak_.empty()) {
        spdlog::info("ModManager: Got base teamspeak:\n{}", links_text(teamspeak_));
    }
    if (battleye_) {
        spdlog::info("ModManager: Got base battleye:\n{}", bool_text(*battleye_));
    }
}

// Keeps the first record for each case-folded folder name and preserves order, so "@ACE" after
// "@ace" is dropped; the seen list is scanned linearly.
std::vector<Mod> unique_by_folder(std::vector<Mod> mods) {
    std::vector<Mod> out;
    std::vector<std::string> seen;
    for (auto& mod : mods) {
        std::string key = platform::casefold(mod.foldername);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            spdlog::info("ModManager: Mod {} is listed more than once; it is synchronised once", mod.foldername);
            continue;
        }
        seen.push_back(std::move(key));
        out.push_back(std::move(mod));
    }
    return out;
}

// Unselected optional mods are skipped and the launcher is appended last. When seeding, only
// complete records are kept, and is_complete may run and cache the quick check on the stored
// record. Duplicates are then dropped, so base mods win over server mods and both win over the
// launcher.
std::vector<Mod> ModManager::mods_to_sync(bool seed) {
    std::vector<Mod*> records = get_mods({.only_selected = true});
    if (launcher_) {
        records.push_back(&*launcher_);
    }
    std::vector<Mod> out;
    for (Mod* mod : records) {
        if (!seed || mod->is_complete()) {
            out.push_back(*mod);
        }
    }
    return unique_by_folder(std::move(out));
}

// A progress message whose "workaround_finished" names a folder marks every record from get_mods()
// with that folder name, compared caselessly, as complete, so later is_complete calls return true
// without a check. Any other message is only logged.
void ModManager::on_sync_progress(const json& data) {
    spdlog::debug("ModManager: Sync progress {}", data.dump());
    if (!data.is_object()) {
        return;
    }
    const auto it = data.find("workaround_finished");
    if (it == data.end() || !it->is_string()) {
        return;
    }
    const auto folder = it->get<std::string>();
    for (Mod* mod : get_mods()) {
        if (platform::caseless_equal(mod->foldername, folder)) {
            mod->force_completion();
        }
    }
}

std::shared_ptr<para::Para> ModManager::start(const std::string& func, json args, const std::string& action) {
    return para::protected_para(func, std::move(args), action, std::nullopt, use_threads_, scheduler_);
}

// Login and password come from settings. Unless dry_run is set, the first handler stores the
// result's "data" (null when absent) in mod_data_cache and the second resets the records.
std::shared_ptr<para::Para> ModManager::download_mod_description(bool dry_run) {
    auto task = start("download_description",
                      json::array({settings_.get("auth_login"), settings_.get("auth_password")}),
                      "download_description");
    if (!dry_run) {
        task->then([this](const json& data) { settings_.set("mod_data_cache", data.value("data", json(nullptr))); },
                   [this](const json&) { reset(); });
    }
    return task;
}

std::shared_ptr<para::Para> ModManager::prepare_and_check(const json& data) {
    // The argument order follows _prepare_and_check after the connection: moddir, basedir, the
    // document, then the selected optional mods.
    auto task = start("checkmods",
                      json::array({settings_.get("launcher_moddir"), settings_.get("launcher_basedir"), data,
                                   settings_.get("selected_optional_mods")}),
                      "checkmods");
    task->then([this](const json& result) { take_over(result); });
    return task;
}

std::shared_ptr<para::Para> ModManager::start_sync(const std::vector<Mod>& mods, bool seed, const std::string& func) {
    // The arguments are the records, the download and upload speed limits, and the seed flag. Only
    // the progress handler is attached, and it feeds on_sync_progress.
    auto task = start(func,
                      json::array({records_json(mods), settings_.get("max_download_speed"),
                                   settings_.get("max_upload_speed"), seed}),
                      func);
    task->then({}, {}, [this](const json& data, double) { on_sync_progress(data); });
    return task;
}

std::shared_ptr<para::Para> ModManager::sync_all(bool seed) {
    spdlog::info("sync_all called {}", bool_text(seed));
    return start_sync(mods_to_sync(seed), seed);
}

std::shared_ptr<para::Para> ModManager::sync_launcher(bool seed) {
    std::vector<Mod> mods;
    // Without a launcher record an empty list is sent.
    if (launcher_) {
        mods.push_back(*launcher_);
    }
    return start_sync(mods, seed);
}

std::shared_ptr<para::Para> ModManager::verify_and_repair() {
    spdlog::info("verify_and_repair called");
    // With seed false, every selected record is sent, incomplete ones included.
    return start_sync(mods_to_sync(false), false, "verify_and_repair");
}

std::shared_ptr<para::Para> ModManager::prepare_all() {
    // Sends the records from the default get_mods list, a second list built with
    // include_all_servers, and the mod directory.
    return start("prepare_all",
                 json::array({records_json(get_mod_copies()), records_json(get_mod_copies({.include_all_servers = true})),
                              settings_.get("launcher_moddir")}),
                 "prepare_all");
}

std::shared_ptr<para::Para> ModManager::make_torrent(const std::vector<Mod>& mods) {
    return start("make_torrent", json::array({settings_.get("launcher_basedir"), records_json(mods)}), "make_torrent");
}

std::shared_ptr<para::Para> ModManager::query_servers(const json& arguments) {
    return start("query_servers", arguments, "query_servers");
}

}  // namespace zv::sync
