/*
 * Reads and writes the per-mod metadata file as one JSON object, with a fast parser for the flat
 * documents this program writes and a strict Base64 codec for binary values. read_data loads the
 * whole file, tries parse_flat_object first and falls back to nlohmann's parser. write_data dumps
 * the object and hands it to an atomic writer. Getters go through entry, which inserts a missing
 * key with its default, so reading changes data_ and a later write_data stores those defaults. The
 * folder name is checked with is_plain_name before read_data opens or write_data creates anything.
 */
#include "utils/metadata_file.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "utils/fs_utils.h"
#include "utils/paths.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Standard Base64 digits: the index is the 6-bit value, so alphabet[0] is 'A' and alphabet[63] is
// '/'.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value and every other byte, '=' included, to -1; it is built at
// compile time.
constexpr std::array<int, 256> make_decode_table() {
    std::array<int, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return table;
}

constexpr auto decode_table = make_decode_table();

// Copies the char8_t bytes of the UTF-8 form into a std::string for logging.
std::string path_text(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// A folder name from the metadata document must name one file inside
// mods_metadata, never a path leading elsewhere.
bool is_plain_name(std::string_view name) {
    // Rejects empty names, "." and "..", both separators, NUL and ':', which on Windows would name
    // a drive or a stream.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
           name.find(':') == std::string_view::npos;
}

// The metadata files this program writes are flat objects of ASCII texts,
// booleans and nulls; the general parser is slow on the long Base64 texts
// they hold. This reads exactly such a document and gives none for anything
// else (escapes, numbers, nesting, non-ASCII, malformed text), which then
// goes through the general parser.
std::optional<json> parse_flat_object(std::string_view text) {
    std::size_t i = 0;
    // Only the four JSON whitespace characters are skipped.
    auto skip_ws = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) {
            ++i;
        }
    };
    // Reads a quoted text starting at i and leaves i after the closing quote. It gives none on an
    // escape, a control character, a byte outside ASCII, or when the text ends before the closing
    // quote.
    auto plain_string = [&]() -> std::optional<std::string_view> {
        if (i >= text.size() || text[i] != '"') {
            return std::nullopt;
        }
        std::size_t start = ++i;
        while (i < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '"') {
                // The view excludes both quotes; i++ steps past the closing one.
                return text.substr(start, i++ - start);
            }
            if (c == '\\' || c < 0x20 || c >= 0x7f) {
                return std::nullopt;
            }
            ++i;
        }
        return std::nullopt;
    };
    // Called only with i at most text.size(), so substr never throws. A word cut short by the end
    // of text simply fails to match.
    auto literal = [&](std::string_view word) {
        if (text.substr(i, word.size()) == word) {
            i += word.size();
            return true;
        }
        return false;
    };
    json object = json::object();
    skip_ws();
    if (i >= text.size() || text[i++] != '{') {
        return std::nullopt;
    }
    skip_ws();
    // "{}" is the one object with no members.
    if (i < text.size() && text[i] == '}') {
        ++i;
    } else {
        while (true) {
            skip_ws();
            // After a comma a key must follow, so a trailing comma such as {"a":true,} gives none.
            auto key = plain_string();
            if (!key) {
                return std::nullopt;
            }
            skip_ws();
            if (i >= text.size() || text[i++] != ':') {
                return std::nullopt;
            }
            skip_ws();
            json value;
            if (auto str = plain_string()) {
                value = std::string(*str);
            } else if (literal("true")) {
                value = true;
            } else if (literal("false")) {
                value = false;
            } else if (literal("null")) {
                value = nullptr;
            } else {
                return std::nullopt;
            }
            // A repeated key keeps its last value, because operator[] overwrites.
            object[std::string(*key)] = std::move(value);
            skip_ws();
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '}') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skip_ws();
    // Non-whitespace bytes after the closing brace send the text to the general parser, which then
    // reports them.
    if (i != text.size()) {
        return std::nullopt;
    }
    return object;
}

}  // namespace

// Encodes three bytes into four digits per step. A final one or two bytes are zero-filled and end
// in "==" or "=". Example: "Ma" gives v = 0x4D6100, whose digits 19, 22 and 4 give "TWE=".
std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four digits per started group of three: 5 bytes reserve (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], rest == 2 ? alphabet[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

// Strict decoding: the length must be a multiple of four, '=' may appear only as one or two final
// digits, no whitespace is allowed, and unused low bits must be zero.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Returning here keeps the pad check below from indexing before the start of an empty text.
    if (text.empty()) {
        return std::string();
    }
    const std::size_t quads = text.size() / 4;
    // Counts the trailing '=' characters. "TWE=" gives 1, so the output holds 1*3-1 = 2 bytes; in
    // "A===" the third '=' is decoded as a digit and refused.
    const int pad = text[text.size() - 1] != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(quads * 3 - static_cast<std::size_t>(pad), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* put = out.data();
    // Every quad but the last one: four digits, three bytes. A digit that is
    // not in the alphabet (padding included) makes the table's -1 show up as
    // a negative sum.
    for (std::size_t q = 0; q + 1 < quads; ++q, in += 4, put += 3) {
        const int v = (decode_table[in[0]] << 18) | (decode_table[in[1]] << 12) | (decode_table[in[2]] << 6) |
                      decode_table[in[3]];
        if (v < 0) {
            return std::nullopt;
        }
        put[0] = static_cast<char>(v >> 16);
        put[1] = static_cast<char>((v >> 8) & 0xff);
        put[2] = static_cast<char>(v & 0xff);
    }
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        // Padded positions read as zero digits. A '=' earlier in the last quad, as in "TW=E",
        // still meets the table's -1.
        int d = k >= 4 - pad ? 0 : decode_table[in[k]];
        if (d < 0) {
            return std::nullopt;
        }
        v = (v << 6) | static_cast<unsigned>(d);
    }
    // Bits below the last encoded byte must be zero in canonical text.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) {
        return std::nullopt;
    }
    // Writes only the bytes the pad leaves room for: one with pad 2, two with pad 1, three with
    // none.
    put[0] = static_cast<char>(v >> 16);
    if (pad < 2) {
        put[1] = static_cast<char>((v >> 8) & 0xff);
    }
    if (pad < 1) {
        put[2] = static_cast<char>(v & 0xff);
    }
    return out;
}

