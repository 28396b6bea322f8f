// Replies of a game server's status port as the status query reads them:
// any datagram is a complete info reply, a challenge of exactly four bytes,
// or malformed with a reason; a reply judged complete stays complete with
// zero bytes appended (an empty extra-data flag byte and trailing bytes).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "third_party/a2s.h"

using namespace zv::third_party::a2s;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    const Reply reply = parse_reply(datagram);
    switch (reply.kind) {
        case Reply::Kind::challenge:
            if (reply.challenge.size() != 4 || info_request(reply.challenge).size() != 29) {
                std::abort();
            }
            break;
        case Reply::Kind::info:
            if (parse_reply(datagram + std::string(3, '\0')).kind != Reply::Kind::info) {
                std::abort();
            }
            break;
        case Reply::Kind::malformed:
            if (reply.problem.empty()) {
                std::abort();
            }
            break;
    }
    return 0;
}
