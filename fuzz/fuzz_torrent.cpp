// Parsing of cached torrents and the use of their file lists: whatever the
// bytes, parsing either fails with TorrentParseError or gives paths that the
// directory comparison accepts or refuses as outside the mod, never more.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/integrity.h"
#include "sync/torrent_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<const libtorrent::torrent_info> info;
    try {
        info = zv::sync::get_torrent_info_from_bytestring(bytes);
    } catch (const zv::sync::TorrentParseError&) {
        return 0;
    }
    auto files = zv::sync::torrent_files(*info);
    auto paths = zv::sync::torrent_file_paths(*info);
    if (paths.size() > files.size()) {
        std::abort();
    }
    try {
        // A base that does not exist: the comparison only reads, and must
        // answer false or refuse the list.
        if (zv::sync::check_mod_directories(paths, "/nonexistent-zv-fuzz/mods", "warn") && !paths.empty()) {
            std::abort();
        }
    } catch (const zv::sync::FishyPathError&) {
    }
    return 0;
}
