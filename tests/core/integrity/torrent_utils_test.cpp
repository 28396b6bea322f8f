/*
 * Tests the sync layer's torrent helpers: creation, parsing, plain file listing, file-size resume
 * entries and completion state, all against real files in a temporary sandbox. Each test builds a
 * tree with make_tree or write, calls create_torrent, and reads the written file back two ways:
 * through get_torrent_info_from_bytestring, and through a raw bdecode where libtorrent would
 * reorder data. Hand-built bencoded strings from bstr and torrent_of feed the parsers malformed or
 * hostile input. Where plain_torrent_files answers, its answer is compared with libtorrent's own
 * file list. The last tests check that every torrent path sits under the mod's own folder.
 */
#include "sync/torrent_utils.h"

#include <algorithm>
#include <random>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/torrent_info.hpp>

#include "support/integrity_fixtures.h"
#include "support/sandbox.h"
#include "sync/mod.h"
#include "utils/hashes.h"
#include "utils/metadata_file.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using test::native_rel;

// Returns the whole file as one byte string; it is used both for torrent bytes and for payload
// bytes that are compared with hashes.
std::string read_all(const fs::path& p) { return test::read_file(p); }

// The tree mixes payload files with names the whitelist drops (.sync, .synqinfo, a .zsync file, a
// ts3_plugin file). It also holds keys/.SYNC, which differs from the dropped .sync directory only
// in letter case and must be kept.
TEST(CreateTorrent, LeavesOutWhitelistedNamesAndRootsPathsAtTheFolderName) {
    test::Sandbox box;
    test::make_tree(box.path(), {"@mod/addons/a.pbo", "@mod/addons/b.pbo", "@mod/mod.cpp", "@mod/.sync/state",
                                 "@mod/.synqinfo/x", "@mod/addons/a.pbo.zsync", "@mod/tfr.ts3_plugin",
                                 "@mod/keys/.SYNC"});
    // With std::nullopt as the output path, the torrent is written beside the folder as
    // "<folder>.torrent". The three trackers, the comment and the two web seeds are all read back
    // below.
    fs::path out = create_torrent(box / "@mod", {"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce", "http://127.0.0.1:5/announce"},
                                  std::nullopt, "made here",
                                  {"http://127.0.0.1:3/seed/", "http://127.0.0.1:4/seed/"});
    EXPECT_EQ(out, box / "@mod.torrent");

    // torrent_file_paths gives paths rooted at the torrent name in native separators, such as
    // "@mod/addons/a.pbo". They are sorted because the expected list fixes contents, not order.
    auto info = get_torrent_info_from_bytestring(read_all(out));
    std::vector<std::string> paths = torrent_file_paths(*info);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{native_rel("@mod/addons/a.pbo"), native_rel("@mod/addons/b.pbo"),
                                               native_rel("@mod/keys/.SYNC"), native_rel("@mod/mod.cpp")}));
    EXPECT_EQ(info->name(), "@mod");
    // libtorrent shuffles trackers of a tier when it loads a torrent, so the
    // order is read from the file itself.
    lt::error_code ec;
    // The same bytes are decoded again without torrent_info, so announce and announce-list appear
    // exactly as create_torrent wrote them.
    std::string bytes = read_all(out);
    lt::bdecode_node root = lt::bdecode(bytes, ec);
    ASSERT_FALSE(ec);
    // The first tracker given is expected as the single "announce" entry as well as in the list.
    EXPECT_EQ(root.dict_find_string_value("announce"), "http://127.0.0.1:1/announce");
    std::vector<std::string> announce_list;
    lt::bdecode_node tiers = root.dict_find_list("announce-list");
    // Flattens every tier into one list, so the check fixes tracker order but not how the trackers
    // are split into tiers. The `tiers &&` guard turns a missing list into an empty vector and a
    // failed comparison instead of a crash.
    for (int t = 0; tiers && t < tiers.list_size(); ++t) {
        for (int i = 0; i < tiers.list_at(t).list_size(); ++i) {
            announce_list.emplace_back(tiers.list_at(t).list_string_value_at(i));
        }
    }
    EXPECT_EQ(announce_list, (std::vector<std::string>{"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce",
                                                       "http://127.0.0.1:5/announce"}));
    EXPECT_EQ(info->comment(), "made here");
    ASSERT_EQ(info->web_seeds().size(), 2u);
    EXPECT_EQ(info->web_seeds()[0].url, "http://127.0.0.1:3/seed/");
    EXPECT_EQ(info->web_seeds()[1].url, "http://127.0.0.1:4/seed/");
    // Version 1 only, with no pad files: this is what lets expect_hashes_match_bytes join the
    // files back to back and cut pieces from the joined bytes.
    EXPECT_TRUE(info->v1());
    EXPECT_FALSE(info->v2()) << "version 1 torrents only";
    for (lt::file_index_t i : info->files().file_range()) {
        EXPECT_FALSE(info->files().pad_file_at(i)) << "no pad files";
    }
}

