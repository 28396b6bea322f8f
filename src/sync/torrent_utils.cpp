/*
 * Reads, checks and builds .torrent files and the per-file records kept beside fast-resume data. A
 * fast bencode walk accepts only plain v1 multi-file torrents, and other callers go through
 * libtorrent's torrent_info. Both give TorrentFile lists in torrent order with pad files included.
 * The indexes of those lists line up with the [size, mtime] pairs that add_file_sizes writes into
 * resume data, which resume_data_mismatch and changed_file later compare with the disk through
 * FileStatter. create_torrent walks a directory, lets libtorrent lay out the pieces, hashes the
 * files itself with ParallelHasher and writes the result.
 */
#include "sync/torrent_utils.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>
#include <spdlog/spdlog.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "sync/integrity.h"
#include "sync/mod.h"
#include "utils/platform/file_times.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/fs_utils.h"
#include "utils/long_path.h"
#include "utils/metadata_file.h"
#include "utils/paths.h"
#include "utils/walker.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

// The platform's separator as a char; relative paths built and split in this file use it, so they
// carry '\\' on Windows and '/' elsewhere.
constexpr char sep = static_cast<char>(fs::path::preferred_separator);


// Decodes the bytes and turns well-formed data whose top level is not a dictionary into
// not_a_dictionary, so callers only need to test ec before using the node as a dict.
lt::bdecode_node decode_dictionary(std::string_view bytes, lt::error_code& ec) {
    lt::bdecode_node node = lt::bdecode(lt::span<char const>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())), ec);
    if (!ec && node.type() != lt::bdecode_node::dict_t) {
        ec = lt::errors::make_error_code(lt::errors::not_a_dictionary);
    }
    return node;
}

// --- Hashing for create_torrent ----------------------------------------------
//
// The files are shared out among the threads one at a time. A thread reads
// its file once, in blocks small enough to stay in the core's cache, and feeds
// each block to the file's own hash and to the hashes of the pieces that begin
// inside the file; a piece that runs on past the file's end is finished from
// the heads of the files after it. Every piece begins in exactly one file, so
// each piece is hashed by one thread, and the threads never wait for each
// other.

class ParallelHasher {
public:
    // 1 MiB; each thread allocates one buffer of this size and reuses it for every file it claims.
    static constexpr std::size_t block_size = std::size_t{1} << 20;

    // Takes the files in stream order with the sizes measured when they were collected;
    // piece_length and num_pieces come from libtorrent's layout. Offsets are prefix sums of the
    // sizes: sizes 5, 0, 7 give offsets 0, 5, 5 and a total of 12, so an empty file shares its
    // offset with the next one.
    ParallelHasher(std::vector<fs::path> files, std::vector<std::int64_t> sizes, int piece_length, int num_pieces)
        : files_(std::move(files)), sizes_(std::move(sizes)), piece_length_(piece_length),
          piece_hashes_(static_cast<std::size_t>(num_pieces)), file_hashes_(files_.size()) {
        std::int64_t offset = 0;
        for (std::int64_t size : sizes_) {
            offsets_.push_back(offset);
            offset += size;
        }
        total_ = offset;
    }

    void run() {
        // The caller's thread works too, so at most eight threads run and never more than there
        // are files; with no files, one thread runs and finds nothing to claim.
        unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
        threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(files_.size(), 1)));
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            helpers.emplace_back([this] { work(); });
        }
        work();
        for (auto& t : helpers) {
            t.join();
        }
        // Only the first failure is kept. It is rethrown after every join, so no thread still
        // writes the hash vectors while the caller unwinds.
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    // Complete only after run() returned without throwing.
    const std::vector<lt::sha1_hash>& piece_hashes() const { return piece_hashes_; }
    const std::vector<lt::sha1_hash>& file_hashes() const { return file_hashes_; }

