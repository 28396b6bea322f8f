// The "prepare_all" task: before a download, makes every mod's directory
// usable, works out which mods are missing, and holds a dialogue with the
// player through the task's pipe: it proposes copies found on the disk, asks
// where else to search, and copies or links a found copy into place. It
// resolves when nothing is missing any more or the player chose to download
// the rest.
//
// Messages to the parent are progress messages. A status text is
// {msg, log: []}; a question is {special_message: {command, params}} and
// carries no msg, so the status line keeps its text. Copies report
// {msg, log: [], copied_bytes, total_bytes} with the fraction done.
// Commands from the parent: "terminate", "mod_reuse" {mod_name, action
// ("use", "copy", "discard", "ignore"), location}, "mod_search" {action
// ("search", "download"), location}.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/mod.h"

namespace zv::para {
class ConnectionWrapper;
}

namespace zv::sync {

// Commands from the parent, each bound to one handler.
class MessageHandler {
public:
    // Receives the command's params (null when it carries none).
    using Handler = std::function<void(const nlohmann::json& params)>;

    // `owner` names the bound object in log lines.
    MessageHandler(para::ConnectionWrapper& message_queue, std::string owner);

    // Registers the handler of `command`, replacing an earlier one.
    void bind_message(const std::string& command, Handler handler);

    // Sends a progress message {special_message: {command, params}} with
    // percentage 0; params is left out when null.
    void send_message(const std::string& command, const nlohmann::json& params = nullptr);

    // Takes at most one command (those set aside by set_aside_waiting()
    // first) and calls its handler. Unknown commands are logged and ignored.
    // Answers whether a command was taken.
    bool handle_messages();

    // Reads every command waiting on the pipe without acting on it; they
    // keep their order for handle_messages(). Answers whether "terminate"
    // was among them. Long operations call it to notice a stop request.
    bool set_aside_waiting();

private:
    nlohmann::json next_command();

    para::ConnectionWrapper& message_queue_;
    std::string owner_;
    std::map<std::string, Handler> handlers_;
    std::deque<nlohmann::json> set_aside_;
};

class Preparer {
public:
    // Seconds between two passes of the dialogue loop, and between two looks
    // at the pipe during a long operation.
    static constexpr double loop_interval = 0.1;
    static constexpr double interrupt_interval = 0.1;

    // `mods`: the mods to prepare (optional ones included, selected or not).
    // `all_existing_mods`: every mod the metadata names; with `mods` they
    // keep the search away from directories that serve a mod.
    Preparer(para::ConnectionWrapper& message_queue, std::vector<Mod> mods, std::vector<Mod> all_existing_mods,
             std::filesystem::path mods_directory);

    // Runs the task to its resolve or reject (see the file comment).
    void run();

    // Sends a reject with {msg: text}.
    void reject(const std::string& text);

private:
    struct Stop {
        bool parent_gone;
    };

    void run_dialogue();
    void check_mods();
    void find_mods_and_ask(const std::optional<std::vector<std::filesystem::path>>& locations = std::nullopt);
    void request_directory_to_search();
    void on_terminate_message();
    void on_mod_reuse_message(const nlohmann::json& params);
    void on_mod_search_message(const nlohmann::json& params);
    Mod& _get_mod_by_foldername(const std::string& foldername);

    void use_location(const Mod& mod, const std::filesystem::path& location);
    void copy_location(const Mod& mod, const std::filesystem::path& location);
    void copy_tree(const Mod& mod, const std::filesystem::path& from, const std::filesystem::path& to);
    bool location_was_proposed(const Mod& mod, const std::filesystem::path& location) const;
    bool is_missing(const Mod& mod) const;
    void remove_missing(const Mod& mod);
    void take_answer();
    void status(const std::string& text);
    // Looks at the pipe at most every interrupt_interval; throws Stop when
    // the parent asked to terminate or is gone.
    void check_interrupt();

    para::ConnectionWrapper& message_queue_;
    std::vector<Mod> mods_;
    std::vector<Mod> all_existing_mods_;
    std::filesystem::path mods_directory_;
    // Case-folded folder names of the kept mods that are missing, in the
    // order of the kept mods.
    std::vector<std::string> missing_mods_;
    int missing_responses_ = 0;
    bool force_termination_ = false;
    MessageHandler message_handler_;
    // Case-folded folder name -> locations proposed for it so far.
    std::map<std::string, std::vector<std::filesystem::path>> proposals_;
    std::chrono::steady_clock::time_point next_interrupt_check_{};
};

// The task function. `args`: [mods, all existing mods, mods directory].
void prepare_all(para::ConnectionWrapper& message_queue, const nlohmann::json& args);

// Registers "prepare_all" in the task table.
void register_preparer_tasks();

}  // namespace zv::sync
