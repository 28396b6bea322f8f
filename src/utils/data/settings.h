// The one persistent settings object of a launcher process: every user
// choice and the last accepted metadata document, saved to config.json in
// the launcher directory on every accepted change. Only the user-interface
// thread uses it; tasks receive copies of the values they need.
//
//   Settings settings(args_after_double_dash);
//   auto limit = settings.get("max_upload_speed").get<int>();
//   settings.set("seeding_type", "never");   // writes config.json
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/credential_store.h"
#include "utils/data/json_store.h"
#include "utils/data/model.h"

namespace zv::data {

// The command line asked to end the program: `status` 0 after --help, 2 after
// a bad argument. `output` is what was already printed.
class CommandLineExit : public std::runtime_error {
public:
    CommandLineExit(int status, std::string output)
        : std::runtime_error(output), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Shows a native message box (title, text).
using MessageBoxFunction = std::function<void(const std::string& title, const std::string& text)>;

// Where Arma 3 is installed, or nullopt when it is not.
using ArmaDirectoryLookup = std::function<std::optional<std::filesystem::path>()>;

// Outside services Settings uses; each empty member takes the real one.
struct SettingsServices {
    // Keeps auth_password; null means the platform's store.
    std::shared_ptr<CredentialStore> credential_store;
    // Shown when an interceptor refuses a directory; empty prints the text.
    MessageBoxFunction message_box;
    // Empty means Arma 3 is treated as not installed.
    ArmaDirectoryLookup arma_directory;
};

// The declared fields of Settings, in declaration order.
const std::vector<Field>& settings_fields();

// The command-line values after a lone "--".
struct CommandLine {
    std::optional<std::string> update;
    std::optional<std::string> launcher_basedir;
    bool run_updated = false;
};

// Parses the launcher's own arguments (those after "--"). Throws
// CommandLineExit after printing the help (status 0) or a usage line and the
// error to standard error (status 2).
CommandLine parse_command_line(const std::vector<std::string>& args);

class Settings : public Model {
public:
    // Loads config.json (warning and defaults when it cannot be read; an
    // existing file that cannot be read is moved aside, see
    // broken_config_path, and the player told through message_box), takes
    // auth_password from the credential store (migrating one found in the
    // file), applies the command line and logs the result. May throw
    // CommandLineExit.
    explicit Settings(const std::vector<std::string>& args = {}, SettingsServices services = {});

    std::string type_name() const override { return "Settings"; }

    // <launcher directory>/config.json; does not follow launcher_basedir.
    const std::filesystem::path& config_path() const { return config_path_; }

    // The default launcher directory.
    static std::filesystem::path launcher_default_basedir();

    void suspend_autosave() { auto_save_on_change_ = false; }
    void resume_autosave() { auto_save_on_change_ = true; }
    bool auto_save_on_change() const { return auto_save_on_change_; }

    // Applies the launcher's command line with autosave suspended.
    void parse_args(const std::vector<std::string>& args);

    // The credential-store target of a secret field.
    static std::string credential_target(const std::string& key);
    // The platform's credential store, already reading auth_password on a
    // thread of its own: made early in the start-up, it has answered by the
    // time the settings load.
    static std::shared_ptr<CredentialStore> credential_store_reading_ahead();

    // Where an unreadable config.json was kept this run ("config.json.broken-
    // <date>_<time>" beside it), or empty.
    const std::filesystem::path& broken_config_copy() const { return broken_config_copy_; }

    // Whether auth_password lives in the credential store this run (false
    // when the store could not be reached: memory only).
    bool credential_store_reachable() const { return credential_store_reachable_; }

protected:
    void on_change(const std::string& key, const Value& old_value, const Value& new_value) override;

private:
    void install_interceptors();
    // Moves an unreadable config.json aside and tells the player once.
    void keep_broken_config();
    // Puts back the default of every declared member that the file gave a
    // value of another kind (a number for a path, text for a speed...), so
    // that no reader or save trips over a hand-edited file.
    void drop_mistyped_members();
    void take_password_from_store();
    void store_password(const Value& value);
    void show_box(const std::string& title, const std::string& text) const;
    SetResult ensure_directory(const Value& proposed, const char* log_format, const char* box_format,
                               const char* box_title, const char* current_key);

    SettingsServices services_;
    std::filesystem::path config_path_;
    JsonStore store_;
    bool auto_save_on_change_ = true;
    bool credential_store_reachable_ = true;
    std::filesystem::path broken_config_copy_;
};

// The name an unreadable `config` is kept under when found at `when` (local
// time): "<config>.broken-YYYY-MM-DD_HH-MM-SS", with "-1", "-2"... appended
// when that name is taken.
std::filesystem::path broken_config_path(const std::filesystem::path& config, const std::tm& when);

}  // namespace zv::data
