// Walker on Windows: listing through std::filesystem, identity through the
// volume serial number and file index of the directory.
#include <set>
#include <utility>

#include "utils/platform/file_identity.h"
#include "utils/walker_impl.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

class WinWalker final : public Walker::Impl {
public:
    WinWalker(fs::path top, WalkOnError onerror) : onerror_(std::move(onerror)) { stack_.push_back(top); }

    WalkStep* next() override {
        if (has_current_) {
            for (auto it = step_.dirnames.rbegin(); it != step_.dirnames.rend(); ++it) {
                stack_.push_back(step_.dirpath / *it);
            }
            has_current_ = false;
        }
        while (!stack_.empty()) {
            fs::path path = std::move(stack_.back());
            stack_.pop_back();
            if (list(path)) {
                has_current_ = true;
                return &step_;
            }
        }
        return nullptr;
    }

private:
    bool list(const fs::path& path) {
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec) {
            if (onerror_) {
                onerror_(fs::filesystem_error("walk", path, ec));
            }
            return false;
        }
        if (auto id = platform::file_identity(path)) {
            if (!seen_.insert(*id).second) {
                return false;
            }
        }
        step_.dirpath = path;
        step_.dirnames.clear();
        step_.filenames.clear();
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code kind_ec;
            bool is_dir = it->is_directory(kind_ec);
            (is_dir ? step_.dirnames : step_.filenames).push_back(it->path().filename());
        }
        if (ec) {
            if (onerror_) {
                onerror_(fs::filesystem_error("walk", path, ec));
            }
            return false;
        }
        return true;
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
