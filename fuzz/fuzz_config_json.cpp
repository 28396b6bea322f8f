// config.json as the settings read it: whatever parses as a JSON object is
// written back in the file layout, and that text must parse to the same
// object and be written identically again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/data/json_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return 0;  // malformed: the settings keep their defaults
    }
    std::string written;
    try {
        written = zv::data::format_config_json(value);
    } catch (const nlohmann::json::type_error&) {
        return 0;  // text that is not UTF-8 cannot be written
    }
    for (unsigned char c : written) {
        if (c >= 0x80) {
            std::abort();  // everything outside ASCII is escaped
        }
    }
    const nlohmann::json reread = nlohmann::json::parse(written);
    if (reread != value || zv::data::format_config_json(reread) != written) {
        std::abort();
    }
    return 0;
}
