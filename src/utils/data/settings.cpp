/*
 * Builds the launcher's settings as a Model over a fixed field list, backed by config.json in the
 * launcher directory and by a credential store for the password. The constructor runs in a set
 * order: it installs the directory interceptors, merges the file, moves an unreadable file aside,
 * resets mistyped members, reconciles the password with the credential store, then applies the
 * command line. After that, each change made through set runs on_change. on_change logs the change
 * masked, mirrors the password into the credential store and, while autosave is on, rewrites the
 * whole file.
 */
#include "utils/data/settings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "launcher_config/launcher_config.h"
#include "utils/paths.h"
#include "utils/timestamp.h"

namespace zv::data {

namespace {

constexpr const char* auth_password_key = "auth_password";

std::string program_name() {
    const auto& cfg = launcher_config::configuration();
    // Without a launcher configuration, usage and help text call the program "launcher".
    return cfg ? cfg->executable_name : std::string("launcher");
}

// Null and "" both mean "no path chosen", which the get interceptors turn into computed defaults.
bool is_empty_path(const Value& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

std::string as_text(const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Whether a value read from the file can stand where `field` is declared:
// the kind of its default (any number for a number), text for the members
// that default to nothing (paths), and the selected server's name or false.
bool fits_declared_kind(const Field& field, const Value& value) {
    const Value& def = field.default_value;
    // Order matters: a null default (the paths) takes text or null, and selected_server is checked
    // before the generic rules because its default false would otherwise admit only booleans.
    if (def.is_null()) {
        return value.is_null() || value.is_string();
    }
    if (field.name == "selected_server") {
        return value.is_boolean() || value.is_string() || value.is_null();
    }
    if (def.is_number()) {
        // Any number fits a number default, so 1.5 may stand where the default is 0.
        return value.is_number();
    }
    if (def.is_array()) {
        // Every element must be text; an empty array fits.
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const Value& v) { return v.is_string(); });
    }
    // Everything else needs exactly the default's kind, so a number in arma_exThreads, whose
    // default is the text "0", is reset.
    return value.type() == def.type();
}

}  // namespace

const std::vector<Field>& settings_fields() {
    // Built once on first use and shared by every Settings. Fields with persist false and the
    // secret auth_password are never written to config.json.
    static const std::vector<Field> fields = {
        {.name = "use_exception_popup", .default_value = false, .persist = false},
        {.name = "update", .default_value = false, .persist = false},
        {.name = "automatic_download", .default_value = false, .persist = false},
        {.name = "automatic_seed", .default_value = false, .persist = false},
        {.name = "basedir_change_notice", .default_value = 0},
        {.name = "launcher_basedir", .default_value = nullptr},
        // Unset, it follows the game's folder once that is known.
        {.name = "launcher_moddir", .default_value = nullptr, .save_stored = true},
        {.name = "mod_data_cache", .default_value = nullptr},
        {.name = "max_upload_speed", .default_value = 0},
        {.name = "max_download_speed", .default_value = 0},
        {.name = "seeding_type", .default_value = "while_not_playing"},
        {.name = "selected_server", .default_value = false},
        {.name = "launch_connect_teamspeak", .default_value = true},
        {.name = "connect_to_server_on_launch", .default_value = true},
        {.name = "selected_optional_mods", .default_value = Value::array()},
        {.name = "last_custom_background", .default_value = nullptr},
        {.name = "auth_login", .default_value = ""},
        {.name = auth_password_key, .default_value = "", .secret = true},
        {.name = "arma_use_cdlcs", .default_value = true},
        {.name = "arma_execMode", .default_value = "Auto Detect"},
        {.name = "arma_allocator", .default_value = "Auto"},
        {.name = "arma_name", .default_value = ""},
        {.name = "arma_name_enabled", .default_value = false},
        {.name = "arma_showScriptErrors", .default_value = false},
        {.name = "arma_noLogs", .default_value = false},
        {.name = "arma_enableHT", .default_value = false},
        {.name = "arma_noPause", .default_value = true},
        {.name = "arma_window", .default_value = false},
        {.name = "arma_checkSignatures", .default_value = false},
        {.name = "arma_filePatching", .default_value = false},
        {.name = "arma_unit", .default_value = ""},
        {.name = "arma_unit_enabled", .default_value = false},
        {.name = "arma_mission_file", .default_value = ""},
        {.name = "arma_mission_file_enabled", .default_value = false},
        {.name = "arma_exThreads", .default_value = "0"},
        {.name = "arma_exThreads_enabled", .default_value = false},
        {.name = "arma_noSound", .default_value = false},
        {.name = "arma_hugePages", .default_value = false},
        {.name = "arma_additionalParameters_enabled", .default_value = false},
        {.name = "arma_additionalParameters", .default_value = ""},
        {.name = "arma_trackProgram_enabled", .default_value = false},
        {.name = "arma_trackProgram", .default_value = "TrackIR"},
    };
    return fields;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    const std::string name = program_name();
    CommandLine result;
    CLI::App app{"", name};
    std::string update;
    std::string basedir;
    auto* u = app.add_option("-u,--update", update, "Run the self updater. OLD_EXECUTABLE is the file to be updated.")
                  ->option_text("OLD_EXECUTABLE");
    auto* d = app.add_option("-d,--launcher-basedir", basedir, "Specify the basedir for the launcher")
                  ->option_text("LAUNCHER_BASEDIR");
    app.add_flag("-r,--run-updated", result.run_updated, "Dummy switch to test autoupdate");

    // CLI11 expects the program name as argv[0], so it goes first; storage holds the strings for
    // the whole parse, which keeps the char pointers valid.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(name);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) {
        argv.push_back(a.data());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        std::string help = app.help();
        std::fputs(help.c_str(), stdout);
        std::fflush(stdout);
        // Help exits with status 0; a parse error writes a usage line and the error to stderr and
        // exits with status 2.
        throw CommandLineExit(0, help);
    } catch (const CLI::ParseError& e) {
        std::string text = fmt::format("usage: {} [-h] [-u OLD_EXECUTABLE] [-d LAUNCHER_BASEDIR] [-r]\n{}: error: {}\n",
                                       name, name, e.what());
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        throw CommandLineExit(2, text);
    }
    // count() tells whether the option was given at all, so even an explicit empty argument
    // reaches the result.
    if (u->count() > 0) {
        result.update = update;
    }
    if (d->count() > 0) {
        result.launcher_basedir = basedir;
    }
    return result;
}

