/*
 * Writes JSON values in the launcher's fixed config layout, masks secrets for log lines, and saves
 * and loads a Model through one file. format_config_json walks the value with append_value, which
 * indents containers and hands every string to append_escaped. append_escaped decodes the string
 * with next_code_point and throws nlohmann's type_error on invalid UTF-8. JsonStore::save builds
 * the object from the model's declared fields, logs it through masked_dump and replaces the file
 * atomically. load parses the whole file and merges it into, or replaces, the model's raw data.
 */
#include "utils/data/json_store.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "utils/fs_utils.h"
#include "utils/paths.h"

namespace zv::data {

namespace {

// Uses type_error id 316, the one nlohmann raises itself for invalid UTF-8 when dumping, so
// callers catch one exception type either way.
[[noreturn]] void bad_utf8(std::string_view text) {
    throw nlohmann::json::type_error::create(316, "invalid UTF-8 in text: " + std::string(text), nullptr);
}

// Decodes the next code point of `s` at `i` (advancing `i`).
char32_t next_code_point(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        bad_utf8(s);
    }
    // The sequence needs bytes i through i + extra, so it fails when the last of them would be at
    // or past the end.
    if (i + extra >= s.size()) {
        bad_utf8(s);
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) {
            bad_utf8(s);
        }
        // Each continuation byte adds six bits: for C3 A9, cp goes from 0x03 to (0x03 << 6) | 0x29
        // = 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below the 0x800 a three-byte form needs),
    // values past U+10FFFF and UTF-16 surrogate halves.
    if (cp < min_for_length[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        bad_utf8(s);
    }
    i += extra + 1;
    return cp;
}

void append_escaped(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        char32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (cp >= 0x20 && cp < 0x7F) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x10000) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
                } else {
                    // Above U+FFFF the code point is split into a surrogate pair. For U+1F600, v =
                    // 0xF600, the high half is 0xD800 + 0x3D = 0xD83D and the low half is 0xDC00 +
                    // 0x200 = 0xDE00.
                    char32_t v = cp - 0x10000;
                    out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<unsigned>(0xD800 + (v >> 10)),
                                       static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
                }
        }
    }
    out += '"';
}

// indent starts a new line with eol plus four spaces per level. So {"a":[1]} becomes the lines
// "{", "    \"a\": [", "        1", "    ]" and "}", joined by eol, with none after the last
// brace.
void append_value(std::string& out, const Value& v, int depth, std::string_view eol) {
    auto indent = [&](int d) {
        out += eol;
        out.append(static_cast<size_t>(d) * 4, ' ');
    };
    switch (v.type()) {
        case Value::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            // nlohmann::json keeps object members sorted by key.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) {
                    out += ',';
                }
                first = false;
                indent(depth + 1);
                append_escaped(out, it.key());
                out += ": ";
                append_value(out, it.value(), depth + 1, eol);
            }
            indent(depth);
            out += '}';
            return;
        }
        case Value::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) {
                    out += ',';
                }
                first = false;
                indent(depth + 1);
                append_value(out, item, depth + 1, eol);
            }
            indent(depth);
            out += ']';
            return;
        }
        case Value::value_t::string:
            // Strings go through append_escaped instead of dump, so non-ASCII text is escaped and
            // invalid UTF-8 raises type_error.
            append_escaped(out, v.get_ref<const std::string&>());
            return;
        default:
            out += v.dump();
            return;
    }
}

}  // namespace

std::string format_config_json(const Value& value, std::string_view eol) {
    std::string out;
    append_value(out, value, 0, eol);
    return out;
}

Value mask_secret(const Value& value) {
    // Null and "" pass through so a log still shows that no secret is set; any other value,
    // numbers and objects included, becomes "***".
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        return value;
    }
    return "***";
}

bool is_secret_key(std::string_view key) {
    // Lowercases ASCII letters only, then matches substrings: "Server_Password" and "apiKey" count
    // as secret, "api-key" does not.
    std::string lower(key);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower.find("password") != std::string::npos || lower.find("api_key") != std::string::npos ||
           lower.find("apikey") != std::string::npos;
}

Value mask_secrets_in(const Value& value) {
    if (value.is_array()) {
        Value out = Value::array();
        for (const auto& item : value) {
            out.push_back(mask_secrets_in(item));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    Value out = Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        // A secret member is masked as a whole without descending into it; the others are copied
        // recursively, and the input stays unchanged.
        out[it.key()] = is_secret_key(it.key()) ? mask_secret(it.value()) : mask_secrets_in(it.value());
    }
    return out;
}

Value JsonStore::saved_object(const Model& model) {
    Value obj = Value::object();
    for (const auto& f : model.fields()) {
        if (f.persist && !f.secret) {
            // save_stored fields are written raw (null when absent), so a default computed by a
            // get interceptor is not frozen into the file. Only declared fields are written, so
            // undeclared keys merged from a file disappear at the next save.
            obj[f.name] = f.save_stored ? model.data().value(f.name, Value()) : model.get(f.name);
        }
    }
    return obj;
}

void JsonStore::save(const Model& model) const {
    Value obj = saved_object(model);
    std::string text = format_config_json(obj);
    spdlog::info("JsonStore: Saving model: {} to {} | {}", model.type_name(), paths::to_utf8(filepath_),
                 model.masked_dump(obj));
    if (filepath_.has_parent_path()) {
        paths::mkdir_p(filepath_.parent_path());
    }
    fs_utils::write_file_atomically(filepath_, text);
}

Model& JsonStore::load(Model& model, bool update) const {
    std::ifstream in(filepath_, std::ios::binary);
    if (!in) {
        throw JsonStoreLoadError("JsonStore: cannot open " + paths::to_utf8(filepath_));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() flags a failed read; reaching the end of the file alone does not set it.
    if (in.bad()) {
        throw JsonStoreLoadError("JsonStore: cannot read " + paths::to_utf8(filepath_));
    }
    Value parsed;
    try {
        parsed = Value::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        throw JsonStoreLoadError(std::string("JsonStore: malformed JSON: ") + e.what());
    }
    if (!parsed.is_object()) {
        throw JsonStoreLoadError("JsonStore: the top level is not an object");
    }
    // Merging is shallow: each top-level member of the file replaces the whole stored value, and
    // keys the file lacks keep their current values. Replacing drops those keys instead, so get
    // then starts from null for them.
    if (update) {
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            model.data()[it.key()] = it.value();
        }
    } else {
        model.data() = std::move(parsed);
    }
    spdlog::info("JsonStore: Loaded model: {} from {} | {} ", model.type_name(), paths::to_utf8(filepath_),
                 model.masked_dump(model.data()));
    return model;
}

}  // namespace zv::data
