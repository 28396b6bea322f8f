// SHA-1 digests of files.
#pragma once

#include <filesystem>
#include <istream>
#include <string>

namespace zv {

// The SHA-1 digest of everything left in `stream`, read in blocks of 32768
// bytes: 20 raw bytes, or 40 lowercase hexadecimal characters with `hex`.
// A read failure throws std::ios_base::failure.
std::string sha1(std::istream& stream, bool hex = false);

// The same for the file at `path`; a file that cannot be opened or read
// throws std::filesystem::filesystem_error.
std::string sha1(const std::filesystem::path& path, bool hex = false);

// Lowercase hexadecimal text of raw bytes.
std::string to_hex(std::string_view bytes);

}  // namespace zv
