/*
 * Decodes the "prepare_all" arguments into a Preparer whose run() calls check_mods() and then
 * run_dialogue(), and turns a Stop or AdminRequiredError into a log line or a reject; any other
 * exception propagates out of run(). check_mods() prepares each mod directory, keeps the mods in
 * use and records which of them are missing, and the dialogue then sends questions through a
 * MessageHandler while missing_responses_ counts those not yet answered. The bound handlers take
 * the parent's answers, count them off, and link or copy a proposed directory into a mod's place,
 * removing that mod from missing_mods_. During long operations check_interrupt() polls the pipe at
 * most every interrupt_interval, setting aside the commands it reads so that handle_messages()
 * still sees them in order.
 */
#include "sync/preparer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

#include "sync/finder.h"
#include "sync/manager_functions.h"
#include "third_party/software_not_installed.h"
#include "utils/fs_utils.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/task_registry.h"
#include "utils/paths.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/walker.h"

namespace zv::sync {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Bytes read and written at a time by a copy; the pipe is looked at between
// two blocks.
constexpr std::size_t copy_block = 1 << 20;
// Seconds between two progress reports of a copy.
constexpr double copy_report_interval = 0.5;

// The key under which folder names are compared caselessly, so that "@ACE" and "@ace" count as one
// folder.
std::string folded_name(const std::string& foldername) {
    return platform::casefold(foldername);
}

// Makes the path absolute and normal, then drops empty trailing components, so "/a/B/" and "/a/b"
// give one key; the loop stops at the root so that "/" is kept as it is.
std::string folded_path(const fs::path& path) {
    fs::path p = fs::absolute(path).lexically_normal();
    while (!p.has_filename() && p != p.root_path() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return platform::casefold(paths::to_utf8(p));
}

// symlink_status counts a dangling link as present, so such a link is never taken for a free
// place; an error reading the entry counts as absent.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Converts fractional seconds to steady_clock ticks, e.g. 0.1 to 100 ms.
std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// Gives an empty string when params is not an object, lacks the key or holds a non-string there,
// so a missing action falls through to the unknown-action errors.
std::string text_param(const json& params, const char* key) {
    if (!params.is_object() || !params.contains(key) || !params[key].is_string()) {
        return {};
    }
    return params[key].get<std::string>();
}

}  // namespace

// ---------------------------------------------------------------- MessageHandler

MessageHandler::MessageHandler(para::ConnectionWrapper& message_queue, std::string owner)
    : message_queue_(message_queue), owner_(std::move(owner)) {}

void MessageHandler::bind_message(const std::string& command, Handler handler) {
    handlers_[command] = std::move(handler);
}

void MessageHandler::send_message(const std::string& command, const json& params) {
    json special{{"command", command}};
    if (!params.is_null()) {
        special["params"] = params;
    }
    message_queue_.progress({{"special_message", std::move(special)}}, 0.0);
}

// Commands read early by set_aside_waiting() come first, so they are handled in the order they
// arrived; a null message means nothing is waiting.
json MessageHandler::next_command() {
    if (!set_aside_.empty()) {
        json message = std::move(set_aside_.front());
        set_aside_.pop_front();
        return message;
    }
    return message_queue_.receive_message();
}

bool MessageHandler::handle_messages() {
    json message = next_command();
    if (message.is_null()) {
        return false;
    }
    // A message that is not an object, or has no command, is looked up under "" and so is logged
    // as unknown.
    const std::string command = message.is_object() ? message.value("command", "") : "";
    auto it = handlers_.find(command);
    if (it == handlers_.end()) {
        spdlog::warn("MessageHandler: unknown command \"{}\" for object {}", command, owner_);
        return true;
    }
    // The handler gets the params member, or null when there is none.
    it->second(message.is_object() && message.contains("params") ? message["params"] : json());
    return true;
}

bool MessageHandler::set_aside_waiting() {
    bool terminate = false;
    for (json message = message_queue_.receive_message(); !message.is_null();
         message = message_queue_.receive_message()) {
        if (message.is_object() && message.value("command", "") == "terminate") {
            terminate = true;
        }
        // A "terminate" is set aside too, so handle_messages() later still calls its handler.
        set_aside_.push_back(std::move(message));
    }
    return terminate;
}

// ---------------------------------------------------------------- Preparer

Preparer::Preparer(para::ConnectionWrapper& message_queue, std::vector<Mod> mods, std::vector<Mod> all_existing_mods,
                   fs::path mods_directory)
    : message_queue_(message_queue),
      mods_(std::move(mods)),
      all_existing_mods_(std::move(all_existing_mods)),
      mods_directory_(std::move(mods_directory)),
      message_handler_(message_queue, "Preparer") {
    // The mods being prepared serve their folders as much as any other.
    all_existing_mods_.insert(all_existing_mods_.end(), mods_.begin(), mods_.end());
    // The handlers capture this, so the Preparer must stay where it was constructed for as long as
    // messages are handled.
    message_handler_.bind_message("terminate", [this](const json&) { on_terminate_message(); });
    message_handler_.bind_message("mod_reuse", [this](const json& p) { on_mod_reuse_message(p); });
    message_handler_.bind_message("mod_search", [this](const json& p) { on_mod_search_message(p); });
}

void Preparer::reject(const std::string& text) {
    message_queue_.reject({{"msg", text}});
}

void Preparer::status(const std::string& text) {
    message_queue_.progress({{"msg", text}, {"log", json::array()}}, 0.0);
}

// next_interrupt_check_ starts at the clock's epoch, so the first call always looks at the pipe;
// later calls within interrupt_interval return at once.
void Preparer::check_interrupt() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_interrupt_check_) {
        return;
    }
    next_interrupt_check_ = now + seconds(interrupt_interval);
    // The ping comes before broken_pipe() so that a parent that has gone is noticed.
    message_queue_.ping();
    if (message_handler_.set_aside_waiting()) {
        spdlog::info("Preparer: Termination requested during a long operation");
        force_termination_ = true;
    }
    // force_termination_ also comes from the "terminate" handler and never clears, so once set
    // every later call throws.
    if (force_termination_) {
        throw Stop{false};
    }
    if (message_queue_.broken_pipe()) {
        throw Stop{true};
    }
}