private:
    // Reported for a file whose size at open, or whose readable length, no longer matches the size
    // collected by the walk.
    static fs::filesystem_error changed(const fs::path& path) {
        return fs::filesystem_error("create_torrent: the file changed while it was read", path,
                                    std::make_error_code(std::errc::io_error));
    }

    // An open file of a known size read from its start, block after block.
    class Reader {
    public:
        // Fails with the OS error when the file cannot be opened; the 'e' in the POSIX mode asks
        // glibc for close-on-exec.
        Reader(const fs::path& path, std::int64_t size) : path_(path), left_(size) {
#ifdef _WIN32
            f_ = _wfopen(path.c_str(), L"rb");
#else
            f_ = std::fopen(path.c_str(), "rbe");
#endif
            if (f_ == nullptr) {
                throw fs::filesystem_error("create_torrent", path, std::error_code(errno, std::generic_category()));
            }
            // Unbuffered, since every read moves a whole block straight into the caller's buffer.
            std::setvbuf(f_, nullptr, _IONBF, 0);
#ifdef _WIN32
            LARGE_INTEGER length{};
            bool same = GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f_))), &length) &&
                        length.QuadPart == size;
#else
            struct stat st {};
            bool same = ::fstat(::fileno(f_), &st) == 0 && st.st_size == size;
