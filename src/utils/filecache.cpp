/*
 * Maps a URL to a cache path by SHA-256 and writes entries through a temporary file. save_file
 * creates the directory, writes "<entry>_tmp", removes any earlier entry and renames the temporary
 * into place.
 */
#include "utils/filecache.h"

#include <cerrno>
#include <cstdio>

#include <libtorrent/hasher.hpp>

#include "utils/fs_utils.h"
#include "utils/hashes.h"
#include "utils/paths.h"

namespace zv::filecache {

namespace fs = std::filesystem;

fs::path get_cache_directory() { return paths::get_launcher_directory({"filecache"}); }

fs::path map_file(std::string_view url) {
    // The hash covers the URL's exact bytes, so URLs that differ only in case or a trailing slash
    // get separate entries.
    lt::hasher256 h(url.data(), static_cast<int>(url.size()));
    const auto digest = h.final();
    return get_cache_directory() / to_hex(std::string_view(digest.data(), digest.size()));
}

void save_file(std::string_view url, std::string_view data) {
    paths::mkdir_p(get_cache_directory());
    const fs::path entry = map_file(url);
    fs::path tmp = entry;
    tmp += "_tmp";
    FILE* f = fs_utils::open_file(tmp, "wb");
    if (f == nullptr) {
        throw fs::filesystem_error("cannot write cache entry", tmp, std::error_code(errno, std::generic_category()));
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // errno is saved before fclose can change it. A short write reports the fwrite error; a failed
    // close after a full write reports the close error.
    const int err = errno;
    if (std::fclose(f) != 0 || !written) {
        throw fs::filesystem_error("cannot write cache entry", tmp,
                                   std::error_code(written ? errno : err, std::generic_category()));
    }
    // A missing earlier entry is not an error here. Between this removal and the rename, no entry
    // exists under the final name.
    fs_utils::ignore_nosuchfile_exception([&] { fs::remove(entry); });
    fs::rename(tmp, entry);
}

}  // namespace zv::filecache
