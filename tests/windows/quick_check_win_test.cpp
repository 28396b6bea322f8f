// The quick completeness check on Windows, with the real torrent, metadata
// file and tree snapshot: a mod as the syncer leaves it is complete, and
// each kind of change on the disk makes it incomplete. One mod lies deeper
// than 260 characters.
#include <windows.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "sync/mod.h"
#include "sync/quick_check.h"
#include "sync/torrent_utils.h"
#include "utils/fs_utils.h"
#include "utils/long_path.h"
#include "utils/metadata_file.h"
#include "win_support.h"

using namespace zv;
using namespace zv::sync;
using namespace zv::wintest;
namespace fs = std::filesystem;

namespace {

// Creates every directory of `file`'s parent and the file with `content`,
// through the extended path.
void put_file(const fs::path& file, const std::string& content) {
    const fs::path extended = long_path(file);
    std::vector<fs::path> missing;
    for (fs::path dir = extended.parent_path(); GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES;
         dir = dir.parent_path()) {
        missing.push_back(dir);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) CreateDirectoryW(it->c_str(), nullptr);
    HANDLE h = CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

TEST_CASE(QuickCheckTable) {
    struct Row {
        const char* name;
        std::string deep;                                 // directory levels inside the mod
        std::function<void(const fs::path& mod)> change;  // after the sync
        bool complete;
    };
    std::string deep;
    for (int i = 0; deep.size() < 280; ++i) deep += "level " + std::to_string(i) + "\\";
    const std::vector<Row> rows = {
        {"as synced", "", [](const fs::path&) {}, true},
        {"a file shrank", "", [](const fs::path& mod) { put_file(mod / "addons" / "a.pbo", "a"); }, false},
        {"a file is missing", "", [](const fs::path& mod) { DeleteFileW(long_path(mod / "mod.cpp").c_str()); }, false},
        {"a foreign file", "", [](const fs::path& mod) { put_file(mod / "addons" / "foreign.txt", "x"); }, false},
        {"deeper than 260 characters, as synced", deep, [](const fs::path&) {}, true},
        {"deeper than 260 characters, a file shrank", deep,
         [&deep](const fs::path& mod) { put_file(mod / deep / "b.pbo", "b"); }, false},
    };
    for (const auto& row : rows) {
        std::printf("  case: %s\n", row.name);
        Sandbox box;
        const fs::path root = to_fs_path(box.path());
        _wputenv_s(L"LOCALAPPDATA", (root / "appdata").c_str());
        const fs::path mod_dir = root / "mods" / "@mod";
        put_file(mod_dir / "addons" / "a.pbo", "a.pbo");
        put_file(mod_dir / row.deep / "b.pbo", "b.pbo");
        put_file(mod_dir / "mod.cpp", "mod.cpp");

        const fs::path torrent_path = create_torrent(mod_dir, {}, root / "@mod.torrent");
        const std::string torrent = read_file(from_fs_path(torrent_path));
        const auto info = get_torrent_info_from_bytestring(torrent);
        MetadataFile meta("@mod");
        meta.set_torrent_url("http://127.0.0.1/@mod_2024.torrent");
        meta.set_torrent_content(torrent);
        meta.set_torrent_resume_data(add_file_sizes("d11:file-formati1ee", build_file_sizes(*info, root / "mods")));
        meta.set_dirty(false);
        meta.write_data();

        Mod mod;
        mod.foldername = "@mod";
        mod.parent_location = root / "mods";
        mod.torrent_url = "http://127.0.0.1/@mod_2024.torrent";
        REQUIRE(is_complete_quick(mod));
        row.change(mod_dir);
        CHECK_EQ(is_complete_quick(mod), row.complete);
        // The sandbox's own removal cannot reach beyond 260 characters.
        fs_utils::remove_tree(mod_dir);
    }
}

ZV_TEST_MAIN
