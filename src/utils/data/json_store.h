// Saves a Model to a JSON file and reads it back.
//
// The file layout: one object, members sorted by key, four-space indentation,
// "," directly after each member but the last and ": " between key and value,
// every character outside ASCII as a \uXXXX escape (surrogate pairs above
// U+FFFF), CR LF line ends and no line end after the closing brace.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "utils/data/model.h"
#include "utils/errors.h"

namespace zv::data {

// The file could not be read or does not hold a JSON object.
class JsonStoreLoadError : public Error {
public:
    using Error::Error;
};

// `value` in the layout above, with `eol` as the line end. Throws
// nlohmann::json::type_error for text that is not valid UTF-8.
std::string format_config_json(const Value& value, std::string_view eol = "\r\n");

// "***" for a non-empty secret, the value itself otherwise.
Value mask_secret(const Value& value);

// Whether a member of that name holds a secret wherever it appears in a
// document: a name containing "password" (a game server's "password",
// "auth_password", "server_password") or an API key.
bool is_secret_key(std::string_view key);

// A copy of `value` for a log line: at any depth, the members whose name
// is_secret_key are masked with mask_secret.
Value mask_secrets_in(const Value& value);

class JsonStore {
public:
    explicit JsonStore(std::filesystem::path filepath) : filepath_(std::move(filepath)) {}

    const std::filesystem::path& filepath() const { return filepath_; }

    // Writes every field whose persist is not false (secret fields excepted)
    // with the value the model's get returns. Creates the directory; replaces
    // the file atomically. Failures propagate.
    void save(const Model& model) const;

    // Reads the file; with `update` merges every member into the model's data,
    // otherwise replaces the data. Throws JsonStoreLoadError for a missing,
    // unreadable or malformed file.
    Model& load(Model& model, bool update = true) const;

    // The object that save writes.
    static Value saved_object(const Model& model);

private:
    std::filesystem::path filepath_;
};

}  // namespace zv::data
