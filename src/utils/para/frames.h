// Framing of the task pipe: each message is a JSON object, sent as a 4-byte
// little-endian length followed by that many bytes of UTF-8 JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::para {

// The largest frame body accepted; a longer announced length is malformed.
inline constexpr std::uint32_t max_frame_size = 64u * 1024u * 1024u;

// Serialises `message` into one frame. Text that is not valid UTF-8 is sent
// with replacement characters instead of failing.
std::string encode_frame(const nlohmann::json& message);

// Turns a byte stream back into messages. Bytes may arrive in any pieces.
// Once a frame is malformed (zero or oversized length, invalid JSON, a value
// that is not an object) the decoder stays failed and yields nothing more.
class FrameDecoder {
public:
    void feed(std::string_view bytes);

    // The next complete message, or nothing when no whole frame is buffered
    // or the stream is malformed.
    std::optional<nlohmann::json> next();

    // Whether a whole frame is buffered (a malformed one counts: next()
    // reports it).
    bool has_frame() const;

    bool failed() const { return !error_.empty(); }
    // Why the stream is malformed; empty while it is not.
    const std::string& error() const { return error_; }

    // Bytes buffered and not yet decoded.
    std::size_t buffered() const { return buffer_.size() - offset_; }

private:
    std::string buffer_;
    std::size_t offset_ = 0;
    std::string error_;
};

}  // namespace zv::para
