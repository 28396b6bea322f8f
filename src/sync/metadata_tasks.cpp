/*
 * Fetches the metadata document over HTTP and turns it into launcher, mod and server records for
 * two registered tasks. download_description downloads the document, rejects on transport, HTTP,
 * JSON or protocol problems, and resolves with the raw document. checkmods receives a document,
 * parses the launcher, top-level mods and servers, and rejects on metadata errors or folder
 * clashes. It then marks selected optional mods, applies the devmode prefix filter and runs
 * is_complete on every record before resolving. URLs come from the launcher configuration, with
 * each part overridable by devmode text values.
 */
#include "sync/metadata_tasks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "launcher_config/launcher_config.h"
#include "utils/devmode.h"
#include "utils/download.h"
#include "utils/fs_utils.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/task_registry.h"
#include "utils/paths.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/version_order.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Seconds passed to download_url as the timeout of the metadata request.
constexpr double metadata_timeout_seconds = 5;

// Player-facing reject texts of the two tasks; the ones with {} are fmt format strings filled with
// the HTTP status code or the missing field name.
constexpr const char* not_found_text =
    "Metadata could not be downloaded from the master server.\n"
    "Reason: file not found on the server (HTTP 404).\n"
    "\n"
    "This may be because the mods are updated on the server right now.\n"
    "Please try again in a few minutes.\n";

constexpr const char* http_error_text =
    "Metadata could not be downloaded from the master server.\n"
    "HTTP error code: {}\n"
    "\n"
    "Contact the master server owner to fix this issue.\n";

constexpr const char* parse_error_text =
    "\n"
    "Failed to parse metadata received from the master server.\n"
    "\n"
    "Contact the master server owner to fix this issue.\n"
    "\n"
    "If you're the master server owner, consider checking your\n"
    "metadata.json file with a JSON validator.\n";

constexpr const char* out_of_date_text =
    "This launcher is out of date! You won't be able to download mods until you update to the latest version!";

constexpr const char* no_servers_text = "No servers present in the metadata!\nContact the master server owner!";

constexpr const char* missing_field_text =
    "The server is missing the {} field in the metadata!\nContact the master server owner!";

// A configured text: the devmode override `key` when present, else `fallback`.
std::string override_or(const char* key, const std::string& fallback) {
    // Any string override is used, even an empty one; other JSON types fall back.
    const auto value = devmode().get(key);
    return value.is_string() ? value.get<std::string>() : fallback;
}

// Null gives no path; any other value must be a string, or get throws nlohmann's type error.
std::optional<std::filesystem::path> optional_path(const json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return path_from_utf8(value.get<std::string>());
}

// A text argument; null counts as empty.
std::string text_arg(const json& value) { return value.is_null() ? std::string() : value.get<std::string>(); }

// The value of `key` in `document`, null when absent.
json value_or_null(const json& document, const char* key) {
    // find returns end() both for an absent key and for a document that is not an object, so
    // either gives null.
    const auto it = document.find(key);
    return it == document.end() ? json(nullptr) : *it;
}

// Null means unset; a present value that is not a boolean makes get throw.
std::optional<bool> optional_bool(const json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return value.get<bool>();
}

// Returns its argument so calls can be chained; the message names what failed, e.g. "A mod entry
// is not a JSON object".
const json& require_object(const json& value, const char* what) {
    if (!value.is_object()) {
        throw std::invalid_argument(fmt::format("{} is not a JSON object", what));
    }
    return value;
}

// Keeps the mods whose full name begins with one of `prefixes`.
void filter_mods(std::vector<Mod>& mods, const std::vector<std::string>& prefixes) {
    // A mod survives when any prefix matches; starts_with is case-sensitive, so "@ace" keeps
    // "@ace3" but drops "@ACE3". An empty list would drop every mod, so the caller filters only
    // with a non-empty list.
    std::erase_if(mods, [&](const Mod& mod) {
        for (const auto& prefix : prefixes) {
            if (mod.full_name.starts_with(prefix)) {
                return false;
            }
        }
        return true;
    });
}

