/*
 * Turns UdpClient error codes into short text for messages.
 */
#include "third_party/udp_client.h"

namespace zv::third_party {

// Error::other, and any value outside the enum, leave the switch and give "socket failure".
const char* error_text(UdpClient::Error error) {
    switch (error) {
        case UdpClient::Error::none:
            return "";
        case UdpClient::Error::timeout:
            return "time-out";
        case UdpClient::Error::refused:
            return "refused";
        case UdpClient::Error::unresolved:
            return "unresolvable address";
        case UdpClient::Error::other:
            break;
    }
    return "socket failure";
}

}  // namespace zv::third_party
