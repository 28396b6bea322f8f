/*
 * Computes SHA-1 digests by feeding a stream to Sha1Hasher in fixed blocks and optionally turning
 * the raw digest into lowercase hex; the path overload opens the file in binary mode and turns its
 * failures into filesystem_error.
 */
#include "utils/hashes.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "utils/sha1_hasher.h"

namespace zv {

namespace {

constexpr std::size_t block_size = 32768;

std::string finish(Sha1Hasher& hasher, bool hex) {
    std::string raw = hasher.final();
    return hex ? to_hex(raw) : raw;
}

}  // namespace

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

std::string sha1(std::istream& stream, bool hex) {
    Sha1Hasher hasher;
    std::array<char, block_size> block{};
    while (stream) {
        stream.read(block.data(), block.size());
        // The last read comes up short and sets failbit, which ends the loop, but gcount still
        // reports the partial block: a 40000-byte stream is hashed as 32768 and then 7232 bytes.
        std::streamsize got = stream.gcount();
        if (got > 0) {
            hasher.update(block.data(), static_cast<std::size_t>(got));
        }
    }
    // Only badbit counts as a read failure, because eof and failbit are the normal end of reading.
    if (stream.bad()) {
        throw std::ios_base::failure("sha1: could not read the stream");
    }
    return finish(hasher, hex);
}

std::string sha1(const std::filesystem::path& path, bool hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("sha1", path, std::error_code(errno ? errno : ENOENT, std::generic_category()));
    }
    try {
        return sha1(in, hex);
    } catch (const std::ios_base::failure&) {
        throw std::filesystem::filesystem_error("sha1", path, std::make_error_code(std::errc::io_error));
    }
}

}  // namespace zv
