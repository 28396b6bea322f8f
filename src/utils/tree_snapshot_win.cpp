// No snapshot on Windows yet: the checks that use one walk the tree live.
#include "utils/tree_snapshot.h"

namespace zv {

std::optional<TreeSnapshot> TreeSnapshot::take(const std::filesystem::path& /*top*/, const Ignored& /*ignored*/,
                                               const std::atomic<bool>& /*cancel*/) {
    return std::nullopt;
}

}  // namespace zv
