// clientquery.ini as the launcher reads the API key: any text gives a value
// or none, and a value is one trimmed line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "third_party/teamspeak.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto value = zv::third_party::teamspeak::ini_value(text, "General", "api_key");
    if (value) {
        if (value->find('\n') != std::string::npos) {
            std::abort();
        }
        if (!value->empty() && (value->front() == ' ' || value->back() == ' ' || value->back() == '\r')) {
            std::abort();
        }
    }
    return 0;
}
