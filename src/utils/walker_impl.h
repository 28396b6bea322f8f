// The operating-system side of Walker: listing and directory identity.
#pragma once

#include <memory>

#include "utils/walker.h"

namespace zv {

class Walker::Impl {
public:
    virtual ~Impl() = default;
    virtual WalkStep* next() = 0;
};

std::unique_ptr<Walker::Impl> make_walker_impl(std::filesystem::path top, WalkOnError onerror);

}  // namespace zv