void Preparer::run() {
    try {
        check_mods();
        run_dialogue();
    } catch (const Stop& stop) {
        // A parent that has gone cannot read a reject, so only a log line is written.
        if (stop.parent_gone) {
            spdlog::info("Preparer: The launcher is gone; stopping");
        } else {
            reject("Termination requested by parent");
        }
    } catch (const AdminRequiredError& e) {
        reject(e.message());
    }
}

// The first loop covers every mod, including unselected optional ones, and prepares each physical
// directory once even when two mods name it with different case.
void Preparer::check_mods() {
    spdlog::info("Preparer: Checking for missing mods.");
    auto hook = [this] { check_interrupt(); };
    std::vector<std::string> prepared;
    for (const auto& mod : mods_) {
        const std::string key = folded_path(mod.get_full_path());
        if (std::find(prepared.begin(), prepared.end(), key) != prepared.end()) {
            continue;
        }
        prepared.push_back(key);
        check_interrupt();
        prepare_mod_directory(mod.get_full_path(), true, hook);
    }

    // Keep the mods in use, each folder once.
    std::vector<Mod> kept;
    // Keeps the first mod of each caseless folder name among those in use: from [@a (optional,
    // unselected), @B, @b] only @B remains. Moving out of mods_ is fine because mods_ is replaced
    // right after.
    for (auto& mod : mods_) {
        if (mod.optional && !mod.selected) {
            continue;
        }
        const std::string key = folded_name(mod.foldername);
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const Mod& k) { return folded_name(k.foldername) == key; })) {
            kept.push_back(std::move(mod));
        }
    }
    mods_ = std::move(kept);
    // A mod whose path holds any entry, even a dangling link, is not missing.
    for (const auto& mod : mods_) {
        if (!entry_exists(mod.get_full_path())) {
            missing_mods_.push_back(folded_name(mod.foldername));
        }
    }
}

// The loop lasts while a mod is missing or a question is unanswered; a new directory question goes
// out only when none is open. With two proposals sent the count is 2, and after both answers, if a
// mod is still missing, it drops to 0 and "missing_mods" is asked.
void Preparer::run_dialogue() {
    missing_responses_ = 0;
    if (!missing_mods_.empty()) {
        find_mods_and_ask();
    }
    while (!missing_mods_.empty() || missing_responses_ > 0) {
        if (missing_responses_ == 0) {
            request_directory_to_search();
        }
        // At most one command is handled per pass, followed by a sleep of loop_interval.
        message_handler_.handle_messages();
        // A "terminate" handled here rejects directly rather than throwing Stop.
        if (force_termination_) {
            reject("Termination requested by parent");
            return;
        }
        message_queue_.ping();
        if (message_queue_.broken_pipe()) {
            throw Stop{true};
        }
        std::this_thread::sleep_for(seconds(loop_interval));
    }
    // Reached only when nothing is missing and no question is open.
    message_queue_.resolve();
}

