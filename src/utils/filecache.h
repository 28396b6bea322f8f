// A cache of downloaded files keyed by URL, in <launcher directory>/filecache.
// Each entry is named by the 64 lower-case hexadecimal digits of the SHA-256
// of its URL; while an entry is written its bytes live in "<name>_tmp", so a
// reader never finds a truncated entry under the final name.
#pragma once

#include <filesystem>
#include <string_view>

namespace zv::filecache {

std::filesystem::path get_cache_directory();

// The entry path for `url` (it may not exist yet).
std::filesystem::path map_file(std::string_view url);

// Stores `data` as the entry of `url`, replacing an earlier one. Failures
// propagate (filesystem_error).
void save_file(std::string_view url, std::string_view data);

}  // namespace zv::filecache
