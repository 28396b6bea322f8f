// Walker on Windows: listing through FindFirstFileExW, identity through the
// volume serial number and file index of the directory.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "utils/long_path.h"
#include "utils/platform/file_identity.h"
#include "utils/walker_impl.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Keeps a stack of paths still to list; the step handed out last is turned into children only on
// the following next call, so edits the caller makes to dirnames in between take effect.
class WinWalker final : public Walker::Impl {
public:
    WinWalker(fs::path top, WalkOnError onerror) : onerror_(std::move(onerror)) { stack_.push_back(top); }

    WalkStep* next() override {
        if (has_current_) {
            // Pushed in reverse so the first name is popped first, keeping listing order; e.g.
            // dirnames a, b push b then a.
            for (auto it = step_.dirnames.rbegin(); it != step_.dirnames.rend(); ++it) {
                stack_.push_back(step_.dirpath / *it);
            }
            has_current_ = false;
        }
        while (!stack_.empty()) {
            fs::path path = std::move(stack_.back());
            stack_.pop_back();
            // A directory that fails to list or was seen before is skipped, and the loop tries the
            // next pending path.
            if (list(path)) {
                has_current_ = true;
                return &step_;
            }
        }
        return nullptr;
    }

private:
    // Lists through the system's functions on the extended path: mingw's
    // std::filesystem cannot list a directory deeper than 260 characters.
    bool list(const fs::path& path) {
        const fs::path extended = long_path(path);
        WIN32_FIND_DATAW data{};
        // The pattern is the directory plus \* so every entry comes back, including . and .. which
        // the loop drops; the search opens before the identity check, so an unlistable directory
        // is reported rather than recorded.
        HANDLE find = FindFirstFileExW((extended.native() + L"\\*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            report(path);
            return false;
        }
        // When the identity cannot be read, the directory is listed anyway without being recorded.
        if (auto id = platform::file_identity(extended)) {
            if (!seen_.insert(*id).second) {
                FindClose(find);
                return false;
            }
        }
        step_.dirpath = path;
        step_.dirnames.clear();
        step_.filenames.clear();
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            // A junction is a directory too: the walk follows it.
            const bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            (is_dir ? step_.dirnames : step_.filenames).push_back(fs::path(name));
        } while (FindNextFileW(find, &data));
        // FindNextFileW returning false with any code other than ERROR_NO_MORE_FILES means the
        // listing broke off; the code is read before FindClose and set again so that report picks
        // it up.
        const DWORD end = GetLastError();
        FindClose(find);
        if (end != ERROR_NO_MORE_FILES) {
            SetLastError(end);
            report(path);
            return false;
        }
        return true;
    }

    void report(const fs::path& path) {
        const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
        if (onerror_) {
            onerror_(fs::filesystem_error("walk", path, ec));
        }
    }

    WalkOnError onerror_;
    std::vector<fs::path> stack_;
    std::set<platform::FileIdentity> seen_;
    bool has_current_ = false;
    WalkStep step_;
};

}  // namespace

std::unique_ptr<Walker::Impl> make_walker_impl(fs::path top, WalkOnError onerror) {
    return std::make_unique<WinWalker>(std::move(top), std::move(onerror));
}

}  // namespace zv
