// The master server's metadata document: where it and the torrents are
// published, how it is fetched and accepted ("download_description"), and
// how an accepted document becomes Mod and Server records with their
// completeness decided ("checkmods").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/mod.h"
#include "sync/server.h"
#include "utils/errors.h"

namespace zv::para {
class ConnectionWrapper;
}

namespace zv::sync {

// The metadata protocol this launcher implements.
inline constexpr const char* PROTOCOL = "1.0";

// Seconds between two runs of the metadata watchdog when the document does
// not say otherwise, the shortest period it accepts and the longest it
// keeps (a larger "refresh" is clamped to one day).
inline constexpr int default_refresh_seconds = 600;
inline constexpr int min_refresh_seconds = 10;
inline constexpr int max_refresh_seconds = 86400;

// The master server's host: devmode "launcher_domain" or the build's domain.
std::string configured_domain();
// "http://" + domain + metadata path (devmode "metadata_path" or the build's).
std::string metadata_url();
// The torrent prefix: "http://" + domain + torrents path + "/".
std::string _torrent_url_base();
// folder + "-" + timestamp + ".torrent"
std::string torrent_file_name(std::string_view foldername, std::string_view timestamp_text);

// Whether `foldername` is one plain directory name that Windows opens under
// exactly this name (fs_utils::is_portable_name): not empty, not "." or "..",
// no trailing dot or space, no separator, colon, <>"|?* or control
// character, and no device name such as CON or LPT1.
bool is_safe_foldername(std::string_view foldername);

// A metadata problem the player can do nothing about but report; what() is
// the user-readable text a task rejects with.
class MetadataError : public Error {
public:
    using Error::Error;
};

// The refusal of an entry whose folder name is not a plain directory name.
class UnsafeFolderName : public MetadataError {
public:
    explicit UnsafeFolderName(std::string_view foldername);
};

// Two entries whose directories are one on Windows (folder names equal
// without regard to letter case, in the same parent location) but whose
// folder names or torrents differ.
class SharedFolderName : public MetadataError {
public:
    SharedFolderName(std::string_view first, std::string_view second);
};

// Throws SharedFolderName when two of `mods` would share a directory without
// being the same mod: the same folder name (caselessly) and parent location
// with a different folder name spelling or torrent address. The same mod
// listed several times (the base list and a server) is accepted; the sync
// takes it once.
void check_shared_directories(const std::vector<const Mod*>& mods);

// Whether the document's "protocol" is present, not empty, and not above
// PROTOCOL in loose version order. Throws std::invalid_argument when the
// document is not an object or the protocol is neither null nor text.
bool protocol_supported(const nlohmann::json& document);

// The watchdog period of a document: "refresh" as a whole number (JSON
// number or numeric text); default_refresh_seconds when absent, unreadable
// or below min_refresh_seconds; at most max_refresh_seconds.
int refresh_seconds(const nlohmann::json& document);

// A Mod from a mod entry: the torrent address derived from the folder name
// and the timestamp text, the timestamp parsed. Throws UnsafeFolderName for
// an unsafe folder name, nlohmann::json exceptions for a missing or
// mistyped "foldername" or "torrent-timestamp", timestamp::TimestampError
// for an unreadable timestamp.
Mod convert_metadata_to_mod(const nlohmann::json& entry, const std::string& torrent_prefix);

// The launcher release record (parent `basedir`, is_launcher set), or none.
std::optional<Mod> parse_launcher_data(const nlohmann::json& document, const std::string& torrent_prefix,
                                       const std::optional<std::filesystem::path>& basedir);
// The records of a list of mod entries (null: none), parent `moddir`.
std::vector<Mod> parse_mods_data(const nlohmann::json& entries, const std::string& torrent_prefix,
                                 const std::optional<std::filesystem::path>& moddir);
// The server records in document order. Throws MetadataError with the
// reject text when "servers" is missing or empty or an entry lacks "name",
// "ip" or "port".
std::vector<Server> parse_servers_data(const nlohmann::json& document, const std::string& torrent_prefix,
                                       const std::optional<std::filesystem::path>& moddir);
// The top-level TeamSpeak links (null when absent) and BattlEye choice.
nlohmann::json parse_teamspeak_data(const nlohmann::json& document);
std::optional<bool> parse_battleye_data(const nlohmann::json& document);

// Task "download_description": fetches and accepts the document; resolves
// with {msg, data}. Credentials are sent only when both are non-empty.
void _get_mod_descriptions(para::ConnectionWrapper& connection, const std::string& login,
                           const std::string& password);

// Task "checkmods": builds the records of an accepted document and decides
// their completeness; resolves with {msg, mods, launcher, servers,
// teamspeak, battleye}.
void _prepare_and_check(para::ConnectionWrapper& connection, const std::optional<std::filesystem::path>& moddir,
                        const std::optional<std::filesystem::path>& basedir, nlohmann::json data,
                        const std::vector<std::string>& selected_optional_mods);

// Registers "download_description" and "checkmods" in the task table.
void register_metadata_tasks();

}  // namespace zv::sync