MetadataFile::MetadataFile(std::string foldername) : foldername_(std::move(foldername)) {}

// The folder name's bytes are taken as UTF-8 and are not checked here; read_data and write_data
// run is_plain_name themselves.
fs::path MetadataFile::get_file_name() const {
    return paths::get_launcher_directory({"mods_metadata"}) /
           fs::path(std::u8string(foldername_.begin(), foldername_.end()) + u8".launcher_meta");
}

// One catch covers every failure: the name check, opening, reading, parsing and the object check.
// So ignore_open_errors also covers malformed JSON, and data_ changes only after all checks pass
// or when the failure is swallowed.
void MetadataFile::read_data(bool ignore_open_errors) {
    try {
        if (!is_plain_name(foldername_)) {
            throw fs::filesystem_error("read_data", get_file_name(), std::make_error_code(std::errc::invalid_argument));
        }
        fs::path path = get_file_name();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            // Falls back to ENOENT when the failed open left errno at zero.
            throw fs::filesystem_error("read_data", path, std::error_code(errno ? errno : ENOENT, std::generic_category()));
        }
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (in.bad()) {
            throw fs::filesystem_error("read_data", path, std::make_error_code(std::errc::io_error));
        }
        std::string text = std::move(buffer).str();
        std::optional<json> flat = parse_flat_object(text);
        // An empty file gives empty text, which both parsers refuse. json::parse throws on
        // anything that is not JSON. A flat result is always an object, so only the general
        // parser's result can fail the check below.
        json parsed = flat ? std::move(*flat) : json::parse(text);
        if (!parsed.is_object()) {
            throw json::type_error::create(302, "the metadata file does not hold a JSON object", &parsed);
        }
        data_ = std::move(parsed);
    } catch (const std::exception&) {
        if (!ignore_open_errors) {
            throw;
        }
        // Any earlier content of data_ is dropped, not kept.
        data_ = json::object();
    }
}

void MetadataFile::write_data() {
    fs::path path = get_file_name();
    // The path is computed first so the error can name it; the directory is created only for a
    // valid name.
    if (!is_plain_name(foldername_)) {
        throw fs::filesystem_error("write_data", path, std::make_error_code(std::errc::invalid_argument));
    }
    paths::mkdir_p(path.parent_path());
    std::string text = data_.dump(2, ' ', true);

    fs_utils::write_file_atomically(path, text);
}

// Returns a reference to the stored value, inserting default_value first when the key is missing.
// An existing null comes back as is, so each getter handles null itself. data_ is always an object
// here, which emplace requires.
json& MetadataFile::entry(const char* key, const json& default_value) {
    auto it = data_.find(key);
    if (it == data_.end()) {
        it = data_.emplace(key, default_value).first;
    }
    return *it;
}

void MetadataFile::set_torrent_url(const std::string& url) { data_["torrent_url"] = url; }

std::string MetadataFile::get_torrent_url() {
    const json& value = entry("torrent_url", "");
    // Any value that is not a string, null included, reads as empty.
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<std::string> MetadataFile::get_base64(const char* key) {
    const json& value = entry(key, nullptr);
    // An empty text, which is what empty bytes encode to, reads as none rather than as empty
    // bytes.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return base64_decode(value.get_ref<const std::string&>());
}

void MetadataFile::set_torrent_content(std::string_view bytes) { data_["torrent_content"] = base64_encode(bytes); }

std::optional<std::string> MetadataFile::get_torrent_content() { return get_base64("torrent_content"); }

void MetadataFile::set_torrent_resume_data(std::string_view bytes) {
    data_["torrent_resume_data"] = base64_encode(bytes);
}

std::optional<std::string> MetadataFile::get_torrent_resume_data() { return get_base64("torrent_resume_data"); }

void MetadataFile::set_dirty(bool dirty) {
    data_["dirty"] = dirty;
    spdlog::info("set_dirty: Mod {}: {}", path_text(get_file_name()), dirty ? "True" : "False");
}

bool MetadataFile::get_dirty() {
    const json& value = entry("dirty", false);
    if (value.is_null()) {
        return false;
    }
    // Null and false read as clean; true and any value that is not a boolean, such as a text or a
    // number, read as dirty.
    return !value.is_boolean() || value.get<bool>();
}

void MetadataFile::set_force_creator_complete(bool value) { data_["force_creator_complete"] = value; }

bool MetadataFile::get_force_creator_complete() {
    const json& value = entry("force_creator_complete", false);
    return value.is_boolean() && value.get<bool>();
}

}  // namespace zv
