/*
 * Wraps a Channel as a stream of JSON messages. send encodes one frame and writes it whole. The
 * receive calls pull waiting bytes into the FrameDecoder through fill until a frame is whole, the
 * peer has closed, or framing has failed. Once the decoder has failed, receive only reports
 * malformed. receive_wait repeats receive and waits in wait_readable until its deadline.
 */
#include "utils/para/channel.h"

#include <chrono>

namespace zv::para {

namespace {
// The most bytes asked for in one read_available call.
constexpr std::size_t read_chunk = 64 * 1024;
}  // namespace

bool MessageChannel::send(const nlohmann::json& message) { return send_bytes(encode_frame(message)); }

bool MessageChannel::send_bytes(std::string_view bytes) {
    return channel_ && channel_->write_all(bytes);
}

bool MessageChannel::fill() {
    std::string chunk;
    // Stops as soon as one frame is whole, so each call reads little past the next message (at
    // most the rest of its last chunk).
    while (channel_ && !peer_closed_ && !decoder_.has_frame() && !decoder_.failed()) {
        chunk.clear();
        switch (channel_->read_available(chunk, read_chunk)) {
            case Channel::ReadStatus::data:
                decoder_.feed(chunk);
                break;
            case Channel::ReadStatus::empty:
                return true;
            case Channel::ReadStatus::closed:
                peer_closed_ = true;
                break;
        }
    }
    return channel_ && !peer_closed_;
}

bool MessageChannel::message_waiting() {
    fill();
    return decoder_.has_frame() || decoder_.failed();
}

MessageChannel::Status MessageChannel::receive(nlohmann::json& message) {
    bool open = fill();
    if (decoder_.failed()) {
        return Status::malformed;
    }
    if (auto next = decoder_.next()) {
        message = std::move(*next);
        return Status::message;
    }
    if (decoder_.failed()) {
        return Status::malformed;
    }
    // Frames decoded before the peer closed are returned first; closed comes only after them.
    return open ? Status::empty : Status::closed;
}

MessageChannel::Status MessageChannel::receive_wait(nlohmann::json& message, double timeout) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        Status status = receive(message);
        double left = std::chrono::duration<double>(deadline - clock::now()).count();
        // A timeout of zero or less still tries receive once.
        if (status != Status::empty || left <= 0) {
            return status;
        }
        // channel_ is not null here: without a channel, receive reports closed, never empty.
        channel_->wait_readable(left);
    }
}

void MessageChannel::close() {
    if (channel_) {
        channel_->close();
        channel_.reset();
    }
}

}  // namespace zv::para
