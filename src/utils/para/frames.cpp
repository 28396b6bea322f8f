/*
 * Implements the length-prefixed JSON framing. encode_frame writes a 4-byte little-endian length
 * followed by compact JSON text. FrameDecoder appends incoming bytes to a buffer and peels
 * complete frames off a read offset, compacting the buffer only inside feed. Once a frame is
 * malformed, error_ is set and every later call returns nothing.
 */
#include "utils/para/frames.h"

#include <fmt/format.h>

namespace zv::para {

namespace {

std::uint32_t read_length(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // Assembles the bytes least significant first; for example 2A 00 00 00 gives 42.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

std::string encode_frame(const nlohmann::json& message) {
    // Compact output (indent -1) without ASCII escaping; invalid UTF-8 is replaced instead of
    // throwing.
    std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto size = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(body.size() + 4);
    // Shifts of 0, 8, 16 and 24 emit the length least significant byte first, the order
    // read_length expects.
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<char>((size >> shift) & 0xffu));
    }
    frame += body;
    return frame;
}

void FrameDecoder::feed(std::string_view bytes) {
    if (failed()) {
        return;
    }
    // Consumed bytes are dropped only once they make up at least half the buffer; with 100 bytes
    // and offset 60 the first 60 go, keeping the cost of erasing proportional to the data fed.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes);
}

bool FrameDecoder::has_frame() const {
    if (failed() || buffered() < 4) {
        return false;
    }
    std::uint32_t size = read_length(buffer_.data() + offset_);
    // A zero or oversized length counts as a frame, so next() reports it instead of waiting for
    // bytes that will never make a valid frame.
    return size == 0 || size > max_frame_size || buffered() - 4 >= size;
}

std::optional<nlohmann::json> FrameDecoder::next() {
    if (!has_frame()) {
        return std::nullopt;
    }
    std::uint32_t size = read_length(buffer_.data() + offset_);
    if (size == 0 || size > max_frame_size) {
        error_ = fmt::format("a frame announces {} bytes (allowed: 1 to {})", size, max_frame_size);
        return std::nullopt;
    }
    std::string_view body(buffer_.data() + offset_ + 4, size);
    // The offset advances before parsing, so even an invalid body is consumed.
    offset_ += 4 + size;
    // Parsing without exceptions marks a parse error with a discarded value.
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        error_ = "a frame does not hold valid JSON";
        return std::nullopt;
    }
    if (!message.is_object()) {
        error_ = fmt::format("a frame holds a JSON {} instead of an object", message.type_name());
        return std::nullopt;
    }
    return message;
}

}  // namespace zv::para
