// The snapshot on Windows: each directory is listed once with
// FindFirstFileExW, whose find data already holds every file's size and last
// write time, so no file is opened. NTFS updates those in the directory entry
// when a file is closed, so a file another program holds open for writing may
// show its size and time of before. Any reparse point below the top (symbolic
// link, junction, mount point, cloud placeholder) makes the tree not plain.
#include "utils/long_path.h"
#include "utils/tree_snapshot.h"

#include <windows.h>

#include <string>
#include <vector>

#include "utils/platform/file_times.h"
#include "utils/platform/unicode_helpers.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr int max_depth = 256;  // deeper than any mod; paths run out long before

std::int64_t unix_seconds(const FILETIME& time) {
    return platform::filetime_to_unix_seconds(platform::join_halves(time.dwHighDateTime, time.dwLowDateTime));
}

std::int64_t file_size(const WIN32_FIND_DATAW& data) {
    return static_cast<std::int64_t>(platform::join_halves(data.nFileSizeHigh, data.nFileSizeLow));
}

bool is_dot_or_dot_dot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::FindClose(handle_);
        }
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

class SnapshotBuilder {
public:
    SnapshotBuilder(TreeSnapshot& snapshot, const TreeSnapshot::Ignored& ignored, const std::atomic<bool>& cancel)
        : snapshot_(snapshot), ignored_(ignored), cancel_(cancel) {}

    // Lists the directory at `path` (wide, as the system takes it), whose
    // path relative to the top's parent is `relative`, and everything below
    // it; false when the tree is not plain.
    bool visit(std::wstring& path, std::string& relative, int depth) {
        if (depth >= max_depth) {
            return false;
        }
        std::vector<std::pair<std::wstring, std::string>> subdirs;  // wide and UTF-8 names
        if (!list(path, relative, subdirs)) {
            return false;
        }
        const std::size_t wide_length = path.size();
        const std::size_t length = relative.size();
        for (const auto& [wide, name] : subdirs) {
            path.append(1, L'\\').append(wide);
            relative.append(1, '\\').append(name);
            const bool plain = visit(path, relative, depth + 1);
            path.resize(wide_length);
            relative.resize(length);
            if (!plain) {
                return false;
            }
        }
        return true;
    }

private:
    bool list(const std::wstring& path, const std::string& relative,
              std::vector<std::pair<std::wstring, std::string>>& subdirs) {
        if (cancel_.load(std::memory_order_relaxed)) {
            return false;
        }
        WIN32_FIND_DATAW data;
        // Every directory but a drive's root lists "." and "..": a listing
        // that finds nothing at all failed.
        FindHandle find(::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (find.get() == INVALID_HANDLE_VALUE) {
            return false;
        }
        auto& directory = snapshot_.directories_[relative];
        do {
            if (cancel_.load(std::memory_order_relaxed)) {
                return false;
            }
            if (is_dot_or_dot_dot(data.cFileName)) {
                continue;
            }
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return false;
            }
            std::string name = platform::from_wide(data.cFileName);
            if (ignored_(name)) {
                continue;
            }
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                subdirs.emplace_back(data.cFileName, std::move(name));
                continue;
            }
            directory.files.emplace_back(std::move(name), TreeSnapshot::Entry{file_size(data), unix_seconds(data.ftLastWriteTime)});
        } while (::FindNextFileW(find.get(), &data));
        if (::GetLastError() != ERROR_NO_MORE_FILES) {
            return false;
        }
        std::vector<std::string_view> names;
        for (const auto& sub : subdirs) {
            names.push_back(sub.second);
        }
        return snapshot_.seal(directory, names);
    }

    TreeSnapshot& snapshot_;
    const TreeSnapshot::Ignored& ignored_;
    const std::atomic<bool>& cancel_;
};

std::optional<TreeSnapshot> TreeSnapshot::take(const fs::path& top, const Ignored& ignored,
                                               const std::atomic<bool>& cancel) {
    if (!has_own_name(top)) {
        return std::nullopt;
    }
    TreeSnapshot snapshot;
    try {
        // The top itself may be a link or junction: listing through it
        // follows it, as a path through it would.
        // The extended form reaches entries deeper than 260 characters.
        std::wstring path = long_path(top).native();
        std::string relative = platform::from_wide(top.filename().native());
        SnapshotBuilder builder(snapshot, ignored, cancel);
        if (!builder.visit(path, relative, 0)) {
            return std::nullopt;
        }
    } catch (const platform::UnicodeError&) {
        return std::nullopt;  // a name that is not valid UTF-16 has no UTF-8 key
    }
    return snapshot;
}

}  // namespace zv
