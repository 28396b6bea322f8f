// A top-down directory walk that descends into junctions and directory links
// but visits every physical directory once, so that link loops end.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace zv {

// One directory reached by the walk: its path (the top joined with the names
// that led here, links not resolved) and its entries in listing order. An
// entry that is a directory, or a link to one, is in `dirnames`; everything
// else (files, broken links, devices) is in `filenames`.
struct WalkStep {
    std::filesystem::path dirpath;
    std::vector<std::filesystem::path> dirnames;
    std::vector<std::filesystem::path> filenames;
};

// Receives the failures to open or list a directory; such a directory is not
// yielded. May throw to end the walk. Without it, failures are skipped.
using WalkOnError = std::function<void(const std::filesystem::filesystem_error&)>;

// Walk of the tree below `top`, used as
//     Walker w(top);
//     while (WalkStep* step = w.next()) { ... }
// The caller may remove names from `step->dirnames` before the next call to
// keep the walk out of them. Each directory's identity is taken before it is
// yielded; a directory whose identity was seen before is neither yielded nor
// entered, and one whose identity cannot be taken is yielded unrecorded.
class Walker {
public:
    // `topdown` false throws zv::Error with "You can't use
    // topdown=False in this walker!". `followlinks` is accepted for callers
    // that pass it; links to directories are always followed.
    explicit Walker(std::filesystem::path top, bool topdown = true, bool followlinks = false,
                    WalkOnError onerror = {});
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // The next directory, or nullptr when the walk is over. The returned step
    // stays valid until the next call.
    WalkStep* next();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Convenience: calls `visit` for every directory of the walk; `visit` may edit
// the step's dirnames and returns false to end the walk early.
void walk(const std::filesystem::path& top, const std::function<bool(WalkStep&)>& visit,
          bool topdown = true, bool followlinks = false, WalkOnError onerror = {});

}  // namespace zv
