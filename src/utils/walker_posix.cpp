// Walker on POSIX: every directory is opened relative to its parent's
// descriptor, its identity is the device and inode of that descriptor, and an
// entry's kind comes from the listing (d_type) with a stat only for links and
// unknown kinds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "utils/platform/dir_listing_posix.h"
#include "utils/walker_impl.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// An open, listed directory; children are opened relative to it while any of
// them is still waiting on the stack.
struct OpenDir {
    explicit OpenDir(DIR* d) : dir(d) {}
    ~OpenDir() { ::closedir(dir); }
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;
    int fd() const { return ::dirfd(dir); }
    DIR* dir;
};

struct Pending {
    std::shared_ptr<OpenDir> parent;  // null for the top
    fs::path name;                    // relative to parent (or the top path)
    fs::path path;                    // what the caller sees
};

class PosixWalker final : public Walker::Impl {
public:
    PosixWalker(fs::path top, WalkOnError onerror) : onerror_(std::move(onerror)) {
        stack_.push_back(Pending{nullptr, top, top});
    }

    WalkStep* next() override {
        schedule_children();
        while (!stack_.empty()) {
            Pending item = std::move(stack_.back());
            stack_.pop_back();
            if (open_and_list(item)) {
                return &step_;
            }
        }
        return nullptr;
    }

private:
    // The subdirectories the caller left in the last step, visited in order.
    void schedule_children() {
        if (!current_) {
            return;
        }
        for (auto it = step_.dirnames.rbegin(); it != step_.dirnames.rend(); ++it) {
            stack_.push_back(Pending{current_, *it, step_.dirpath / *it});
        }
        current_.reset();
    }

    void report(const fs::path& path, int err) {
        if (onerror_) {
            onerror_(fs::filesystem_error("walk", path, std::error_code(err, std::generic_category())));
        }
    }

    bool open_and_list(const Pending& item) {
        int dirfd = item.parent ? item.parent->fd() : AT_FDCWD;
        int fd = ::openat(dirfd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            report(item.path, errno);
            return false;
        }
        struct stat st {};
        bool identified = ::fstat(fd, &st) == 0;
        if (identified && !seen_.emplace(st.st_dev, st.st_ino).second) {
            ::close(fd);
            return false;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            int err = errno;
            ::close(fd);
            report(item.path, err);
            return false;
        }
        auto open = std::make_shared<OpenDir>(dir);
        step_.dirpath = item.path;
        step_.dirnames.clear();
        step_.filenames.clear();
        while (dirent* entry = platform::next_entry(dir)) {
            const char* name = entry->d_name;
            bool is_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat target {};
                is_dir = ::fstatat(open->fd(), name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            }
            (is_dir ? step_.dirnames : step_.filenames).emplace_back(name);
        }
        if (errno != 0) {
            report(item.path, errno);
            return false;
        }
        current_ = std::move(open);
        return true;
    }

    WalkOnError onerror_;
    std::vector<Pending> stack_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::shared_ptr<OpenDir> current_;
    WalkStep step_;
};

}  // namespace

std::unique_ptr<Walker::Impl> make_walker_impl(fs::path top, WalkOnError onerror) {
    return std::make_unique<PosixWalker>(std::move(top), std::move(onerror));
}

}  // namespace zv