void Preparer::find_mods_and_ask(const std::optional<std::vector<fs::path>>& locations) {
    status("Searching for missing mods on disk...");
    std::vector<std::string> names;
    for (const auto& mod : mods_) {
        if (is_missing(mod)) {
            names.push_back(mod.foldername);
        }
    }
    FindResult found;
    try {
        // Without Arma 3 and without explicit locations, `found` stays empty, no question is sent,
        // and run_dialogue() goes on to ask for a directory.
        found = find_mods(mods_directory_, names, all_existing_mods_, locations, [this] { check_interrupt(); });
    } catch (const third_party::SoftwareNotInstalled& e) {
        if (locations) {
            // With explicit locations the error is rethrown and propagates out of run().
            throw;
        }
        // Without Arma 3 there is no default place to look: the player is
        // asked where to search instead.
        spdlog::info("Preparer: No default search location: {}", e.message());
    }
    // One question per proposal, each counted as one pending answer; proposals_ accumulates across
    // searches, so a later "use" or "copy" may name any directory proposed so far.
    for (const auto& proposal : found) {
        auto& known = proposals_[folded_name(proposal.name)];
        json locations_text = json::array();
        for (const auto& location : proposal.locations) {
            known.push_back(location);
            locations_text.push_back(paths::to_utf8(location));
        }
        message_handler_.send_message("mod_found_action",
                                      {{"mod_name", proposal.name}, {"locations", std::move(locations_text)}});
        ++missing_responses_;
    }
}

// One question listing every missing mod, counted as one pending answer.
void Preparer::request_directory_to_search() {
    json names = json::array();
    for (const auto& mod : mods_) {
        if (is_missing(mod)) {
            names.push_back(mod.foldername);
        }
    }
    message_handler_.send_message("missing_mods", names);
    ++missing_responses_;
}

void Preparer::take_answer() {
    // Floored at 0: a surplus answer cannot make the count negative, which would stop
    // run_dialogue() from asking again.
    missing_responses_ = std::max(0, missing_responses_ - 1);
}

bool Preparer::is_missing(const Mod& mod) const {
    return std::find(missing_mods_.begin(), missing_mods_.end(), folded_name(mod.foldername)) != missing_mods_.end();
}

void Preparer::remove_missing(const Mod& mod) {
    missing_mods_.erase(std::remove(missing_mods_.begin(), missing_mods_.end(), folded_name(mod.foldername)),
                        missing_mods_.end());
}

// Searches only the kept mods, caselessly; any other name throws zv::Error out of the handler.
Mod& Preparer::_get_mod_by_foldername(const std::string& foldername) {
    const std::string key = folded_name(foldername);
    for (auto& mod : mods_) {
        if (folded_name(mod.foldername) == key) {
            return mod;
        }
    }
    throw zv::Error(fmt::format("Could not find mod {}", foldername));
}

void Preparer::on_terminate_message() {
    spdlog::info("Preparer: Message: terminate");
    force_termination_ = true;
}

void Preparer::on_mod_reuse_message(const json& params) {
    const std::string action = text_param(params, "action");
    const std::string mod_name = text_param(params, "mod_name");
    spdlog::info("Preparer: Message: Mod reuse: {} {}", action, mod_name);

    // "discard" counts no answer, and it removes the name even for a mod unknown to this Preparer.
    if (action == "discard") {
        // A notice, not an answer: the open question stays open. A mod that
        // is not (or no longer) missing needs nothing.
        const std::string key = folded_name(mod_name);
        missing_mods_.erase(std::remove(missing_mods_.begin(), missing_mods_.end(), key), missing_mods_.end());
        return;
    }
    // The answer is counted before any check, so an "ignore", an unknown action or a failed check
    // still closes one question.
    take_answer();
    if (action == "ignore") {
        return;
    }
    if (action != "use" && action != "copy") {
        throw zv::Error(fmt::format("Unknown mod_reuse action: {}", action));
    }
    const Mod& mod = _get_mod_by_foldername(mod_name);
    const fs::path location = paths::from_utf8(text_param(params, "location"));
    // A mod already linked, copied or discarded is left as it is.
    if (!is_missing(mod)) {
        spdlog::info("Preparer: {} is not missing any more; nothing to do", mod.foldername);
        return;
    }
    if (entry_exists(mod.get_full_path())) {
        // Something (a link made from the mod list) took the mod's place
        // since the check; it is never overwritten from here.
        spdlog::info("Preparer: {} appeared meanwhile; leaving it as it is", paths::to_utf8(mod.get_full_path()));
        remove_missing(mod);
        return;
    }
    // Only a directory proposed for this mod is accepted, compared as a folded path; an absent
    // location becomes an empty path and fails here.
    if (!location_was_proposed(mod, location)) {
        throw zv::Error(fmt::format("The directory {} was not proposed for mod {}", paths::to_utf8(location),
                                    mod.foldername));
    }
    // The guard is rebuilt from the current state, since the directory may have come to serve a
    // mod after it was proposed; on refusal the mod stays missing and is asked about again.
    if (!ProposalGuard(mods_directory_, all_existing_mods_).allows(location)) {
        spdlog::info("Preparer: {} can no longer serve as {}", paths::to_utf8(location), mod.foldername);
        status(fmt::format("The directory {} can no longer be used for mod {}", paths::to_utf8(location),
                           mod.foldername));
        return;
    }
    if (action == "use") {
        use_location(mod, location);
    } else {
        copy_location(mod, location);
    }
}

