// File-system helpers: writability tests, broken-link detection, atomic
// replacement of a file, and blocks that absorb chosen failures.
#pragma once

#include <filesystem>
#include <string_view>

namespace zv::fs_utils {

// Replaces the contents of `path` with `bytes` so that a reader (or the next
// start after a crash or a full disk) sees either the old file or the new one
// whole, never a truncated mix: the bytes go to a temporary file beside it,
// which is flushed to disk and then renamed over `path`. The directory must
// exist. Throws std::filesystem::filesystem_error; the temporary file is
// removed on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zv::fs_utils
