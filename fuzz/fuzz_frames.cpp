// The task pipe's frame decoder and the parent's reading of child messages
// on arbitrary bytes. The first byte chooses how the rest is cut into the
// pieces the pipe delivers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/para/frames.h"
#include "utils/para/child_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = static_cast<std::size_t>(data[0] % 32) + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    zv::para::FrameDecoder decoder;
    for (std::size_t at = 0; at < bytes.size() && !decoder.failed(); at += piece) {
        decoder.feed(bytes.substr(at, piece));
        while (auto message = decoder.next()) {
            if (!message->is_object()) {
                std::abort();  // the decoder hands out objects only
            }
            zv::para::read_child_report(*message);
        }
    }
    if (decoder.failed() && decoder.error().empty()) {
        std::abort();
    }
    return 0;
}
