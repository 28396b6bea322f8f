/*
 * Builds the A2S_INFO request and decodes one reply datagram. parse_reply checks the four-byte
 * header and a kind byte. It then returns the challenge bytes, or passes a Reader over the rest to
 * read_info. Reader walks the bytes strictly in order. Any read past the end throws Truncated,
 * which parse_reply turns into a malformed Reply, so partial replies never escape as exceptions.
 */
#include "third_party/a2s.h"

#include <fmt/format.h>

namespace zv::third_party::a2s {

namespace {

constexpr std::string_view kHeader("\xFF\xFF\xFF\xFF", 4);
// The length 21 counts the terminating zero byte, so it is sent as part of the payload.
constexpr std::string_view kInfoPayload("TSource Engine Query\0", 21);
constexpr char kChallenge = 'A';
constexpr char kInfo = 'I';
// The Ship's app id: its reply carries three more bytes before the version.
constexpr std::uint16_t kTheShip = 2400;

// Thrown only by Reader and caught only in parse_reply; it carries nothing because the message
// reports the datagram's total size.
struct Truncated {};

// Reads little-endian fields and zero-terminated texts, throwing Truncated
// past the end.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    std::uint8_t byte() {
        need(1);
        return static_cast<std::uint8_t>(data_[at_++]);
    }
    // Assembles the value low byte first: the bytes 0x60 0x09 give 0x0960 = 2400.
    std::uint64_t little(int bytes) {
        need(static_cast<std::size_t>(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[at_ + i])) << (8 * i);
        }
        at_ += static_cast<std::size_t>(bytes);
        return value;
    }
    // A text with no zero byte left counts as truncated, not as running to the end. After the read
    // the cursor moves past the terminator.
    std::string text() {
        const std::size_t end = data_.find('\0', at_);
        if (end == std::string_view::npos) {
            throw Truncated{};
        }
        std::string out(data_.substr(at_, end - at_));
        at_ = end + 1;
        return out;
    }
    std::string_view bytes(std::size_t n) {
        need(n);
        const std::string_view out = data_.substr(at_, n);
        at_ += n;
        return out;
    }
    bool at_end() const { return at_ >= data_.size(); }

private:
    // The cursor never passes the end, because text stops at a found zero byte. So the subtraction
    // cannot wrap: with 3 bytes left, little(4) throws.
    void need(std::size_t n) const {
        if (data_.size() - at_ < n) {
            throw Truncated{};
        }
    }
    std::string_view data_;
    std::size_t at_ = 0;
};

Reply malformed(std::string problem) {
    Reply r;
    r.problem = std::move(problem);
    return r;
}

// The fields are read in the reply's fixed order, so each read depends on every earlier one having
// consumed exactly its bytes.
Info read_info(Reader& in) {
    Info info;
    info.protocol = in.byte();
    info.name = in.text();
    info.map = in.text();
    info.folder = in.text();
    info.game = in.text();
    info.app_id = static_cast<std::uint16_t>(in.little(2));
    info.players = in.byte();
    info.max_players = in.byte();
    info.bots = in.byte();
    info.server_type = static_cast<char>(in.byte());
    info.environment = static_cast<char>(in.byte());
    info.password = in.byte() != 0;
    info.vac = in.byte() != 0;
    if (info.app_id == kTheShip) {
        in.bytes(3);  // mode, witnesses, duration
    }
    info.version = in.text();
    // A reply that ends right after the version has no flag byte, and every optional field stays
    // empty.
    if (in.at_end()) {
        return info;
    }
    // The flag bits are tested in the order their fields follow each other in the reply, not in
    // bit order.
    const std::uint8_t flags = in.byte();
    if (flags & 0x80) {
        info.game_port = static_cast<std::uint16_t>(in.little(2));
    }
    if (flags & 0x10) {
        info.steam_id = in.little(8);
    }
    if (flags & 0x40) {
        info.spectator_port = static_cast<std::uint16_t>(in.little(2));
        info.spectator_name = in.text();
    }
    if (flags & 0x20) {
        info.keywords = in.text();
    }
    if (flags & 0x01) {
        info.game_id = in.little(8);
    }
    return info;
}

}  // namespace

// With no challenge the request is 25 bytes. With a 4-byte challenge it is 29 bytes.
std::string info_request(std::string_view challenge) {
    std::string out;
    out.reserve(kHeader.size() + kInfoPayload.size() + challenge.size());
    out.append(kHeader).append(kInfoPayload).append(challenge);
    return out;
}

Reply parse_reply(std::string_view datagram) {
    // At least the header plus the kind byte is needed; a 4-byte datagram is malformed before any
    // reading.
    if (datagram.size() < kHeader.size() + 1) {
        return malformed(fmt::format("a reply of {} bytes", datagram.size()));
    }
    if (datagram.substr(0, kHeader.size()) != kHeader) {
        return malformed("not a single-packet reply");
    }
    Reader in(datagram.substr(kHeader.size()));
    try {
        const char kind = static_cast<char>(in.byte());
        if (kind == kChallenge) {
            Reply r;
            r.kind = Reply::Kind::challenge;
            // Exactly four bytes are taken; anything after them is ignored.
            r.challenge = std::string(in.bytes(4));
            return r;
        }
        if (kind != kInfo) {
            return malformed(
                fmt::format("an unexpected reply type 0x{:02X}", static_cast<unsigned char>(kind)));
        }
        Reply r;
        r.kind = Reply::Kind::info;
        r.info = read_info(in);
        return r;
    } catch (const Truncated&) {
        return malformed(fmt::format("an incomplete reply of {} bytes", datagram.size()));
    }
}

}  // namespace zv::third_party::a2s
