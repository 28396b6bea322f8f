/*
 * Holds the system-independent parts of the snapshot: checking the top's name, sealing each listed
 * directory, and looking files up. The builders call seal once per directory after listing it.
 * seal sorts that directory's files, numbers them consecutively across the whole snapshot, and
 * reports case clashes. find then relies on that sorted order.
 */
#include "utils/tree_snapshot.h"

#include <algorithm>

#include "utils/platform/unicode_helpers.h"

namespace zv {

namespace {

constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);

// Whether two of `names` are equal without regard to letter case.
bool case_clash(const std::vector<std::string_view>& names) {
    const bool folding_changes = std::any_of(names.begin(), names.end(), [](std::string_view n) {
        return std::any_of(n.begin(), n.end(), [](char c) {
            // Capitals A-Z, or any byte of a multibyte UTF-8 sequence, are what folding may
            // change.
            return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
        });
    });
    if (!folding_changes) {
        return false;  // distinct names that folding leaves alone stay distinct
    }
    std::vector<std::string> folded;
    folded.reserve(names.size());
    for (std::string_view n : names) {
        folded.push_back(platform::casefold(n));
    }
    // After sorting, any two names that fold alike sit next to each other.
    std::sort(folded.begin(), folded.end());
    return std::adjacent_find(folded.begin(), folded.end()) != folded.end();
}

}  // namespace

bool TreeSnapshot::has_own_name(const std::filesystem::path& top) {
    const std::filesystem::path name = top.filename();
    // filename() of "a/b/" is empty, so a trailing separator fails this check, as "." and ".." do.
    return !name.empty() && name != "." && name != "..";
}

bool TreeSnapshot::seal(Directory& directory, const std::vector<std::string_view>& subdirectories) {
    auto& files = directory.files;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string_view> names = subdirectories;
    for (auto& file : files) {
        // The counter runs across every directory sealed, so each file's index is unique in the
        // snapshot.
        file.second.index = file_count_++;
        // The views point into files, which is not changed again after the sort, so they stay
        // valid through case_clash.
        names.push_back(file.first);
    }
    return !case_clash(names);
}

const TreeSnapshot::Entry* TreeSnapshot::find(std::string_view path) const {
    std::size_t cut = path.rfind(sep);
    // A path with no separator names the top itself, which is a directory and not a file.
    if (cut == std::string_view::npos) {
        return nullptr;
    }
    std::string_view dir = path.substr(0, cut);
    std::string_view name = path.substr(cut + 1);
    if (last_directory_ == nullptr || dir != last_path_) {
        // The transparent Hash and equal_to<> let the string_view be looked up without building a
        // string.
        auto it = directories_.find(dir);
        if (it == directories_.end()) {
            return nullptr;
        }
        // Pointers to unordered_map elements stay valid across lookups, so the cache holds while
        // the map is unchanged.
        last_directory_ = &it->second;
        last_path_.assign(dir);
    }
    const auto& files = last_directory_->files;
    auto at = std::lower_bound(files.begin(), files.end(), name,
                               [](const auto& file, std::string_view n) { return file.first < n; });
    return at != files.end() && at->first == name ? &at->second : nullptr;
}

}  // namespace zv
