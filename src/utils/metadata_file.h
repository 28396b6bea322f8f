// The per-mod local state file, mods_metadata/<foldername>.launcher_meta in
// the launcher directory: which torrent release the mod's directory was last
// synchronised to, the cached torrent, the fast-resume data and two flags.
//
// Nothing is written until write_data; every user reads, changes and writes
// in one go.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv {

class MetadataFile {
public:
    // The file of the mod whose directory is named `foldername`; the object
    // in memory starts empty.
    explicit MetadataFile(std::string foldername);

    // The full path of the file.
    std::filesystem::path get_file_name() const;

    // Replaces the object in memory by the file's object. When the file
    // cannot be opened or read, or does not hold a JSON object, the object
    // becomes empty with `ignore_open_errors`; otherwise the failure is
    // thrown (std::filesystem::filesystem_error, nlohmann::json::exception).
    // A folder name that is not one plain directory name counts as a file
    // that cannot be opened.
    void read_data(bool ignore_open_errors);

    // Creates the directory (and its parents) when missing, then replaces the
    // file by the whole object: written to a temporary file beside it and
    // renamed over it, so that a crash leaves the old or the new file, never
    // a truncated one. Failures throw std::filesystem::filesystem_error.
    void write_data();

    // Each getter adds its key with the default to the object in memory when
    // it is missing. Null reads like absent.
    void set_torrent_url(const std::string& url);
    std::string get_torrent_url();

    // Stored as Base64; an empty byte string stores an empty text. A value
    // that is empty or cannot be decoded reads as none.
    void set_torrent_content(std::string_view bytes);
    std::optional<std::string> get_torrent_content();
    void set_torrent_resume_data(std::string_view bytes);
    std::optional<std::string> get_torrent_resume_data();

    // set_dirty logs "set_dirty: Mod {}: {}". A value that is neither a
    // boolean nor null reads as dirty: an unknown state is never clean.
    void set_dirty(bool dirty);
    bool get_dirty();

    // A value that is not the boolean true reads as false.
    void set_force_creator_complete(bool value);
    bool get_force_creator_complete();

    const nlohmann::json& data() const { return data_; }

private:
    nlohmann::json& entry(const char* key, const nlohmann::json& default_value);
    std::optional<std::string> get_base64(const char* key);

    std::string foldername_;
    nlohmann::json data_ = nlohmann::json::object();
};

// Standard Base64 with padding, and its strict decoding (none for anything
// that is not exactly such text).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zv