// Every piece and file hash of the torrent made from `dir`, checked against
// the bytes on disk joined in the torrent's order.
void expect_hashes_match_bytes(const fs::path& dir, const fs::path& base) {
    // An explicit output path is passed, and the torrent is read from the path create_torrent
    // returns. The empty tracker list means no announce data is needed for hashing.
    fs::path out = create_torrent(dir, {}, base / "elsewhere.torrent");
    auto info = get_torrent_info_from_bytestring(read_all(out));
    const lt::file_storage& files = info->files();

    std::string stream;
    for (lt::file_index_t i : files.file_range()) {
        // file_path(i) starts with the torrent name (the folder's own name), so joining it to
        // `base`, the folder's parent, reaches the file on disk.
        fs::path on_disk = base / files.file_path(i);
        std::string bytes = read_all(on_disk);
        // ASSERT stops on a size mismatch, since the piece offsets below would be meaningless
        // after one.
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), files.file_size(i));
        stream += bytes;
        // Per-file SHA-1 stored in the torrent, compared as raw 20 bytes with sha1() of the file
        // on disk; an empty file must carry the hash of empty content.
        lt::sha1_hash h = files.hash(i);
        EXPECT_EQ(std::string(h.data(), h.size()), sha1(on_disk)) << files.file_path(i);
    }
    // The joined stream must equal total_size exactly, which holds only when no padding sits
    // between files.
    ASSERT_EQ(static_cast<std::int64_t>(stream.size()), files.total_size());
    for (lt::piece_index_t p : info->piece_range()) {
        // Piece p starts at p times piece_length; piece_size gives the shorter length of the last
        // piece. With 16384-byte pieces, piece 2 covers bytes 32768 to 49151 of the joined stream.
        std::size_t start = static_cast<std::size_t>(static_cast<int>(p)) * static_cast<std::size_t>(info->piece_length());
        std::istringstream piece(stream.substr(start, static_cast<std::size_t>(info->piece_size(p))));
        lt::sha1_hash h = info->hash_for_piece(p);
        EXPECT_EQ(std::string(h.data(), h.size()), sha1(piece)) << "piece " << static_cast<int>(p);
    }
}

// Byte i is (i*131 + size + salt) mod 256, so files of different sizes or salts differ and a
// misplaced boundary changes a hash. For size 3 and salt 0 the bytes are 3, 134 and 9 (265 &
// 0xff).
std::string patterned(std::size_t size, unsigned salt) {
    std::string content;
    for (std::size_t i = 0; i < size; ++i) content.push_back(static_cast<char>((i * 131 + size + salt) & 0xff));
    return content;
}

TEST(CreateTorrent, PieceAndFileHashesMatchTheBytes) {
    test::Sandbox box;
    // Sizes that put piece boundaries inside files and a file inside a piece.
    struct Row {
        const char* path;
        std::size_t size;
    };
    // 40000 and 70001 bytes are not multiples of a 16 KiB piece, so boundaries fall inside them; 3
    // bytes fit inside one piece; the empty file adds no bytes but must still be listed.
    const Row rows[] = {{"@m/a.bin", 40000}, {"@m/b/c.bin", 3}, {"@m/b/d.bin", 0}, {"@m/e.bin", 70001}};
    for (const auto& row : rows) {
        box.write(row.path, patterned(row.size, 0));
    }
    expect_hashes_match_bytes(box / "@m", box.path());
}

