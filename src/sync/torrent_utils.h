// Torrent files of mods: parsing a cached torrent, the per-file sizes and
// modification times kept beside libtorrent's fast-resume data, marking a
// freshly made torrent complete, and making a torrent from a mod directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors.h"

namespace libtorrent {
class torrent_info;
}

namespace zv::sync {

struct Mod;

// A cached or downloaded torrent that libtorrent cannot parse; the message is
// libtorrent's.
class TorrentParseError : public Error {
public:
    using Error::Error;
};

// Fast-resume data that is not bencoding, or whose "file sizes" entry is
// missing or malformed.
class ResumeDataError : public Error {
public:
    using Error::Error;
};

// Bdecodes `bytes` and builds libtorrent's torrent_info; throws
// TorrentParseError when that fails.
std::shared_ptr<const libtorrent::torrent_info> get_torrent_info_from_bytestring(std::string_view bytes);

// One file of a torrent, in the torrent's order: its path relative to the
// save path (UTF-8, system separators, beginning with the torrent's name),
// its size and whether it is a pad file (alignment filler never on disk).
struct TorrentFile {
    std::string path;
    std::int64_t size = 0;
    bool pad = false;
};
std::vector<TorrentFile> torrent_files(const libtorrent::torrent_info& info);

// The file list of a plain torrent read straight from the bencoding, without
// building libtorrent's torrent_info: a version 1 torrent of several files
// whose path elements are plain printable ASCII names, with no attributes,
// no alternative UTF-8 names, and piece fields in canonical form. Empty when
// the torrent is anything else, including not a torrent at all; the full
// parse then decides. Where it answers, libtorrent parses the torrent too
// and lists the same files, except that clashing paths (the same path twice
// or a file where a directory is, without regard to letter case), which
// libtorrent renames, are kept as they are. When it answers and `info_hash`
// is given, that receives the torrent's v1 info-hash (20 raw bytes), read from
// the same decoding.
std::optional<std::vector<TorrentFile>> plain_torrent_files(std::string_view bytes,
                                                            std::string* info_hash = nullptr);

// The paths of the files that exist on disk (pad files left out), in order.
std::vector<std::string> torrent_file_paths(const libtorrent::torrent_info& info);
std::vector<std::string> file_paths(const std::vector<TorrentFile>& files);

// Whether every path lies in the folder `foldername` (compared caselessly).
// A torrent of another folder would make the comparison look at, and the
// cleanup after a download touch, someone else's directory.
bool paths_rooted_at(const std::vector<std::string>& paths, const std::string& foldername);

// One element of the "file sizes" entry: a file's size in bytes and its
// modification time in whole seconds since 1970-01-01 UTC, as read without
// following links; a file that cannot be read gives {0, 0}.
struct FileSizeEntry {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    friend bool operator==(const FileSizeEntry&, const FileSizeEntry&) = default;
};

// Reads size and modification time of files below one base directory,
// keeping the last parent directory open so that a run of files in the same
// directory costs one attribute query each.
class FileStatter {
public:
    explicit FileStatter(std::filesystem::path base);
    ~FileStatter();
    FileStatter(const FileStatter&) = delete;
    FileStatter& operator=(const FileStatter&) = delete;

    // Size and time of base/relative (UTF-8), without following a link at
    // the end; none when the query fails (errno-style code in `error`).
    // (Not named "stat": mingw-w64 defines stat as a macro with 64-bit
    // file offsets.)
    std::optional<FileSizeEntry> size_and_time(std::string_view relative, std::error_code& error);

private:
    std::filesystem::path base_;
    std::string open_dir_;
    int dir_fd_ = -1;
};

// The "file sizes" entry for the files of `info` as they are now below
// `save_path`: one element per file of the torrent, in torrent order.
std::vector<FileSizeEntry> build_file_sizes(const libtorrent::torrent_info& info,
                                            const std::filesystem::path& save_path);

// `resume_data` (bencoded fast-resume data) with its "file sizes" entry set
// to `sizes`; throws ResumeDataError when `resume_data` is not a bencoded
// dictionary.
std::string add_file_sizes(std::string_view resume_data, const std::vector<FileSizeEntry>& sizes);

// The "file sizes" entry of bencoded fast-resume data; throws
// ResumeDataError when the data is not a bencoded dictionary or the entry is
// missing or not a list of [size, mtime] integer pairs.
std::vector<FileSizeEntry> read_file_sizes(std::string_view resume_data);

// Whether a file modified at `found` still matches the modification time
// `recorded` (whole seconds): from one second before to five minutes after,
// the window the quick completeness check allows.
inline bool mtime_within_window(std::int64_t found, std::int64_t recorded) {
    return found >= recorded - 1 && found <= recorded + 300;
}

// Why stored fast-resume data no longer describes the files below
// `save_path`, or nullopt when it still does. It does when its "file sizes"
// entry has one element per file of `info` and every file (pad files aside)
// has exactly the recorded size and a modification time within the window.
// A file recorded as absent ({0, 0}: libtorrent had not created it) holds no
// piece the data claims and is not looked at. Data that does not decode, or
// has no such entry, does not match.
std::optional<std::string> resume_data_mismatch(std::string_view resume_data, const libtorrent::torrent_info& info,
                                                const std::filesystem::path& save_path);

// The first file of `info` whose size or modification time below
// `save_path` differs from `expected` (build_file_sizes of an earlier
// moment), or nullopt when none does.
std::optional<std::string> changed_file(const libtorrent::torrent_info& info, const std::filesystem::path& save_path,
                                        const std::vector<FileSizeEntry>& expected);

// Shortens every file of `info` below `save_path` that is larger than the
// torrent says; libtorrent's check never does, and a grown file would pass
// it. Throws std::system_error when a file cannot be shortened.
void truncate_grown_files(const libtorrent::torrent_info& info, const std::filesystem::path& save_path);

// Marks `mod`'s freshly made torrent (mod.torrent_content) complete in its
// metadata file: dirty false, torrent_url and torrent_content stored, resume
// data emptied, force_creator_complete true, written.
void set_torrent_complete(const Mod& mod);

// Makes a BitTorrent v1 torrent of `directory` and writes it to `output`
// (default: the directory's path followed by ".torrent"), replacing any file
// there, and returns that path. Whitelisted names and ".zsync" files are
// left out; paths begin with the directory's own name; trackers, comment and
// web seeds are added in order; every file gets its SHA-1. Throws zv::Error
// "The path {} is not a directory", and passes on libtorrent's and the file
// system's failures.
std::filesystem::path create_torrent(const std::filesystem::path& directory,
                                     const std::vector<std::string>& announces = {},
                                     const std::optional<std::filesystem::path>& output = std::nullopt,
                                     const std::optional<std::string>& comment = std::nullopt,
                                     const std::vector<std::string>& web_seeds = {});

}  // namespace zv::sync