Settings::Settings(const std::vector<std::string>& args, SettingsServices services)
    : Model(settings_fields()),
      services_(std::move(services)),
      config_path_(launcher_default_basedir() / "config.json"),
      store_(config_path_) {
    // Interceptors come first so get applies them from the start; loading writes the data directly
    // and passes nothing through a set interceptor.
    install_interceptors();
    try {
        store_.load(*this, true);
    } catch (const std::exception& e) {
        spdlog::warn("Settings: Launcher config could not be loaded");
        spdlog::debug("Settings: {}", e.what());
        std::error_code ec;
        // A failed load with the file present means an unreadable or malformed file; a missing
        // file is the ordinary first start and is left alone.
        if (std::filesystem::exists(config_path_, ec)) {
            keep_broken_config();
        }
    }
    // Runs before the password step and the command line so both see declared kinds. The password
    // step edits data directly and raises no on_change; parse_args goes through set.
    drop_mistyped_members();
    take_password_from_store();
    // The command line comes last so its values override the file's.
    parse_args(args);
    spdlog::info("Settings: loaded args: {}", masked_dump(data()));
}

std::filesystem::path broken_config_path(const std::filesystem::path& config, const std::tm& when) {
    std::filesystem::path base = config;
    // Appends the local time to the full file name, as in config.json.broken-YYYY-MM-DD_hh-mm-ss;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    base += fmt::format(".broken-{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", when.tm_year + 1900, when.tm_mon + 1,
                        when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    std::filesystem::path candidate = base;
    std::error_code ec;
    // A taken name gets -1, -2 and so on appended until one is free; symlink_status makes a
    // dangling link count as taken.
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
        candidate = base;
        candidate += fmt::format("-{}", n);
    }
    return candidate;
}