TEST(CreateTorrent, PieceHashesAcrossManySmallAndEmptyFiles) {
    // Random trees where pieces (16 KiB here) begin and end anywhere: inside
    // files, exactly on file boundaries, at empty files, and run across many
    // small files; the files are hashed on several threads.
    const std::size_t sizes[] = {0, 1, 7, 100, 5000, 16383, 16384, 16385, 32768, 50000};
    // A fixed mt19937 seed yields the same sequence on every platform, so each of the four trees
    // is repeatable and a failure can be reproduced from the traced seed.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::Sandbox box;
        std::mt19937 rng(seed);
        for (int f = 0; f < 40; ++f) {
            // The table brackets a 16384-byte piece (16383, 16384, 16385, 32768), so file ends
            // land just before, on and just after piece boundaries.
            std::size_t size = sizes[rng() % std::size(sizes)];
            // Forty files are spread over up to four subdirectories d0 to d3. The seed is also the
            // content salt, so trees from different seeds differ in bytes as well as layout.
            box.write(fs::path("@m") / ("d" + std::to_string(rng() % 4)) / ("f" + std::to_string(f)),
                      patterned(size, seed));
        }
        expect_hashes_match_bytes(box / "@m", box.path());
    }
}

TEST(CreateTorrent, ReplacesAnOldFileAndRefusesNonDirectories) {
    test::Sandbox box;
    test::make_tree(box.path(), {"@mod/a.pbo"});
    // An existing "@mod.torrent" with non-torrent content; the parse below succeeds only if
    // create_torrent replaced it.
    box.write("@mod.torrent", "old content");
    create_torrent(box / "@mod");
    EXPECT_NO_THROW(get_torrent_info_from_bytestring(read_all(box / "@mod.torrent")));

    try {
        // A regular file in place of a directory must raise Error with the exact message checked
        // below, before anything is written.
        create_torrent(box / "@mod" / "a.pbo");
        FAIL() << "a file was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "The path " + (box / "@mod" / "a.pbo").string() + " is not a directory");
    }
}

// A trailing slash in make_tree makes an empty directory, and the only file is under whitelisted
// .sync, so no file is left to include.
TEST(CreateTorrent, DirectoryWithoutFilesFailsWithoutWritingATorrent) {
    test::Sandbox box;
    test::make_tree(box.path(), {"@mod/only/", "@mod/.sync/state"});
    EXPECT_ANY_THROW(create_torrent(box / "@mod"));
    // The failure must leave no torrent file behind, not even an empty or partial one.
    EXPECT_FALSE(fs::exists(box / "@mod.torrent"));
}

TEST(TorrentInfo, UnparsableBytesRaise) {
    // Empty input, plain text, an "info" that is an integer, and an empty list: each must raise
    // TorrentParseError specifically, not another exception type.
    for (std::string bad : {std::string(), std::string("garbage"), std::string("d4:infoi5ee"), std::string("le")}) {
        EXPECT_THROW(get_torrent_info_from_bytestring(bad), TorrentParseError) << bad;
    }
}

TEST(TorrentInfo, PathsTryingToLeaveTheTorrentStayInside) {
    // A hand-written multi-file torrent whose paths use "..", an absolute
    // root and an empty element.
    std::string pieces(20, 'x');
    // One 20-byte piece hash covers the three one-byte files. The paths are ["..","..","passwd"],
    // ["/","etc","shadow"] and ["","a"].
    std::string info = "d5:filesl"
                       "d6:lengthi1e4:pathl2:..2:..6:passwdee"
                       "d6:lengthi1e4:pathl1:/3:etc6:shadowee"
                       "d6:lengthi1e4:pathl0:1:aee"
                       "e4:name4:@mod12:piece lengthi16384e6:pieces20:" + pieces + "e";
    auto parsed = get_torrent_info_from_bytestring("d4:info" + info + "e");
    for (const auto& path : torrent_file_paths(*parsed)) {
        // lexically_normal collapses "x/.." pairs, so a path that still climbs out keeps a ".." or
        // loses the "@mod" first element.
        fs::path p = fs::path(path).lexically_normal();
        EXPECT_FALSE(p.is_absolute()) << path;
        EXPECT_EQ(p.begin()->string(), "@mod") << path;
        for (const auto& part : p) EXPECT_NE(part, "..") << path;
    }
}

