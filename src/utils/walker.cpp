/*
 * Validates the walk order, then defers everything to the platform Impl: next forwards to it, and
 * walk loops over next, handing each step to the visitor until the Impl runs dry or the visitor
 * returns false.
 */
#include "utils/walker.h"


#include "utils/errors.h"
#include "utils/walker_impl.h"

namespace zv {

Walker::Walker(std::filesystem::path top, bool topdown, bool /*followlinks*/, WalkOnError onerror) {
    if (!topdown) {
        throw Error("You can't use topdown=False in this walker!");
    }
    impl_ = make_walker_impl(std::move(top), std::move(onerror));
}

Walker::~Walker() = default;

WalkStep* Walker::next() { return impl_->next(); }

void walk(const std::filesystem::path& top, const std::function<bool(WalkStep&)>& visit, bool topdown,
          bool followlinks, WalkOnError onerror) {
    Walker walker(top, topdown, followlinks, std::move(onerror));
    while (WalkStep* step = walker.next()) {
        if (!visit(*step)) {
            return;
        }
    }
}

}  // namespace zv