bool Preparer::location_was_proposed(const Mod& mod, const fs::path& location) const {
    auto it = proposals_.find(folded_name(mod.foldername));
    if (it == proposals_.end()) {
        return false;
    }
    const std::string wanted = folded_path(location);
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const fs::path& p) { return folded_path(p) == wanted; });
}

void Preparer::use_location(const Mod& mod, const fs::path& location) {
    spdlog::info("Preparer: Linking {} to {}", mod.foldername, paths::to_utf8(location));
    status(fmt::format("Creating junction for mod {}...", mod.foldername));
    // Link to the real directory, so that the mod's link is never a chain.
    const fs::path real = fs_utils::resolve_links(location);
    // The mod's path is known to be free; nothing is ever deleted from here.
    auto never_delete = [](const std::string&, const std::string&) { return false; };
    // The existence check below decides the result; if no link appeared, the mod stays missing.
    symlink_mod(mod.get_full_path(), real, never_delete, [this] { check_interrupt(); });
    if (!entry_exists(mod.get_full_path())) {
        spdlog::info("Preparer: {} was not linked", mod.foldername);
        return;
    }
    status(fmt::format("Creating junction for mod {} finished!", mod.foldername));
    remove_missing(mod);
}

void Preparer::copy_location(const Mod& mod, const fs::path& location) {
    spdlog::info("Preparer: Copying {} from {}", mod.foldername, paths::to_utf8(location));
    status(fmt::format("Copying mod {}...", mod.foldername));
    const fs::path destination = mod.get_full_path();
    // The copy is made beside the mod's path and moved into place whole, so
    // that an interrupted copy never looks like the mod.
    const fs::path partial = destination.parent_path() / ("." + mod.foldername + ".copying");
    // A partial copy left by an earlier run is removed before starting.
    if (entry_exists(partial)) {
        fs_utils::remove_tree(partial);
    }
    try {
        copy_tree(mod, location, partial);
        check_interrupt();
        // Something that took the mod's place during the copy wins, and the copy is dropped.
        if (entry_exists(destination)) {
            spdlog::info("Preparer: {} appeared during the copy; dropping the copy", paths::to_utf8(destination));
            fs_utils::remove_tree(partial);
            remove_missing(mod);
            return;
        }
        // The partial copy is in the same parent directory, so the rename moves the whole tree at
        // once.
        fs::rename(partial, destination);
    } catch (...) {
        // Any failure, Stop included, removes the partial copy; a failure to remove it is only
        // logged, and the original exception is rethrown.
        if (entry_exists(partial)) {
            try {
                fs_utils::remove_tree(partial);
            } catch (const std::exception& e) {
                spdlog::warn("Preparer: Could not remove the partial copy {}: {}", paths::to_utf8(partial), e.what());
            }
        }
        throw;
    }
    // The copied directory is prepared like those in check_mods().
    prepare_mod_directory(destination, true, [this] { check_interrupt(); });
    status(fmt::format("Copying mod {} finished!", mod.foldername));
    remove_missing(mod);
}