// A bencoded string.
std::string bstr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A multi-file torrent of one-byte files at `paths` (elements joined by '/'
// here, each becoming one element of the "path" list), with `extra` added
// to the first file's dictionary and `info_extra` to the info dictionary.
std::string torrent_of(const std::vector<std::vector<std::string>>& paths, const std::string& name = "@mod",
                       const std::string& extra = "", const std::string& info_extra = "", int piece_length = 16384) {
    // Each file is one byte long, so the piece count depends only on how many files there are.
    std::string files;
    bool first = true;
    // Only the first file's dictionary receives `extra`; later files are plain.
    for (const auto& path : paths) {
        std::string list;
        for (const auto& e : path) list += bstr(e);
        // Keys in sorted order: "attr" < "length" < "path" < "path.utf-8".
        files += "d" + (first ? extra : std::string()) + "6:lengthi1e4:pathl" + list + "ee";
        first = false;
    }
    // The ceiling of file count over piece length: four one-byte files with 16384-byte pieces need
    // one piece, hence 20 hash bytes.
    std::size_t pieces = (paths.size() + static_cast<std::size_t>(piece_length) - 1) / static_cast<std::size_t>(piece_length);
    return "d4:infod5:filesl" + files + "e" + info_extra + "4:name" + bstr(name) + "12:piece lengthi" +
           std::to_string(piece_length) + "e6:pieces" + bstr(std::string(20 * pieces, 'x')) + "ee";
}

TEST(PlainTorrentFiles, AnswersOnlyWhereLibtorrentListsTheSameFiles) {
    // Either no answer, or exactly libtorrent's list (paths, sizes, no pad
    // files). The plain cases must be answered.
    struct Row {
        const char* name;
        std::string torrent;
        bool answered;
    };
    // Three rows expect an answer: plain ASCII names, duplicate paths, and a file where a
    // directory is. Every other row is refused by the quick reader, though libtorrent may still
    // accept some of those rows.
    const Row rows[] = {
        {"plain names", torrent_of({{"addons", "a.pbo"}, {"mod.cpp"}, {".hidden"}, {"x (1)", "y-z_w.pbo"}}), true},
        {"dot dot", torrent_of({{"..", "passwd"}}), false},
        {"dot", torrent_of({{".", "a"}}), false},
        {"empty element", torrent_of({{"", "a"}}), false},
        {"separator inside an element", torrent_of({{"a/b"}}), false},
        {"backslash inside an element", torrent_of({{"a\\b"}}), false},
        {"invalid UTF-8", torrent_of({{"\xff\xfe.pbo"}}), false},
        {"right-to-left override", torrent_of({{"\xe2\x80\xaegpj.exe"}}), false},
        {"non-ASCII", torrent_of({{"\xc3\xa4.pbo"}}), false},
        {"trailing dot", torrent_of({{"a."}}), false},
        {"trailing space", torrent_of({{"a "}}), false},
        {"Windows-reserved character", torrent_of({{"a:b"}}), false},
        {"control character", torrent_of({{"a\tb"}}), false},
        {"long element", torrent_of({{std::string(250, 'a')}}), false},
        {"duplicate paths", torrent_of({{"a.pbo"}, {"a.pbo"}}), true},
        {"a file where a directory is", torrent_of({{"a"}, {"a", "b"}}), true},
        {"old-style pad file", torrent_of({{"a"}, {"_____padding_file_0_"}}), false},
        {"pad attribute", torrent_of({{"a"}, {"b"}}, "@mod", "4:attr1:p"), false},
        {"alternative UTF-8 path", torrent_of({{"a"}}, "@mod", "10:path.utf-8l1:be"), false},
        {"UTF-8 name", torrent_of({{"a"}}, "@mod", "", "10:name.utf-84:@alt"), false},
        {"name with a separator", torrent_of({{"a"}}, "x/y"), false},
        {"piece length not a power of two", torrent_of({{"a"}}, "@mod", "", "", 20000), false},
        {"piece length too small", torrent_of({{"a"}}, "@mod", "", "", 8192), false},
        {"single-file torrent", "d4:infod6:lengthi1e4:name5:a.pbo12:piece lengthi16384e6:pieces" +
                                    bstr(std::string(20, 'x')) + "ee", false},
        {"pieces too short", "d4:infod5:filesld6:lengthi1e4:pathl1:aeee4:name4:@mod12:piece lengthi16384e6:pieces" +
                                 bstr(std::string(19, 'x')) + "ee", false},
        {"not bencoding", "this is not a torrent", false},
        {"no info", "d3:fooi1ee", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // nullopt means the quick reader declines; the caller is then expected to use the full
        // parse.
        std::optional<std::vector<TorrentFile>> plain = plain_torrent_files(row.torrent);
        EXPECT_EQ(plain.has_value(), row.answered);
        if (!plain) {
            continue;
        }
        // The full parse runs only for answered rows, so rows that libtorrent itself would reject
        // never reach it.
        auto full = torrent_files(*get_torrent_info_from_bytestring(row.torrent));
        // libtorrent renames paths that clash; the plain list keeps them, and
        // the quick check never confirms a mod from such a list.
        bool clashing = std::string(row.name).find("duplicate") != std::string::npos ||
                        std::string(row.name).find("where a directory") != std::string::npos;
        // Counts and sizes must agree even for clashing rows; only the paths may differ there.
        ASSERT_EQ(plain->size(), full.size());
        bool same_paths = true;
        for (std::size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(plain->at(i).size, full[i].size);
            EXPECT_FALSE(full[i].pad);
            same_paths = same_paths && plain->at(i).path == full[i].path;
        }
        // Paths match exactly when there is no clash. For a clash, libtorrent's renaming must make
        // them differ, which this check also pins.
        EXPECT_EQ(same_paths, !clashing);
    }
}

TEST(PlainTorrentFiles, ReadsOurOwnTorrentsAsLibtorrentDoes) {
    test::Sandbox box;
    test::make_tree(box.path(), {"@mod/addons/a.pbo", "@mod/addons/sub/b.pbo", "@mod/mod.cpp", "@mod/keys/k.bikey"});
    // A torrent made by create_torrent from ordinary names must always be answered by the quick
    // reader.
    std::string bytes = read_all(create_torrent(box / "@mod", {"http://127.0.0.1:1/announce"}, box / "t.torrent"));
    std::string info_hash;
    // The optional out-parameter receives the info hash as raw bytes; its value is compared below
    // with libtorrent's v1 hash.
    auto plain = plain_torrent_files(bytes, &info_hash);
    ASSERT_TRUE(plain);
    auto info = get_torrent_info_from_bytestring(bytes);
    const lt::sha1_hash v1 = info->info_hashes().v1;
    EXPECT_EQ(info_hash, std::string(v1.data(), static_cast<std::size_t>(v1.size())));
    auto full = torrent_files(*info);
    ASSERT_EQ(plain->size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(plain->at(i).path, full[i].path);
        EXPECT_EQ(plain->at(i).size, full[i].size);
    }
}

TEST(FileSizes, BuildAddAndReadBack) {
    test::Sandbox box;
    test::make_tree(box.path(), {"@mod/a.pbo", "@mod/sub/b.pbo"});
    fs::path torrent = create_torrent(box / "@mod");
    auto info = get_torrent_info_from_bytestring(read_all(torrent));
    // The file is removed after the torrent is built, so one listed file is missing when sizes are
    // gathered.
    fs::remove(box / "@mod" / "sub" / "b.pbo");

    // One entry per torrent file, in torrent order, looked up under the folder's parent as in the
    // hash test.
    std::vector<FileSizeEntry> sizes = build_file_sizes(*info, box.path());
    ASSERT_EQ(sizes.size(), 2u);
    auto files = torrent_files(*info);
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::path p = box / files[i].path;
        if (fs::exists(p)) {
            EXPECT_EQ(sizes[i].size, static_cast<std::int64_t>(fs::file_size(p)));
            // mtime is whole seconds since the epoch, floored, after converting the file clock to
            // the system clock.
            auto mtime = std::chrono::floor<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(fs::last_write_time(p)));
            EXPECT_EQ(sizes[i].mtime, mtime.time_since_epoch().count());
        } else {
            // A missing file must not throw; it gives size 0 and mtime 0.
            EXPECT_EQ(sizes[i], (FileSizeEntry{0, 0})) << "a missing file records zeros";
        }
    }
    // The resume dictionary already holds unrelated keys, and they must survive the insertion of
    // "file sizes".
    std::string resume = add_file_sizes("d11:file-formati1e3:fooi7ee", sizes);
    EXPECT_EQ(read_file_sizes(resume), sizes);
    lt::error_code ec;
    lt::bdecode_node node = lt::bdecode(resume, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(node.dict_find_int_value("foo"), 7) << "other entries are kept";
}

TEST(FileSizes, MalformedResumeDataRaises) {
    // Valid data is a dictionary whose "file sizes" is a list of two-integer lists. The rows break
    // this at each level: empty input, not bencoding, top not a dictionary, key absent, value not
    // a list, an entry with one or three integers, a string element, and an entry that is not a
    // list.
    const std::string bad[] = {
        "", "not bencoding", "li1ee", "d3:fooi1ee",
        "d10:file sizesi5ee", "d10:file sizeslli1eeee", "d10:file sizeslli1ei2ei3eeee",
        "d10:file sizesll1:ai2eeee", "d10:file sizesli5eee",
    };
    for (const auto& data : bad) {
        EXPECT_THROW(read_file_sizes(data), ResumeDataError) << data;
    }
    // Adding to data that is not a dictionary raises as well; there is nothing to keep.
    EXPECT_THROW(add_file_sizes("li1ee", {}), ResumeDataError);
    // An entry of another type under the key, even a second one, is replaced.
    for (const char* data : {"d10:file sizesi5ee", "d10:file sizesle10:file sizesi22ee"}) {
        EXPECT_EQ(read_file_sizes(add_file_sizes(data, {{3, 4}})), (std::vector<FileSizeEntry>{{3, 4}})) << data;
    }
    // An empty list is valid and gives no entries.
    EXPECT_EQ(read_file_sizes("d10:file sizesleee"), std::vector<FileSizeEntry>{});
    // Values are not range-checked: a negative mtime reads back as given.
    EXPECT_EQ(read_file_sizes("d10:file sizeslli10ei-3eeee"), (std::vector<FileSizeEntry>{{10, -3}}));
}

TEST(SetTorrentComplete, WritesTheCreatorsState) {
    test::Sandbox box;
    ::setenv("LOCALAPPDATA", box.path().c_str(), 1);
    {
        // A metadata file for the same folder is written first with dirty set and resume data
        // present, so each field set_torrent_complete changes starts from a different value. The
        // block ends before set_torrent_complete runs.
        MetadataFile old("@mod");
        old.set_dirty(true);
        old.set_torrent_resume_data("resume");
        old.write_data();
    }
    Mod mod;
    mod.foldername = "@mod";
    mod.torrent_url = "http://127.0.0.1/@mod.torrent";
    // Not a complete torrent; the check below expects these bytes stored unchanged.
    mod.torrent_content = std::string("d4:infod...ee");
    set_torrent_complete(mod);

    MetadataFile meta("@mod");
    meta.read_data(false);
    // Dirty is cleared, the creator-complete flag is set, URL and content are copied from the Mod,
    // and the old resume data is dropped.
    EXPECT_FALSE(meta.get_dirty());
    EXPECT_TRUE(meta.get_force_creator_complete());
    EXPECT_EQ(meta.get_torrent_url(), "http://127.0.0.1/@mod.torrent");
    EXPECT_EQ(meta.get_torrent_content(), "d4:infod...ee");
    EXPECT_EQ(meta.get_torrent_resume_data(), std::nullopt);
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace zv::sync

namespace zv::sync {
namespace {

// A torrent whose files are not all inside the mod's folder must be refused
// before the cleanup after a download walks "its" directory.
TEST(PathsRootedAt, AcceptsOnlyTheModsOwnFolder) {
    // One native separator, so the rows look like paths from torrent_file_paths on the current
    // platform.
    const std::string s(1, static_cast<char>(std::filesystem::path::preferred_separator));
    struct Row {
        const char* name;
        std::vector<std::string> paths;
        bool rooted;
    };
    // The first element must equal the folder name ignoring letter case. "@mod2" sharing a prefix
    // is not enough, and one stray file fails the whole list.
    const Row rows[] = {
        {"own folder", {"@mod" + s + "addons" + s + "a.pbo", "@mod" + s + "mod.cpp"}, true},
        {"other letter case", {"@MOD" + s + "a.pbo"}, true},
        {"another mod's folder", {"@other" + s + "a.pbo"}, false},
        {"one stray file among good ones", {"@mod" + s + "a.pbo", "@modx" + s + "b.pbo"}, false},
        {"folder name only as prefix", {"@mod2" + s + "a.pbo"}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(paths_rooted_at(row.paths, "@mod"), row.rooted) << row.name;
    }
}

}  // namespace
}  // namespace zv::sync