void Settings::drop_mistyped_members() {
    for (const Field& field : fields()) {
        auto it = data().find(field.name);
        if (it != data().end() && !fits_declared_kind(field, *it)) {
            spdlog::warn("Settings: {} in {} has a value of the wrong kind; using its default", field.name,
                         paths::to_utf8(config_path_));
            *it = field.default_value;
        }
    }
}

void Settings::keep_broken_config() {
    const std::filesystem::path kept = broken_config_path(config_path_, timestamp::local_time(std::time(nullptr)));
    // Moved, not copied: the next start finds no broken file and does not
    // ask again. A file that cannot be moved is copied at least.
    std::error_code ec;
    std::filesystem::rename(config_path_, kept, ec);
    if (ec) {
        spdlog::warn("Settings: cannot move {} to {}: {}", paths::to_utf8(config_path_), paths::to_utf8(kept),
                     ec.message());
        std::error_code copy_ec;
        // The target name was found free by broken_config_path, so copy_file meets no existing
        // file there.
        std::filesystem::copy_file(config_path_, kept, copy_ec);
        if (copy_ec) {
            spdlog::error("Settings: cannot keep a copy of {}: {}", paths::to_utf8(config_path_), copy_ec.message());
            show_box("Settings could not be read",
                     fmt::format("Your settings file could not be read:\n{}\n\nThe launcher starts with default "
                                 "settings. The file will be replaced when a setting changes.",
                                 paths::to_utf8(config_path_)));
            // Without a kept copy, broken_config_copy_ stays unset.
            return;
        }
    }
    broken_config_copy_ = kept;
    spdlog::warn("Settings: the unreadable config was kept as {}", paths::to_utf8(kept));
    show_box("Settings could not be read",
             fmt::format("Your settings file could not be read and was kept as:\n{}\n\nThe launcher starts with "
                         "default settings; choose your mod directory and options again in the settings.",
                         paths::to_utf8(kept)));
}

std::filesystem::path Settings::launcher_default_basedir() { return paths::get_launcher_directory(); }

std::string Settings::credential_target(const std::string& key) {
    // Each secret is filed under the configured settings directory, a "/" and its key.
    return launcher_config::config().settings_directory + "/" + key;
}

std::shared_ptr<CredentialStore> Settings::credential_store_reading_ahead() {
    return read_ahead(make_platform_credential_store(), credential_target(auth_password_key));
}

void Settings::parse_args(const std::vector<std::string>& args) {
    CommandLine cl = parse_command_line(args);
    // The sets run with autosave suspended, and autosave is resumed on both the normal and the
    // throwing path.
    suspend_autosave();
    try {
        for (const auto& f : fields()) {
            if (f.name == "update" && cl.update) {
                set(f.name, *cl.update);
            } else if (f.name == "launcher_basedir" && cl.launcher_basedir) {
                set(f.name, *cl.launcher_basedir);
            }
        }
    } catch (...) {
        resume_autosave();
        throw;
    }
    resume_autosave();
}

void Settings::take_password_from_store() {
    // A platform store is made here unless one was injected through SettingsServices.
    if (!services_.credential_store) {
        services_.credential_store = make_platform_credential_store();
    }
    const std::string target = credential_target(auth_password_key);
    Value& stored = data()[auth_password_key];
    if (!stored.is_string()) {
        stored = "";
    }
    const std::string from_file = stored.get<std::string>();
    try {
        // A password still in config.json wins: it is copied into the store and kept in memory,
        // and the next save leaves it out of the file because secret fields are never written.
        // Otherwise the store supplies it, or "" when the store holds none.
        if (!from_file.empty()) {
            services_.credential_store->write(target, from_file);
            spdlog::info("Settings: moved auth_password from config.json into the credential store");
        } else {
            stored = services_.credential_store->read(target).value_or("");
        }
    } catch (const CredentialStoreError& e) {
        // After one failure the store is not used again this session, so the password lives in
        // memory only and store_password returns at once.
        credential_store_reachable_ = false;
        spdlog::warn("Settings: the credential store cannot be reached, auth_password is kept in memory only: {}",
                     e.what());
    }
}