// The developer mod filter: devmode "mods_filter" when it is a non-empty
// list; its text entries.
std::vector<std::string> mods_filter() {
    std::vector<std::string> prefixes;
    // Entries that are not strings are skipped; a list with none left yields no filter.
    const auto value = devmode().get("mods_filter");
    if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_string()) {
                prefixes.push_back(item.get<std::string>());
            }
        }
    }
    return prefixes;
}

}  // namespace

// Devmode launcher_domain overrides the configured domain; the same domain serves metadata and
// torrents.
std::string configured_domain() {
    return override_or("launcher_domain", launcher_config::config().domain);
}

std::string metadata_url() {
    // No separator is added: the path text is appended directly after the domain.
    return "http://" + configured_domain() + override_or("metadata_path", launcher_config::config().metadata_path);
}

std::string _torrent_url_base() {
    // The trailing slash lets torrent_file_name be appended directly, as convert_metadata_to_mod
    // does.
    return "http://" + configured_domain() + override_or("torrents_path", launcher_config::config().torrents_path) +
           "/";
}

std::string torrent_file_name(std::string_view foldername, std::string_view timestamp_text) {
    // Example: foldername "@mod" and timestamp text "123" give "@mod-123.torrent".
    return fmt::format("{}-{}.torrent", foldername, timestamp_text);
}

bool is_safe_foldername(std::string_view foldername) { return fs_utils::is_portable_name(foldername); }

UnsafeFolderName::UnsafeFolderName(std::string_view foldername)
    : MetadataError(fmt::format("The mod folder name \"{}\" in the metadata is not a plain directory name!\n"
                                "Contact the master server owner!",
                                foldername)) {}

SharedFolderName::SharedFolderName(std::string_view first, std::string_view second)
    : MetadataError(fmt::format("The mod folder names \"{}\" and \"{}\" in the metadata name the same directory "
                                "with different torrents!\nContact the master server owner!",
                                first, second)) {}

void check_shared_directories(const std::vector<const Mod*>& mods) {
    // Caseless, as Windows opens directories; equal folder names with equal
    // torrents are the same mod listed twice.
    std::unordered_map<std::string, const Mod*> seen;
    for (const Mod* mod : mods) {
        // Key: folded, normalised parent location, a NUL, then the folded folder name. "@Mod" and
        // "@mod" under one parent share a key and differ exactly, so SharedFolderName is thrown.
        // Mods without a parent location use an empty path and clash only with each other.
        const std::string location =
            platform::casefold(paths::to_utf8(mod->parent_location.value_or(fs::path()).lexically_normal()));
        const auto [it, added] = seen.emplace(location + '\0' + platform::casefold(mod->foldername), mod);
        // A repeat with identical folder name and torrent URL is accepted as the same mod listed
        // twice; the first mod seen keeps the key.
        if (!added && (it->second->foldername != mod->foldername || it->second->torrent_url != mod->torrent_url)) {
            throw SharedFolderName(it->second->foldername, mod->foldername);
        }
    }
}

bool protocol_supported(const json& document) {
    // A non-object document throws invalid_argument before any field is read.
    require_object(document, "The metadata document");
    const auto protocol = value_or_null(document, "protocol");
    // A document without a protocol is unsupported, so the player sees the out-of-date text.
    if (protocol.is_null()) {
        return false;
    }
    if (!protocol.is_string()) {
        throw std::invalid_argument("The metadata protocol is not text: " + protocol.dump());
    }
    const auto text = protocol.get<std::string>();
    // An empty protocol is unsupported too; otherwise support needs compare_versions(PROTOCOL,
    // text) to be non-negative.
    return !text.empty() && compare_versions(PROTOCOL, text) >= 0;
}