void Preparer::copy_tree(const Mod& mod, const fs::path& from, const fs::path& to) {
    // First the size of what will be copied, for the progress reports.
    std::uintmax_t total = 0;
    // The first walk sums only regular files, following links, to give the total for progress.
    walk(from, [&](WalkStep& step) {
        check_interrupt();
        for (const auto& name : step.filenames) {
            std::error_code ec;
            const fs::path file = step.dirpath / name;
            if (fs::is_regular_file(fs::status(file, ec))) {
                total += fs::file_size(file, ec);
            }
        }
        return true;
    });

    std::uintmax_t copied = 0;
    auto next_report = std::chrono::steady_clock::now();
    // Reports at most every copy_report_interval unless forced; 300 MB copied of 1200 MB gives
    // 0.25, and an empty tree gives 1.0.
    auto report = [&](bool force) {
        const auto now = std::chrono::steady_clock::now();
        if (!force && now < next_report) {
            return;
        }
        next_report = now + seconds(copy_report_interval);
        const double fraction = total == 0 ? 1.0 : static_cast<double>(copied) / static_cast<double>(total);
        message_queue_.progress({{"msg", fmt::format("Copying mod {}...", mod.foldername)},
                                 {"log", json::array()},
                                 {"copied_bytes", copied},
                                 {"total_bytes", total}},
                                fraction);
    };

    std::vector<char> buffer(copy_block);
    fs::create_directory(to);
    // Contents only: links met on the way are followed (each physical
    // directory once) and never recreated in the copy.
    walk(from, [&](WalkStep& step) {
        check_interrupt();
        const fs::path relative = step.dirpath.lexically_relative(from);
        // lexically_relative gives "." for the top directory, which maps to `to` itself;
        // "<from>/addons" maps to "<to>/addons".
        const fs::path target_dir = relative.empty() || relative == "." ? to : to / relative;
        // create_directory leaves an existing directory alone, so the top one made above causes no
        // error.
        fs::create_directory(target_dir);
        for (const auto& name : step.filenames) {
            const fs::path source = step.dirpath / name;
            std::error_code ec;
            // fs::status follows links, so a link to a file is copied as that file's content,
            // while anything else that is not a regular file is skipped.
            if (!fs::is_regular_file(fs::status(source, ec))) {
                spdlog::info("Preparer: Not copying {}: not a regular file", paths::to_utf8(source));
                continue;
            }
            std::ifstream in(source, std::ios::binary);
            if (!in) {
                throw fs::filesystem_error("Could not open for reading", source,
                                           std::make_error_code(std::errc::permission_denied));
            }
            const fs::path target = target_dir / name;
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!out) {
                throw fs::filesystem_error("Could not open for writing", target,
                                           std::make_error_code(std::errc::io_error));
            }
            // A last short read sets eof but still has bytes in gcount(), so they are written
            // before the loop ends; the pipe is looked at after each block.
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const std::streamsize got = in.gcount();
                if (got <= 0) {
                    break;
                }
                if (!out.write(buffer.data(), got)) {
                    throw fs::filesystem_error("Could not write", target, std::make_error_code(std::errc::io_error));
                }
                copied += static_cast<std::uintmax_t>(got);
                check_interrupt();
                report(false);
            }
            // bad() separates a read error from a normal end of file.
            if (in.bad()) {
                throw fs::filesystem_error("Could not read", source, std::make_error_code(std::errc::io_error));
            }
            // Closing flushes the stream, so a failure to write the last block is caught here.
            out.close();
            if (!out) {
                throw fs::filesystem_error("Could not write", target, std::make_error_code(std::errc::io_error));
            }
        }
        return true;
    });
    // The forced report sends the final byte counts whatever time has passed.
    report(true);
}

void Preparer::on_mod_search_message(const json& params) {
    // Any mod_search message counts as an answer, even one that then throws.
    take_answer();
    const std::string action = text_param(params, "action");
    if (action == "download") {
        spdlog::info("Message: Mod search: download all");
        // Clearing the list lets run_dialogue() resolve once no question is open, leaving the rest
        // to be downloaded.
        missing_mods_.clear();
    } else if (action == "search") {
        const std::string location = text_param(params, "location");
        spdlog::info("Message: Mod search: search in {}", location);
        if (location.empty()) {
            throw zv::Error("Mod search without a location");
        }
        // Searches only the given directory; a SoftwareNotInstalled error is then rethrown.
        find_mods_and_ask(std::vector<fs::path>{paths::from_utf8(location)});
    } else {
        throw zv::Error(fmt::format("Unknown mod_search action: {}", action));
    }
}

// ---------------------------------------------------------------- task

void prepare_all(para::ConnectionWrapper& message_queue, const json& args) {
    // Positions 0, 1 and 2 hold the mods, every existing mod and the mods directory; a missing
    // position or a wrong type throws from at() or get().
    const std::vector<Mod> mods = args.at(0).get<std::vector<Mod>>();
    const std::vector<Mod> all_existing_mods = args.at(1).get<std::vector<Mod>>();
    const fs::path mods_directory = paths::from_utf8(args.at(2).get<std::string>());
    // The Preparer stays on this stack frame while it runs, as its bound handlers require.
    Preparer preparer(message_queue, mods, all_existing_mods, mods_directory);
    preparer.run();
}

void register_preparer_tasks() {
    para::register_task("prepare_all", prepare_all);
}

}  // namespace zv::sync