#endif
            // A file that grew or shrank since the walk is refused before any of it is hashed.
            if (!same) {
                std::fclose(f_);
                throw changed(path);
            }
        }
        ~Reader() { std::fclose(f_); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        std::int64_t left() const { return left_; }

        // Reads the next `want` bytes (no more than are left) into `buffer`.
        void read(char* buffer, std::size_t want) {
            // A short read means the file shrank after it was opened or could not be read; both
            // are reported as a changed file.
            if (std::fread(buffer, 1, want, f_) != want) {
                throw changed(path_);
            }
            left_ -= static_cast<std::int64_t>(want);
        }

    private:
        // Refers to the caller's path; the hasher passes elements of files_, which outlive every
        // Reader.
        const fs::path& path_;
        std::FILE* f_;
        std::int64_t left_;
    };

    // Each thread repeatedly claims the next file index from the shared counter, so files are
    // handed out one at a time until the list is used up. On an exception the first one is stored
    // under the mutex and stop_ is set. Other threads notice it only between files, so a file
    // already being hashed runs to its end.
    void work() {
        std::vector<char> buffer(block_size);
        while (!stop_.load(std::memory_order_relaxed)) {
            std::size_t i = next_.fetch_add(1);
            if (i >= files_.size()) {
                return;
            }
            try {
                hash_file(i, buffer.data());
            } catch (...) {
                std::lock_guard lock(failure_mutex_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
                stop_ = true;
                return;
            }
        }
    }

    // The piece being hashed: its index and stream range; inactive once the
    // file's pieces are done.
    struct PieceState {
        lt::hasher hasher;
        std::size_t index = 0;
        std::int64_t begin = 0;  // stream offset of the piece's first byte
        std::int64_t end = 0;    // one past its last byte
        bool active = false;
    };

    // Index times length gives the start, and the end is clipped to the stream, so the last piece
    // can be short. With a total of 40000 and a length of 16384, piece 2 covers [32768, 40000). A
    // piece that would begin at or past the end leaves the state inactive, which stops feeding
    // after the final piece.
    void start_piece(PieceState& p, std::size_t index) const {
        p.hasher.reset();
        p.index = index;
        p.begin = static_cast<std::int64_t>(index) * piece_length_;
        p.end = std::min<std::int64_t>(p.begin + piece_length_, total_);
        p.active = p.begin < total_;
    }

    // Hashes the part of [at, at + n) that belongs to the current pieces.
    void feed_pieces(PieceState& p, const char* data, std::int64_t at, std::int64_t n) {
        // Bytes before the current piece's start are skipped, because they belong to a piece begun
        // in an earlier file. Bytes are taken up to the piece's end, where its hash is stored and
        // the next piece starts, so one block can close several pieces.
        while (p.active && n > 0) {
            if (at < p.begin) {
                std::int64_t skip = std::min(n, p.begin - at);
                data += skip;
                at += skip;
                n -= skip;
                continue;
            }
            std::int64_t take = std::min(n, p.end - at);
            // take is at most one piece length, which fits in int.
            p.hasher.update(data, static_cast<int>(take));
            data += take;
            at += take;
            n -= take;
            if (at == p.end) {
                piece_hashes_[p.index] = p.hasher.final();
                start_piece(p, p.index + 1);
            }
        }
    }

    void hash_file(std::size_t i, char* buffer) {
        const std::int64_t start = offsets_[i];
        const std::int64_t size = sizes_[i];
        // The first piece that begins inside this file.
        const std::int64_t first = (start + piece_length_ - 1) / piece_length_;
        // Rounding up: with a length of 16384, a file starting at 20000 gives (20000 + 16383) /
        // 16384 = 2, so piece 2 begins at 32768. A file starting at 16384 gives 1, since that
        // piece begins at its first byte.
        PieceState piece;
        start_piece(piece, static_cast<std::size_t>(first));
        const std::int64_t owned_end = start + size;  // pieces beginning before this are ours
        // No piece begins inside this file, as with an empty file or one lying wholly within a
        // single piece. The file's own hash is still computed, but the file feeds no piece.
        if (piece.begin >= owned_end) {
            piece.active = false;
        }

        lt::hasher file_hash;
        Reader reader(files_[i], size);
        std::int64_t at = start;
        while (reader.left() > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(reader.left(), block_size));
            reader.read(buffer, want);
            file_hash.update(buffer, static_cast<int>(want));
            feed_pieces(piece, buffer, at, static_cast<std::int64_t>(want));
            at += static_cast<std::int64_t>(want);
            if (piece.active && piece.begin >= owned_end) {
                piece.active = false;  // the next piece is the next file's
            }
        }
        // The whole-file SHA-1, stored later through set_file_hash.
        file_hashes_[i] = file_hash.final();

        // Finish the last piece from the heads of the following files.
        for (std::size_t j = i + 1; piece.active && piece.begin < owned_end && j < files_.size(); ++j) {
            // A following file is opened only while the piece begun in this file is unfinished,
            // and reads stop at piece.end. Finishing that piece starts one that begins past
            // owned_end, which ends both loops. Empty files in between are opened and give
            // nothing. These heads are read again by the thread that hashes those files.
            Reader next(files_[j], sizes_[j]);
            std::int64_t pos = offsets_[j];
            while (piece.active && piece.begin < owned_end && next.left() > 0) {
                std::size_t want = static_cast<std::size_t>(
                    std::min<std::int64_t>({next.left(), static_cast<std::int64_t>(block_size), piece.end - pos}));
                next.read(buffer, want);
                feed_pieces(piece, buffer, pos, static_cast<std::int64_t>(want));
                pos += static_cast<std::int64_t>(want);
            }
        }
    }

    std::vector<fs::path> files_;
    std::vector<std::int64_t> sizes_;
    // The stream offset of each file's first byte, parallel to files_ and sizes_.
    std::vector<std::int64_t> offsets_;
    std::int64_t total_ = 0;
    // Kept 64-bit so that a piece index times the length is computed without int overflow.
    std::int64_t piece_length_;
    std::vector<lt::sha1_hash> piece_hashes_;
    std::vector<lt::sha1_hash> file_hashes_;
    // The next unclaimed file index; fetch_add hands each index to exactly one thread.
    std::atomic<std::size_t> next_{0};
    // Set on the first failure and read relaxed, since it only cuts the remaining work short.
    std::atomic<bool> stop_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

struct CollectedFile {
    // Passed to libtorrent as the file's path, so it begins with the directory's own name.
    std::string relative;  // from the directory's parent, UTF-8
    fs::path full;
    std::int64_t size;
};