int refresh_seconds(const json& document) {
    if (!document.is_object()) {
        return default_refresh_seconds;
    }
    const auto value = value_or_null(document, "refresh");
    // Larger values are read as this and then clamped to the longest period.
    constexpr long long huge = 1LL << 31;
    long long seconds = default_refresh_seconds;
    // Unsigned integers are capped at huge before the cast, so values beyond long long cannot
    // wrap; negative integers are taken as they are.
    if (value.is_number_unsigned()) {
        seconds = static_cast<long long>(std::min<std::uint64_t>(value.get<std::uint64_t>(), huge));
    } else if (value.is_number_integer()) {
        seconds = value.get<long long>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // Floats: NaN or infinity give the default, large values huge, any negative value -1, and
        // others are truncated, so 90.9 becomes 90.
        seconds = !std::isfinite(d) ? default_refresh_seconds
                  : d >= static_cast<double>(huge) ? huge
                  : d < 0                          ? -1
                                                   : static_cast<long long>(d);
    } else if (value.is_string()) {
        const auto text = value.get<std::string>();
        // Text must be a whole decimal integer: "120" gives 120, "12s" or "abc" give the default,
        // and an overlong positive number gives huge, while an overlong negative one keeps the
        // default because of the '-' test.
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec == std::errc::result_out_of_range && ptr == text.data() + text.size() && !text.starts_with('-')) {
            seconds = huge;
        } else if (ec != std::errc() || ptr != text.data() + text.size()) {
            seconds = default_refresh_seconds;
        }
    }
    // Booleans, null, a missing key and other types kept the default. Anything under
    // min_refresh_seconds falls back to the default instead of being raised to the minimum, and
    // the rest is capped at max_refresh_seconds.
    if (seconds < min_refresh_seconds) {
        return default_refresh_seconds;
    }
    return static_cast<int>(std::min<long long>(seconds, max_refresh_seconds));
}

Mod convert_metadata_to_mod(const json& entry, const std::string& torrent_prefix) {
    require_object(entry, "A mod entry");
    // at() throws when foldername or torrent-timestamp is missing; the folder name is vetted
    // before it is used in the torrent URL.
    const auto foldername = entry.at("foldername").get<std::string>();
    if (!is_safe_foldername(foldername)) {
        throw UnsafeFolderName(foldername);
    }
    const auto timestamp_text = entry.at("torrent-timestamp").get<std::string>();
    // The entry is copied so torrent_url can be added, replacing any torrent_url the server sent.
    json fields = entry;
    fields["torrent_url"] = torrent_prefix + torrent_file_name(foldername, timestamp_text);
    if (timestamp_text.empty()) {
        // An empty text has no instant; fromDict would keep it empty.
        throw timestamp::TimestampError("Timestamp: empty torrent-timestamp of " + foldername);
    }
    return Mod::fromDict(fields);
}

std::optional<Mod> parse_launcher_data(const json& document, const std::string& torrent_prefix,
                                       const std::optional<std::filesystem::path>& basedir) {
    const auto entry = value_or_null(document, "launcher");
    if (entry.is_null()) {
        return std::nullopt;
    }
    Mod launcher = convert_metadata_to_mod(entry, torrent_prefix);
    // The launcher lives under basedir while mods use moddir; either may be nullopt and is stored
    // as given.
    launcher.parent_location = basedir;
    launcher.is_launcher = true;
    return launcher;
}

std::vector<Mod> parse_mods_data(const json& entries, const std::string& torrent_prefix,
                                 const std::optional<std::filesystem::path>& moddir) {
    std::vector<Mod> mods;
    // A missing mods key gives an empty list; a present non-array throws std::invalid_argument,
    // which the MetadataError handlers in _prepare_and_check do not catch.
    if (entries.is_null()) {
        return mods;
    }
    if (!entries.is_array()) {
        throw std::invalid_argument("A list of mods is not a JSON array");
    }
    for (const auto& entry : entries) {
        spdlog::debug("ModManager: Got mods descriptions: {}", entry.dump());
        // Every mod of the list gets moddir as its parent location.
        Mod mod = convert_metadata_to_mod(entry, torrent_prefix);
        mod.parent_location = moddir;
        mods.push_back(std::move(mod));
    }
    return mods;
}

