// A mod: one directory of files distributed by one torrent (a community mod
// or the launcher release itself), as built from the master server's
// metadata document. Records cross task boundaries by value, as JSON.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/timestamp.h"

namespace zv::sync {

struct Mod {
    // Optional mods are used only when the user selected them.
    bool optional = false;
    // The directory that holds the mod's directory.
    std::optional<std::filesystem::path> parent_location;
    // Address of the mod's .torrent; also the identity of the release.
    std::optional<std::string> torrent_url;
    // Name of the mod's directory.
    std::string foldername = "@noname";
    // Release time parsed from the torrent timestamp; empty when unknown.
    std::optional<timestamp::UtcTime> torrent_timestamp;
    // Display name.
    std::string full_name;
    // Release version (meaningful for the launcher release).
    std::string version = "0";
    // Cached completeness answer; empty until the first is_complete().
    std::optional<bool> up_to_date;
    // The user selected this optional mod.
    bool selected = false;
    // Set only on the launcher release record.
    bool is_launcher = false;
    // The bytes of a freshly created .torrent, when there is one.
    std::optional<std::string> torrent_content;

    // A record from a mod entry of the metadata document. Absent keys take
    // the defaults: "torrent-timestamp" empty, "full_name" "Unknown Mod",
    // "foldername" "@Unknown", "torrent_url" "", "version" "0", "optional"
    // false. A non-empty "torrent-timestamp" text is parsed into the
    // release time. Throws on keys of the wrong type (nlohmann::json
    // type_error) and on unreadable timestamps (timestamp::TimestampError).
    static Mod fromDict(const nlohmann::json& entry);

    // parent_location joined with foldername (foldername alone without one).
    std::filesystem::path get_full_path() const;

    // The completeness answer, found by the quick completeness check on the
    // first call and kept in up_to_date; later calls only return it.
    bool is_complete();

    // Marks the mod complete without checking.
    void force_completion();

    // Whether the mod's path is a link (junction or symbolic link). Never
    // throws: any failure, a missing path included, is logged and gives false.
    bool is_using_a_link() const;

    // The full path, or the target of the link when the path is one (only
    // the first link is resolved). Never throws: a failure is logged and the
    // unresolved path is returned.
    std::filesystem::path get_real_full_path() const;

    // The log form "<Mod: @A -- utcts: ... -- optional: False -- ...>".
    std::string to_string() const;

    friend bool operator==(const Mod&, const Mod&) = default;
};

// The JSON form used in task messages; from_json(to_json(m)) == m.
void to_json(nlohmann::json& j, const Mod& mod);
void from_json(const nlohmann::json& j, Mod& mod);

// A path from UTF-8 text and back: records keep paths as UTF-8 in JSON.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// "True" or "False", as the log forms write flags.
std::string_view bool_text(bool value);

}  // namespace zv::sync

template <>
struct fmt::formatter<zv::sync::Mod> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const zv::sync::Mod& mod, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(mod.to_string(), ctx);
    }
};