// The files of the tree below `dir` in a stable order (names sorted in each
// directory), whitelisted names and ".zsync" files left out.
std::vector<CollectedFile> collect_files(const fs::path& dir) {
    std::vector<CollectedFile> out;
    // Skips the parent path and its separator. For /data/@mod the parent /data gives 6, so
    // /data/@mod/addons becomes @mod/addons.
    const std::size_t parent_len = dir.parent_path().native().size() + 1;
    walk(dir, [&](WalkStep& step) {
        std::string rel_dir = paths::to_utf8(fs::path(step.dirpath.native().substr(parent_len)));
        std::sort(step.dirnames.begin(), step.dirnames.end());
        std::sort(step.filenames.begin(), step.filenames.end());
        // Whitelist checks take the relative path with a leading separator, for directories as for
        // files.
        std::erase_if(step.dirnames,
                      [&](const fs::path& name) { return is_whitelisted(sep + rel_dir + sep + paths::to_utf8(name)); });
        for (const auto& name : step.filenames) {
            std::string rel = rel_dir + sep + paths::to_utf8(name);
            if (is_whitelisted(sep + rel)) {
                continue;
            }
            fs::path full = step.dirpath / name;
            // The size is taken at walk time; the hasher's Reader later refuses any file whose
            // size has changed since.
            out.push_back({rel, full, static_cast<std::int64_t>(fs::file_size(full))});
        }
        return true;
    }, true, true, [](const fs::filesystem_error& e) { throw e; });
    return out;
}

}  // namespace

// Errors from both decoding and parsing come back as TorrentParseError carrying libtorrent's
// message.
std::shared_ptr<const lt::torrent_info> get_torrent_info_from_bytestring(std::string_view bytes) {
    lt::error_code ec;
    lt::bdecode_node node = lt::bdecode(lt::span<char const>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())), ec);
    if (ec) {
        throw TorrentParseError(ec.message());
    }
    auto info = std::make_shared<lt::torrent_info>(node, ec);
    if (ec) {
        throw TorrentParseError(ec.message());
    }
    return info;
}