std::vector<Server> parse_servers_data(const json& document, const std::string& torrent_prefix,
                                       const std::optional<std::filesystem::path>& moddir) {
    const auto entries = value_or_null(document, "servers");
    // An absent, null or empty servers value is a MetadataError shown to the player, so metadata
    // without servers is refused.
    if (entries.is_null() || entries.empty()) {
        throw MetadataError(no_servers_text);
    }
    if (!entries.is_array()) {
        throw std::invalid_argument("The servers are not a JSON array");
    }
    std::vector<Server> servers;
    for (const auto& entry : entries) {
        require_object(entry, "A server entry");
        // The three required fields are checked by presence only, before Server::fromDict reads
        // the entry.
        for (const char* field : {"name", "ip", "port"}) {
            if (!entry.contains(field)) {
                throw MetadataError(fmt::format(missing_field_text, field));
            }
        }
        Server server = Server::fromDict(entry);
        // A server's mods are parsed like the top-level ones and share moddir; teamspeak is kept
        // as raw JSON and battleye as an optional bool.
        server.add_mods(parse_mods_data(value_or_null(entry, "mods"), torrent_prefix, moddir));
        server.teamspeak = value_or_null(entry, "teamspeak");
        server.battleye = optional_bool(value_or_null(entry, "battleye"));
        servers.push_back(std::move(server));
    }
    return servers;
}

json parse_teamspeak_data(const json& document) { return value_or_null(document, "teamspeak"); }

std::optional<bool> parse_battleye_data(const json& document) {
    return optional_bool(value_or_null(document, "battleye"));
}

void _get_mod_descriptions(para::ConnectionWrapper& connection, const std::string& login,
                           const std::string& password) {
    connection.progress({{"msg", "Downloading mod descriptions"}});
    std::optional<BasicAuth> auth;
    // Credentials are sent only when both login and password are non-empty; a single one is
    // ignored.
    if (!login.empty() && !password.empty()) {
        auth = BasicAuth{login, password};
    }

    HttpResponse response;
    try {
        response = download_url(configured_domain(), metadata_url(), metadata_timeout_seconds, auth);
    } catch (const DownloadException& e) {
        connection.reject({{"msg", fmt::format("Downloading metadata: {}", e.what())}});
        return;
    }
    // 404 gets its own text; every other status except 200, other success codes included, rejects
    // with the code.
    if (response.status_code == 404) {
        connection.reject({{"msg", not_found_text}});
        return;
    }
    if (response.status_code != 200) {
        connection.reject({{"msg", fmt::format(http_error_text, response.status_code)}});
        return;
    }

    json document;
    // A JsonDecodeError is rejected with parse_error_text; its detail goes only to the debug log.
    try {
        document = response.json();
    } catch (const JsonDecodeError& e) {
        spdlog::error("ModManager: Failed to parse mods descriptions json!");
        spdlog::debug("ModManager: {}", e.what());
        connection.reject({{"msg", parse_error_text}});
        return;
    }
    // protocol_supported also requires an object document; its invalid_argument for a non-object
    // or a non-text protocol is not caught here.
    if (!protocol_supported(document)) {
        spdlog::error("ModManager: {} (metadata protocol {}, this launcher {})", out_of_date_text,
                      value_or_null(document, "protocol").dump(), PROTOCOL);
        connection.reject({{"msg", out_of_date_text}});
        return;
    }
    // The document goes back unparsed; turning it into records is the work of the checkmods task.
    connection.resolve({{"msg", "Downloading mods descriptions finished"}, {"data", std::move(document)}});
}

