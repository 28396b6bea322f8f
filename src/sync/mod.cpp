/*
 * Implements the Mod record: building it from a metadata entry with defaults, locating its
 * directory and following a link at that place, caching the quick completeness answer, and
 * producing the log and JSON forms used when records cross task boundaries. In the JSON form,
 * paths travel as UTF-8 text, the timestamp as its raw count (read back as microseconds), and
 * torrent bytes as base64 text from the local encoder and decoder, so from_json reverses to_json
 * field by field.
 */
#include "sync/mod.h"

#include <array>
#include <system_error>

#include <spdlog/spdlog.h>

#include "external/junctions.h"
#include "sync/quick_check.h"

namespace zv::sync {

namespace {

using nlohmann::json;

// A text value of `entry`, or `fallback` when the key is absent or null.
std::string text_or(const json& entry, const char* key, const char* fallback) {
    // Only an absent or null key falls back; an empty string is kept as it is, and a present
    // non-text value makes get throw a type_error.
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) {
        return fallback;
    }
    return it->get<std::string>();
}

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes each three bytes as four characters; for 5 bytes the loop covers bytes 0..2 (at i=3,
// 3+2<5 fails), rest is 2, and the output is 8 characters ending in one '='.
std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte is cast to unsigned char before shifting so that bytes above 127 do not
        // sign-extend into the 24-bit group.
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += base64_alphabet[(n >> 18) & 63];
        out += base64_alphabet[(n >> 12) & 63];
        out += base64_alphabet[(n >> 6) & 63];
        out += base64_alphabet[n & 63];
    }
    const auto rest = bytes.size() - i;
    if (rest > 0) {
        auto n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += base64_alphabet[(n >> 18) & 63];
        out += base64_alphabet[(n >> 12) & 63];
        // With one leftover byte both final characters are '='; with two leftover bytes only the
        // last one is.
        out += rest == 2 ? base64_alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Rebuilds the reverse table on each call; any character outside the alphabet maps to -1 and is
// rejected.
std::string base64_decode(std::string_view text) {
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t i = 0; i < base64_alphabet.size(); ++i) {
        value[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<int>(i);
    }
    // The length must be a multiple of four, so unpadded base64 is refused.
    if (text.size() % 4 != 0) {
        throw std::invalid_argument("Mod: torrent_content is not base64");
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int quad[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // '=' is accepted only in the final quad at positions 2 or 3; "A===" fails because '='
            // at position 1 looks up -1.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                quad[k] = 0;
                ++padding;
                continue;
            }
            quad[k] = value[static_cast<unsigned char>(c)];
            // A data character after padding, as in "ab=c", is refused because padding is already
            // 1.
            if (quad[k] < 0 || padding > 0) {
                throw std::invalid_argument("Mod: torrent_content is not base64");
            }
        }
        const auto n = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
        out += static_cast<char>((n >> 16) & 255);
        // Each '=' drops one output byte: "QQ==" yields one byte, "QUI=" two.
        if (padding < 2) {
            out += static_cast<char>((n >> 8) & 255);
        }
        if (padding < 1) {
            out += static_cast<char>(n & 255);
        }
    }
    return out;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    // Copying the bytes into a u8string makes the path read them as UTF-8, whatever the native
    // narrow encoding is.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string_view bool_text(bool value) { return value ? "True" : "False"; }

Mod Mod::fromDict(const json& entry) {
    Mod mod;
    const auto ts = text_or(entry, "torrent-timestamp", "");
    // An empty timestamp text leaves torrent_timestamp unset instead of being parsed.
    if (!ts.empty()) {
        mod.torrent_timestamp = timestamp::parse_timestamp(ts);
    }
    mod.full_name = text_or(entry, "full_name", "Unknown Mod");
    mod.foldername = text_or(entry, "foldername", "@Unknown");
    // An absent "torrent_url" gives a present empty string, not an unset optional.
    mod.torrent_url = text_or(entry, "torrent_url", "");
    mod.version = text_or(entry, "version", "0");
    const auto opt = entry.find("optional");
    // True only when the key is present, not null and true; a non-boolean value makes get throw.
    mod.optional = opt != entry.end() && !opt->is_null() && opt->get<bool>();
    return mod;
}

std::filesystem::path Mod::get_full_path() const {
    const auto folder = path_from_utf8(foldername);
    return parent_location ? *parent_location / folder : folder;
}

// Only the first call runs the quick check; after that, or after force_completion, the cached
// value is returned, and a false answer is never rechecked.
bool Mod::is_complete() {
    if (!up_to_date) {
        up_to_date = is_complete_quick(*this);
    }
    return *up_to_date;
}

void Mod::force_completion() { up_to_date = true; }

bool Mod::is_using_a_link() const {
    try {
        return external::islink(get_full_path());
    } catch (const std::exception& e) {
        spdlog::info("is_using_a_link: Exception occurred: {}", e.what());
        return false;
    }
}

std::filesystem::path Mod::get_real_full_path() const {
    const auto path = get_full_path();
    try {
        // A path that is not a link comes back unchanged; only one level of link is followed.
        if (!external::islink(path)) {
            return path;
        }
        auto target = external::readlink(path);
        // A relative target names a place relative to the link's directory.
        return target.is_absolute() ? target : path.parent_path() / target;
    } catch (const std::exception& e) {
        spdlog::info("get_real_full_path: Exception occurred: {}", e.what());
        return path;
    }
}

std::string Mod::to_string() const {
    // An absent timestamp prints as empty text and an absent torrent address as "None".
    return fmt::format("<Mod: {} -- utcts: {} -- optional: {} -- selected: {} -- {} -- durl: {} -- version: {}>",
                       foldername, torrent_timestamp ? timestamp::format_utc(*torrent_timestamp) : "",
                       bool_text(optional), bool_text(selected), full_name,
                       torrent_url ? *torrent_url : "None", version);
}

void to_json(json& j, const Mod& mod) {
    j = json::object();
    j["optional"] = mod.optional;
    // Null marks unset optionals so that from_json can restore them as unset.
    j["parent_location"] = mod.parent_location ? json(path_to_utf8(*mod.parent_location)) : json(nullptr);
    j["torrent_url"] = mod.torrent_url ? json(*mod.torrent_url) : json(nullptr);
    j["foldername"] = mod.foldername;
    j["torrent_timestamp"] = mod.torrent_timestamp
                                 ? json(mod.torrent_timestamp->time_since_epoch().count())
                                 : json(nullptr);
    j["full_name"] = mod.full_name;
    j["version"] = mod.version;
    j["up_to_date"] = mod.up_to_date ? json(*mod.up_to_date) : json(nullptr);
    j["selected"] = mod.selected;
    // is_launcher and torrent_content are written only when set; from_json falls back to false and
    // unset when the key is missing.
    if (mod.is_launcher) {
        j["is_launcher"] = true;
    }
    if (mod.torrent_content) {
        j["torrent_content"] = base64_encode(*mod.torrent_content);
    }
}

void from_json(const json& j, Mod& mod) {
    // Fills a fresh Mod and moves it in at the end, so a throwing at() or get leaves the target
    // unchanged.
    Mod m;
    m.optional = j.at("optional").get<bool>();
    if (const auto& v = j.at("parent_location"); !v.is_null()) {
        m.parent_location = path_from_utf8(v.get<std::string>());
    }
    if (const auto& v = j.at("torrent_url"); !v.is_null()) {
        m.torrent_url = v.get<std::string>();
    }
    m.foldername = j.at("foldername").get<std::string>();
    if (const auto& v = j.at("torrent_timestamp"); !v.is_null()) {
        m.torrent_timestamp = timestamp::UtcTime(std::chrono::microseconds(v.get<std::int64_t>()));
    }
    m.full_name = j.at("full_name").get<std::string>();
    m.version = j.at("version").get<std::string>();
    if (const auto& v = j.at("up_to_date"); !v.is_null()) {
        m.up_to_date = v.get<bool>();
    }
    m.selected = j.at("selected").get<bool>();
    m.is_launcher = j.value("is_launcher", false);
    if (const auto it = j.find("torrent_content"); it != j.end()) {
        m.torrent_content = base64_decode(it->get<std::string>());
    }
    mod = std::move(m);
}

}  // namespace zv::sync
