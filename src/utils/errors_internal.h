// What errors.cpp shares with its platform sides (errors_posix.cpp,
// errors_win.cpp): the ring of recorded throws and the operating system's
// stack capture and symbol lookup.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "utils/errors.h"

namespace zv::errors_detail {

constexpr int kMaxDepth = 128;

// Records of the last throws on this thread, for exceptions that carry no
// stack of their own. A fixed ring: recording never allocates.
struct ThrowRecord {
    const void* object = nullptr;
    const std::type_info* type = nullptr;
    int depth = 0;
    std::array<void*, kMaxDepth> addresses{};
};
constexpr std::size_t kRingSize = 8;
struct ThrowRing {
    std::array<ThrowRecord, kRingSize> records;
    std::size_t next = 0;
};
ThrowRing& thread_ring();

std::vector<std::uintptr_t> to_addresses(void* const* raw, int count, int skip);

// The index of `address` among the first `n` recorded frames, or `fallback`.
// Counting frames is not enough: sanitizers put their own frames on top.
int index_of(void* const* raw, int n, const void* address, int fallback);

std::string demangle(const char* name);

// Platform side: the return addresses of the calling thread, innermost first
// (the first one lies in the caller of capture_stack).
int capture_stack(void** out, int max);

// Platform side: the frames at one return address, innermost first (several
// where calls were inlined); an empty list when nothing is known.
std::vector<StackFrame> resolve_address(std::uintptr_t address);

}  // namespace zv::errors_detail