void _prepare_and_check(para::ConnectionWrapper& connection, const std::optional<std::filesystem::path>& moddir,
                        const std::optional<std::filesystem::path>& basedir, json data,
                        const std::vector<std::string>& selected_optional_mods) {
    require_object(data, "The metadata document");
    // Every torrent URL of this run shares one prefix built from the current configuration.
    const auto prefix = _torrent_url_base();

    std::optional<Mod> launcher;
    std::vector<Mod> mods;
    std::vector<Server> servers;
    try {
        // Parse order is launcher, top-level mods, servers; the first MetadataError, such as
        // UnsafeFolderName, rejects the task.
        launcher = parse_launcher_data(data, prefix, basedir);
        mods = parse_mods_data(value_or_null(data, "mods"), prefix, moddir);
        servers = parse_servers_data(data, prefix, moddir);
    } catch (const MetadataError& e) {
        connection.reject({{"msg", e.what()}});
        return;
    }
    try {
        // all points into launcher, mods and servers, so those containers must not change until
        // check_shared_directories returns; the filter that erases mods runs only afterwards, so
        // clashes are found among unfiltered mods too.
        std::vector<const Mod*> all;
        if (launcher) {
            all.push_back(&*launcher);
        }
        for (const auto& mod : mods) {
            all.push_back(&mod);
        }
        for (const auto& server : servers) {
            for (const auto& mod : server.mods) {
                all.push_back(&mod);
            }
        }
        check_shared_directories(all);
    } catch (const MetadataError& e) {
        connection.reject({{"msg", e.what()}});
        return;
    }
    const auto teamspeak = parse_teamspeak_data(data);
    const auto battleye = parse_battleye_data(data);

    // A mod counts as selected when the metadata already selects it or its folder name is listed
    // exactly, case included, in selected_optional_mods.
    const auto is_selected = [&](const Mod& mod) {
        return std::find(selected_optional_mods.begin(), selected_optional_mods.end(), mod.foldername) !=
               selected_optional_mods.end();
    };
    for (auto& mod : mods) {
        mod.selected = mod.selected || is_selected(mod);
    }
    for (auto& server : servers) {
        for (auto& mod : server.mods) {
            mod.selected = mod.selected || is_selected(mod);
        }
    }

    // The devmode filter applies to top-level and server mods only; the launcher is never
    // filtered.
    if (const auto prefixes = mods_filter(); !prefixes.empty()) {
        filter_mods(mods, prefixes);
        for (auto& server : servers) {
            filter_mods(server.mods, prefixes);
        }
    }

    connection.progress({{"msg", "Checking mods"}});
    // is_complete runs on the launcher, every server mod and every top-level mod before they are
    // serialised into the reply.
    if (launcher) {
        launcher->is_complete();
    }
    for (auto& server : servers) {
        for (auto& mod : server.mods) {
            mod.is_complete();
        }
    }
    for (auto& mod : mods) {
        mod.is_complete();
    }

    // Mods and servers go through their JSON conversions; an absent launcher or battleye becomes
    // null.
    connection.resolve({{"msg", "Checking mods finished"},
                        {"mods", mods},
                        {"launcher", launcher ? json(*launcher) : json(nullptr)},
                        {"servers", servers},
                        {"teamspeak", teamspeak},
                        {"battleye", battleye ? json(*battleye) : json(nullptr)}});
}

void register_metadata_tasks() {
    // args: [login, password]; null for either means empty, so no credentials are sent.
    para::register_task("download_description", [](para::ConnectionWrapper& connection, const json& args) {
        _get_mod_descriptions(connection, text_arg(args.at(0)), text_arg(args.at(1)));
    });
    para::register_task("checkmods", [](para::ConnectionWrapper& connection, const json& args) {
        // args: [moddir, basedir, metadata document, selected optional folder names]; the paths
        // and the selection may be null, and at() throws when fewer than four arguments arrive.
        _prepare_and_check(connection, optional_path(args.at(0)), optional_path(args.at(1)), args.at(2),
                           args.at(3).is_null() ? std::vector<std::string>{}
                                                : args.at(3).get<std::vector<std::string>>());
    });
}

}  // namespace zv::sync
