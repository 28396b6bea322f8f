#include "utils/tree_snapshot.h"

#include <algorithm>

namespace zv {

namespace {
constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);
}

const TreeSnapshot::Entry* TreeSnapshot::find(std::string_view path) const {
    std::size_t cut = path.rfind(sep);
    if (cut == std::string_view::npos) {
        return nullptr;
    }
    std::string_view dir = path.substr(0, cut);
    std::string_view name = path.substr(cut + 1);
    if (last_directory_ == nullptr || dir != last_path_) {
        auto it = directories_.find(dir);
        if (it == directories_.end()) {
            return nullptr;
        }
        last_directory_ = &it->second;
        last_path_.assign(dir);
    }
    const auto& files = last_directory_->files;
    auto at = std::lower_bound(files.begin(), files.end(), name,
                               [](const auto& file, std::string_view n) { return file.first < n; });
    return at != files.end() && at->first == name ? &at->second : nullptr;
}

}  // namespace zv
