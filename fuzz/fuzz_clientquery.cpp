// Replies of TeamSpeak's ClientQuery as the launcher reads them: any bytes
// are split into pieces, judged complete or not, and their error line read;
// the only failure allowed is a ClientQueryException. The command masking
// never lets an "apikey=" value through.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "third_party/clientquery.h"

using namespace zv::third_party::clientquery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto pieces = split_pieces(text);
    if (pieces.empty()) {
        std::abort();  // there is always at least the unfinished rest
    }
    reply_complete(pieces);
    try {
        parse_error(pieces, "serverconnectinfo");
    } catch (const ClientQueryException& e) {
        if (e.code() == 0) {
            std::abort();  // id 0 is success
        }
    }
    get_values(split(pieces.front(), '|'), "schandlerid");
    get_value(split(pieces.front(), ' '), "ip");

    const std::string masked = masked_command("auth apikey=" + text);
    for (std::size_t at = masked.find("apikey="); at != std::string::npos; at = masked.find("apikey=", at + 1)) {
        const std::size_t end = masked.find_first_of(" \n\r|", at + 7);
        const std::string value = masked.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
        if (value != "***") {
            std::abort();
        }
    }
    return 0;
}