namespace {

// A path element that libtorrent keeps as it is on every system: printable
// ASCII without separators or characters Windows refuses, not "." or "..",
// not ending in a dot or a space, short, and not the old way of marking a
// pad file.
bool is_plain_element(std::string_view e) {
    if (e.empty() || e.size() > 200 || e == "." || e == ".." || e.back() == '.' || e.back() == ' ' ||
        e.find("_____padding_file") != std::string_view::npos) {
        return false;
    }
    for (char c : e) {
        // Control characters and bytes above 0x7e are refused, which excludes every byte of a
        // UTF-8 multibyte sequence whether char is signed or not.
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
        switch (c) {
        case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
            return false;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

// Accepts only a v1 multi-file torrent with no v2 keys, no alternate UTF-8 names, no file
// attributes or symlinks, and plain names throughout. Anything else, including a single-file
// torrent without "files", answers nullopt rather than an error.
std::optional<std::vector<TorrentFile>> plain_torrent_files(std::string_view bytes, std::string* info_hash) {
    lt::error_code ec;
    lt::bdecode_node torrent = decode_dictionary(bytes, ec);
    if (ec) {
        return std::nullopt;
    }
    lt::bdecode_node info = torrent.dict_find_dict("info");
    if (!info || info.dict_find("meta version") || info.dict_find("file tree") || info.dict_find("name.utf-8")) {
        return std::nullopt;
    }
    lt::string_view lt_name = info.dict_find_string_value("name");
    std::string_view name(lt_name.data(), lt_name.size());
    lt::bdecode_node files = info.dict_find_list("files");
    std::int64_t piece_length = info.dict_find_int_value("piece length", -1);
    lt::bdecode_node pieces = info.dict_find_string("pieces");
    // The piece length must be a power of two from 16 KiB to 128 MiB; x & (x - 1) is zero only for
    // powers of two.
    if (!is_plain_element(name) || !files || files.list_size() == 0 || !pieces || piece_length < (1 << 14) ||
        piece_length > (1 << 27) || (piece_length & (piece_length - 1)) != 0) {
        return std::nullopt;
    }
    std::vector<TorrentFile> out;
    out.reserve(static_cast<std::size_t>(files.list_size()));
    std::int64_t total = 0;
    for (int i = 0; i < files.list_size(); ++i) {
        lt::bdecode_node file = files.list_at(i);
        if (file.type() != lt::bdecode_node::dict_t || file.dict_find("attr") || file.dict_find("symlink path") ||
            file.dict_find("path.utf-8")) {
            return std::nullopt;
        }
        lt::bdecode_node length = file.dict_find_int("length");
        lt::bdecode_node path = file.dict_find_list("path");
        if (!length || !path || path.list_size() == 0) {
            return std::nullopt;
        }
        std::int64_t size = length.int_value();
        // Each length must lie in 0 to 2^48.
        if (size < 0 || size > (std::int64_t{1} << 48)) {
            return std::nullopt;
        }
        total += size;
        TorrentFile entry;
        entry.size = size;
        entry.path.reserve(64);
        entry.path.append(name);
        for (int k = 0; k < path.list_size(); ++k) {
            lt::bdecode_node element = path.list_at(k);
            if (element.type() != lt::bdecode_node::string_t) {
                return std::nullopt;
            }
            lt::string_view value = element.string_value();
            std::string_view part(value.data(), value.size());
            if (!is_plain_element(part)) {
                return std::nullopt;
            }
            // Paths are built as the torrent's name, a separator, then each element joined by
            // separators.
            entry.path.append(1, sep).append(part);
        }
        out.push_back(std::move(entry));
    }
    // Ceiling division, then a cap of 2^21 pieces and an exact length check on the hash string. A
    // total of 100000 with a length of 32768 gives 4 pieces, so "pieces" must hold 80 bytes. A
    // torrent made only of empty files is refused.
    const std::int64_t num_pieces = (total + piece_length - 1) / piece_length;
    if (total == 0 || num_pieces > (1 << 21) || pieces.string_length() != num_pieces * 20) {
        return std::nullopt;
    }
    if (info_hash != nullptr) {
        // SHA-1 over the raw bencoded info dictionary exactly as it appears in the bytes, stored
        // as 20 raw bytes, not hex.
        const lt::sha1_hash hash = lt::hasher(info.data_section()).final();
        info_hash->assign(hash.data(), static_cast<std::size_t>(hash.size()));
    }
    return out;
}

// Every libtorrent file in index order, with pad files kept and flagged, so positions match file
// indexes and the file sizes lists.
std::vector<TorrentFile> torrent_files(const lt::torrent_info& info) {
    const lt::file_storage& files = info.files();
    std::vector<TorrentFile> out;
    out.reserve(static_cast<std::size_t>(files.num_files()));
    for (lt::file_index_t i : files.file_range()) {
        out.push_back({files.file_path(i), files.file_size(i), files.pad_file_at(i)});
    }
    return out;
}

// Drops pad files, so positions here no longer match libtorrent file indexes.
std::vector<std::string> file_paths(const std::vector<TorrentFile>& files) {
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const auto& f : files) {
        if (!f.pad) {
            out.push_back(f.path);
        }
    }
    return out;
}

std::vector<std::string> torrent_file_paths(const lt::torrent_info& info) { return file_paths(torrent_files(info)); }

// True when the first element of every path equals foldername, ignoring case. A path with no
// separator is compared whole, and an empty list gives true.
bool paths_rooted_at(const std::vector<std::string>& paths, const std::string& foldername) {
    for (const auto& path : paths) {
        if (!platform::caseless_equal(std::string_view(path).substr(0, path.find(sep)), foldername)) {
            return false;
        }
    }
    return true;
}

FileStatter::FileStatter(fs::path base) : base_(std::move(base)) {}

FileStatter::~FileStatter() {
#ifndef _WIN32
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
#endif
}

// Stats one entry named relative to the base without following a link. On failure, error holds the
// cause and nullopt is returned; on success, error is cleared.
std::optional<FileSizeEntry> FileStatter::size_and_time(std::string_view relative, std::error_code& error) {
#ifdef _WIN32
    // The attributes of the entry itself (a link is not followed), with the
    // time converted as the directory snapshot converts it.
    // The extended form reaches files deeper than 260 characters.
    const fs::path full = long_path(base_ / paths::from_utf8(relative));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data)) {
        error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        return std::nullopt;
    }
    error.clear();
    // Directories report size 0 here; the POSIX branch reports the stat size instead.
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::int64_t size =
        directory ? 0 : static_cast<std::int64_t>(platform::join_halves(data.nFileSizeHigh, data.nFileSizeLow));
    const std::int64_t mtime = platform::filetime_to_unix_seconds(
        platform::join_halves(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
    return FileSizeEntry{size, mtime};
#else
    std::size_t cut = relative.rfind(sep);
    std::string_view dir = cut == std::string_view::npos ? std::string_view() : relative.substr(0, cut);
    std::string name(cut == std::string_view::npos ? relative : relative.substr(cut + 1));
    // One directory descriptor is cached and reopened only when the directory part changes, so
    // consecutive calls in the same directory reuse it. open_dir_ is set before the open, but
    // after a failed open dir_fd_ is negative, so the next call retries.
    if (dir_fd_ < 0 || dir != open_dir_) {
        if (dir_fd_ >= 0) {
            ::close(dir_fd_);
        }
        open_dir_ = std::string(dir);
        fs::path dir_path = dir.empty() ? base_ : base_ / paths::from_utf8(dir);
        // O_PATH makes the descriptor only an anchor for fstatat, without opening the directory
        // for reading.
        dir_fd_ = ::open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) {
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
    }
    struct stat st {};
    if (::fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    // Only whole seconds of the modification time are kept.
    return FileSizeEntry{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
#endif
}

// One entry per torrent file in torrent order. Pad files and files that cannot be statted get a
// default FileSizeEntry, so indexes stay aligned with torrent_files.
std::vector<FileSizeEntry> build_file_sizes(const lt::torrent_info& info, const fs::path& save_path) {
    FileStatter statter(save_path);
    std::vector<FileSizeEntry> out;
    for (const auto& file : torrent_files(info)) {
        std::error_code ec;
        auto entry = file.pad ? std::nullopt : statter.size_and_time(file.path, ec);
        out.push_back(entry.value_or(FileSizeEntry{}));
    }
    return out;
}

// Decodes the resume data into an entry, sets "file sizes" to one [size, mtime] integer pair per
// element of sizes and bencodes it again; other keys pass through. Throws ResumeDataError when the
// data is not a dictionary.
std::string add_file_sizes(std::string_view resume_data, const std::vector<FileSizeEntry>& sizes) {
    lt::error_code ec;
    lt::bdecode_node node = decode_dictionary(resume_data, ec);
    if (ec) {
        throw ResumeDataError(fmt::format("The resume data is not valid: {}", ec.message()));
    }
    lt::entry resume;
    resume = node;
    // Assigning replaces whatever the data held under that key, of any type.
    lt::entry& slot = resume["file sizes"];
    slot = lt::entry::list_type();
    lt::entry::list_type& list = slot.list();
    for (const auto& s : sizes) {
        lt::entry::list_type pair;
        pair.emplace_back(s.size);
        pair.emplace_back(s.mtime);
        list.emplace_back(std::move(pair));
    }
    std::string out;
    lt::bencode(std::back_inserter(out), resume);
    return out;
}

// The strict reverse of add_file_sizes: a missing list, or any element that is not a list of two
// integers, throws ResumeDataError, and a bad element's message carries its index.
std::vector<FileSizeEntry> read_file_sizes(std::string_view resume_data) {
    lt::error_code ec;
    lt::bdecode_node node = decode_dictionary(resume_data, ec);
    if (ec) {
        throw ResumeDataError(fmt::format("The resume data is not valid: {}", ec.message()));
    }
    lt::bdecode_node list = node.dict_find_list("file sizes");
    if (!list) {
        throw ResumeDataError("The resume data has no \"file sizes\" entry");
    }
    std::vector<FileSizeEntry> out;
    out.reserve(static_cast<std::size_t>(list.list_size()));
    for (int i = 0; i < list.list_size(); ++i) {
        lt::bdecode_node pair = list.list_at(i);
        if (pair.type() != lt::bdecode_node::list_t || pair.list_size() != 2 ||
            pair.list_at(0).type() != lt::bdecode_node::int_t || pair.list_at(1).type() != lt::bdecode_node::int_t) {
            throw ResumeDataError(fmt::format("The resume data's \"file sizes\" entry {} is not a [size, mtime] pair", i));
        }
        out.push_back({pair.list_int_value_at(0), pair.list_int_value_at(1)});
    }
    return out;
}

// Answers why the resume data cannot be used with the files on disk, or nullopt when every
// recorded file still matches. Unreadable records, a different file count, a file that cannot be
// statted, a different size, or a modification time that mtime_within_window rejects each give a
// reason, and the first such file ends the check.
std::optional<std::string> resume_data_mismatch(std::string_view resume_data, const lt::torrent_info& info,
                                                const fs::path& save_path) {
    std::vector<FileSizeEntry> recorded;
    try {
        recorded = read_file_sizes(resume_data);
    } catch (const ResumeDataError& e) {
        return std::string(e.what());
    }
    const std::vector<TorrentFile> files = torrent_files(info);
    if (recorded.size() != files.size()) {
        return fmt::format("it records {} files, the torrent has {}", recorded.size(), files.size());
    }
    FileStatter statter(save_path);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].pad) {
            continue;
        }
        const FileSizeEntry& want = recorded[i];
        // A file libtorrent had not created when it saved holds none of the
        // pieces the data claims, whatever it holds now.
        if (want == FileSizeEntry{}) {
            continue;
        }
        std::error_code ec;
        const std::optional<FileSizeEntry> found = statter.size_and_time(files[i].path, ec);
        if (!found) {
            return fmt::format("{} cannot be read: {}", files[i].path, ec.message());
        }
        if (found->size != want.size) {
            return fmt::format("{} has {} bytes, {} were recorded", files[i].path, found->size, want.size);
        }
        if (!mtime_within_window(found->mtime, want.mtime)) {
            return fmt::format("{} was modified at {}, {} was recorded", files[i].path, found->mtime, want.mtime);
        }
    }
    return std::nullopt;
}

// Stricter than resume_data_mismatch: it rebuilds the entries and needs exact equality, pad and
// default entries included. It answers the path of the first torrent file that differs or has no
// expected entry, and ignores expected entries past the torrent's file count.
std::optional<std::string> changed_file(const lt::torrent_info& info, const fs::path& save_path,
                                        const std::vector<FileSizeEntry>& expected) {
    const std::vector<FileSizeEntry> now = build_file_sizes(info, save_path);
    const std::vector<TorrentFile> files = torrent_files(info);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i >= expected.size() || now[i] != expected[i]) {
            return files[i].path;
        }
    }
    return std::nullopt;
}

