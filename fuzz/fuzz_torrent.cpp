// Parsing of cached torrents and the use of their file lists: whatever the
// bytes, parsing either fails with TorrentParseError or gives paths that the
// directory comparison accepts or refuses as outside the mod, never more.
// The quick reader of plain torrents answers only for torrents libtorrent
// accepts, with libtorrent's files (but for clashing paths, which libtorrent
// renames).
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "sync/integrity.h"
#include "sync/torrent_utils.h"

namespace {

// Whether a list holds the same path twice, or a file where another path
// needs a directory, without regard to letter case (plain paths are ASCII).
bool has_clash(const std::vector<zv::sync::TorrentFile>& files) {
    std::set<std::string> seen;
    std::set<std::string> dirs;
    for (const auto& f : files) {
        std::string path = f.path;
        for (char& c : path) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        if (!seen.insert(path).second) {
            return true;
        }
        for (auto pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1)) {
            dirs.insert(path.substr(0, pos));
        }
    }
    for (const auto& d : dirs) {
        if (seen.count(d)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto plain = zv::sync::plain_torrent_files(bytes);
    std::shared_ptr<const libtorrent::torrent_info> info;
    try {
        info = zv::sync::get_torrent_info_from_bytestring(bytes);
    } catch (const zv::sync::TorrentParseError&) {
        if (plain) {
            std::abort();  // answered for a torrent libtorrent refuses
        }
        return 0;
    }
    auto files = zv::sync::torrent_files(*info);
    auto paths = zv::sync::torrent_file_paths(*info);
    if (paths.size() > files.size()) {
        std::abort();
    }
    if (plain) {
        if (plain->size() != files.size()) {
            std::abort();
        }
        bool same = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].pad || plain->at(i).size != files[i].size) {
                std::abort();
            }
            same = same && plain->at(i).path == files[i].path;
        }
        if (!same && !has_clash(*plain)) {
            std::abort();
        }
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