void Settings::store_password(const Value& value) {
    if (!credential_store_reachable_) {
        return;
    }
    const std::string target = credential_target(auth_password_key);
    // An empty or non-text value removes the stored credential rather than writing an empty
    // secret.
    const std::string secret = value.is_string() ? value.get<std::string>() : std::string();
    try {
        if (secret.empty()) {
            services_.credential_store->remove(target);
        } else {
            services_.credential_store->write(target, secret);
        }
    } catch (const CredentialStoreError& e) {
        credential_store_reachable_ = false;
        spdlog::warn("Settings: the credential store cannot be reached, auth_password is kept in memory only: {}",
                     e.what());
    }
}

void Settings::on_change(const std::string& key, const Value& /*old_value*/, const Value& new_value) {
    const Field* f = field(key);
    // A secret field is masked whole; other values have only the secret members inside them
    // masked.
    const Value shown = f != nullptr && f->secret ? mask_secret(new_value) : mask_secrets_in(new_value);
    spdlog::debug("Settings: settings changed. New value for key \"{}\" is: {}", key,
                  shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (key == auth_password_key) {
        store_password(new_value);
    }
    // Each change saves the whole model, not just the changed key.
    if (auto_save_on_change_) {
        spdlog::info("Settings: saving config to: {}", paths::to_utf8(config_path_));
        store_.save(*this);
    }
}

void Settings::show_box(const std::string& title, const std::string& text) const {
    // An injected box takes precedence; without one, the message goes to the log and to stderr.
    if (services_.message_box) {
        services_.message_box(title, text);
        return;
    }
    spdlog::error("Settings: {}: {}", title, text);
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
}

SetResult Settings::ensure_directory(const Value& proposed, const char* log_format, const char* box_format,
                                     const char* box_title, const char* current_key) {
    // Null or "" is accepted unchanged so the get interceptor supplies the computed default.
    if (is_empty_path(proposed)) {
        return proposed;  // back to the computed default
    }
    spdlog::info(fmt::runtime(log_format), as_text(proposed));
    try {
        if (!proposed.is_string()) {
            // A non-text proposal takes the same refusal path as a directory that cannot be
            // created.
            throw std::invalid_argument("not a path");
        }
        paths::mkdir_p(paths::from_utf8(proposed.get<std::string>()));
        return proposed;
    } catch (const std::exception& e) {
        spdlog::error("Settings: {}", e.what());
        // The box shows the proposed path first and the current one second, read through get so a
        // computed default appears as such.
        show_box(box_title, fmt::format(fmt::runtime(box_format), as_text(proposed), as_text(get(current_key))));
        // The refusal makes set keep the stored value and raise no change.
        return ModelInterceptorError{};
    }
}

void Settings::install_interceptors() {
    add_get_interceptor("launcher_basedir", [](const Value& stored) -> Value {
        if (is_empty_path(stored)) {
            return paths::to_utf8(launcher_default_basedir());
        }
        return stored;
    });
    add_set_interceptor("launcher_basedir", [this](const Value& proposed) {
        return ensure_directory(proposed, "Settings: Ensuring basedir exists - {}",
                                "Could not create directory {}\n Setting will stay on {}",
                                "Error while setting launcher directory", "launcher_basedir");
    });
    // An unset mod directory reads as the game directory plus the configured default mods folder
    // when one is found, otherwise as the base directory's "mods". launcher_moddir is save_stored,
    // so this computed path never reaches the file.
    add_get_interceptor("launcher_moddir", [this](const Value& stored) -> Value {
        if (!is_empty_path(stored)) {
            return stored;
        }
        std::optional<std::filesystem::path> arma;
        if (services_.arma_directory) {
            arma = services_.arma_directory();
        }
        if (arma) {
            return paths::to_utf8(*arma / paths::from_utf8(launcher_config::config().default_mods_dir));
        }
        // Relies on launcher_basedir reading as text: null and "" read as the default path, its
        // set interceptor refuses non-text, and drop_mistyped_members resets non-text read from
        // the file.
        return paths::to_utf8(paths::from_utf8(get("launcher_basedir").get<std::string>()) / "mods");
    });
    add_set_interceptor("launcher_moddir", [this](const Value& proposed) {
        return ensure_directory(proposed, "Settings: Ensuring mod dir exists - {}",
                                "Could not create directory {}\nFalling back to {}", "Error while setting mod directory",
                                "launcher_moddir");
    });
}

}  // namespace zv::data