// Cuts every non-pad file that is longer than the torrent says back to its torrent size. Shorter,
// missing or unreadable files are left alone, and a failed resize throws filesystem_error.
void truncate_grown_files(const lt::torrent_info& info, const fs::path& save_path) {
    FileStatter statter(save_path);
    for (const auto& file : torrent_files(info)) {
        std::error_code ec;
        const std::optional<FileSizeEntry> found = file.pad ? std::nullopt : statter.size_and_time(file.path, ec);
        if (found && found->size > file.size) {
            const fs::path full = save_path / paths::from_utf8(file.path);
            spdlog::info("Sync: Shortening {} from {} to {} bytes", file.path, found->size, file.size);
            fs::resize_file(full, static_cast<std::uintmax_t>(file.size));
        }
    }
}

// Records the mod's torrent URL and content (empty when absent) in its metadata file and clears
// the stored resume data and the dirty flag. It sets force_creator_complete, then writes the file.
void set_torrent_complete(const Mod& mod) {
    MetadataFile meta(mod.foldername);
    meta.read_data(true);
    meta.set_dirty(false);
    meta.set_torrent_url(mod.torrent_url.value_or(""));
    meta.set_torrent_content(mod.torrent_content.value_or(""));
    meta.set_torrent_resume_data("");
    meta.set_force_creator_complete(true);
    meta.write_data();
}

// Collects the files and builds a v1-only torrent whose piece size libtorrent chooses (the 0
// argument). It hashes pieces and files in parallel, writes the bencoded torrent and answers the
// output path.
fs::path create_torrent(const fs::path& directory, const std::vector<std::string>& announces,
                        const std::optional<fs::path>& output, const std::optional<std::string>& comment,
                        const std::vector<std::string>& web_seeds) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        throw Error(fmt::format("The path {} is not a directory", paths::to_utf8(directory)));
    }
    // A trailing separator leaves an empty filename after normalizing, as in /data/@mod/; taking
    // the parent gives /data/@mod, whose name then roots the torrent.
    fs::path dir = fs::absolute(directory).lexically_normal();
    if (!dir.has_filename()) {
        dir = dir.parent_path();
    }
    // By default the torrent sits beside the directory: /data/@mod gives /data/@mod.torrent.
    fs::path out_path = output ? *output : fs::path(dir.native() + fs::path(".torrent").native());

    std::vector<CollectedFile> collected = collect_files(dir);
    lt::file_storage storage;
    for (const auto& f : collected) {
        storage.add_file(f.relative, f.size);
    }
    lt::create_torrent torrent(storage, 0, lt::create_torrent::v1_only);
    for (const auto& url : announces) {
        torrent.add_tracker(url);
    }
    if (comment) {
        torrent.set_comment(comment->c_str());
    }
    for (const auto& url : web_seeds) {
        torrent.add_url_seed(url);
    }

    std::vector<fs::path> paths;
    std::vector<std::int64_t> sizes;
    for (auto& f : collected) {
        // The full paths are moved out of collected; storage already holds the relative paths and
        // sizes.
        paths.push_back(std::move(f.full));
        sizes.push_back(f.size);
    }
    // Hashing uses the walk's sizes and libtorrent's piece layout over the same file order, so
    // each piece index matches the storage added above.
    ParallelHasher hashing(std::move(paths), std::move(sizes), torrent.piece_length(), torrent.num_pieces());
    hashing.run();
    for (int i = 0; i < torrent.num_pieces(); ++i) {
        torrent.set_hash(lt::piece_index_t(i), hashing.piece_hashes()[static_cast<std::size_t>(i)]);
    }
    for (std::size_t i = 0; i < hashing.file_hashes().size(); ++i) {
        torrent.set_file_hash(lt::file_index_t(static_cast<int>(i)), hashing.file_hashes()[i]);
    }

    std::vector<char> bytes = torrent.generate_buf();
    fs_utils::write_file_atomically(out_path, std::string_view(bytes.data(), bytes.size()));
    spdlog::info("create_torrent: Wrote {}", paths::to_utf8(out_path));
    return out_path;
}

}  // namespace zv::sync
