/*
 * Captures call stacks, turns them into frames and names the kind of an exception. An Error stores
 * the stack taken when it is constructed; for any other exception, thrown_stack searches the
 * calling thread's ring of throw records, newest first, by object address or else by type.
 * StackTrace::frames resolves the stored addresses, cuts off the runtime start-up below main or a
 * thread's start, and returns the frames outermost first. Kind names are demangled type names with
 * the outer qualification removed.
 */
#include "utils/errors.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "utils/errors_internal.h"

namespace zv {

namespace errors_detail {

ThrowRing& thread_ring() {
    // thread_local, so each thread has its own ring and recorded_for only ever sees throws made on
    // the calling thread.
    thread_local ThrowRing ring;
    return ring;
}

std::vector<std::uintptr_t> to_addresses(void* const* raw, int count, int skip) {
    std::vector<std::uintptr_t> out;
    // Starts at `skip`: count 5 and skip 2 give raw[2..4]; a skip of count or more gives an empty
    // vector.
    for (int i = skip; i < count; ++i) {
        out.push_back(reinterpret_cast<std::uintptr_t>(raw[i]));
    }
    return out;
}

int index_of(void* const* raw, int n, const void* address, int fallback) {
    for (int i = 0; i < n; ++i) {
        if (raw[i] == address) {
            return i;
        }
    }
    return fallback;
}

std::string demangle(const char* name) {
    if (name == nullptr) {
        return {};
    }
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free as deleter; on a nonzero status the
    // mangled name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace errors_detail

namespace {

using namespace errors_detail;

// Drops the namespace and template arguments' qualification: "zv::sync::X" -> "X".
std::string unqualified(const std::string& name) {
    // Only "::" at depth zero moves the start, so "zv::A<b::C>" gives "A<b::C>"; separators inside
    // template arguments or parameter lists are kept.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return name.substr(start);
}

bool is_one_of(const std::string& function, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (function == name) {
            return true;
        }
    }
    return false;
}

// The outermost frame a report shows: main, or a thread's own function.
bool is_program_entry(const std::string& function) {
    return is_one_of(function, {"main", "wmain", "WinMain", "wWinMain"});
}

// Frames that begin what a report never shows: the C runtime's start-up
// below main (glibc's, mingw-w64's) and the system's start of a thread.
// Beyond them the stack may hold anything (Windows' capture goes on past a
// thread's start).
bool is_outside_program(const std::string& function) {
    return is_one_of(function, {"__libc_start_call_main", "__libc_start_main", "__libc_start_main_impl",
                                "_start", "__tmainCRTStartup", "mainCRTStartup", "WinMainCRTStartup",
                                "wmainCRTStartup", "BaseThreadInitThunk", "RtlUserThreadStart",
                                "start_thread", "clone3"});
}

}  // namespace

[[gnu::noinline]] StackTrace StackTrace::current(int skip) {
    std::array<void*, kMaxDepth> raw{};
    int n = capture_stack(raw.data(), kMaxDepth);
    // The caller's return address marks where capture's own frames end, whatever was inlined; if
    // it is not found, index 1 is assumed. `skip` then drops further frames, as Error's
    // constructors drop themselves with 1.
    int caller = index_of(raw.data(), n, __builtin_return_address(0), 1);
    return from_addresses(to_addresses(raw.data(), n, caller + skip));
}

StackTrace StackTrace::from_addresses(std::vector<std::uintptr_t> addresses) {
    StackTrace s;
    s.addresses_ = std::move(addresses);
    return s;
}

std::vector<StackFrame> StackTrace::frames() const {
    static std::mutex resolve_mutex;  // neither libbacktrace's state nor DbgHelp is re-entrant
    std::lock_guard lock(resolve_mutex);
    std::vector<StackFrame> innermost_first;
    bool outermost_seen = false;
    // One address can resolve to several frames (inlined calls). A start-up frame ends the walk
    // and is left out; an entry frame ends it and is kept. An unresolved address still yields a
    // frame with empty names.
    for (std::size_t i = 0; i < addresses_.size() && !outermost_seen; ++i) {
        std::vector<StackFrame> at = resolve_address(addresses_[i]);
        if (at.empty()) {
            at.push_back(StackFrame{addresses_[i], "", 0, ""});
        }
        for (auto& f : at) {
            if (is_outside_program(f.function)) {
                outermost_seen = true;
                break;
            }
            outermost_seen = is_program_entry(f.function);
            innermost_first.push_back(std::move(f));
            if (outermost_seen) {
                break;
            }
        }
    }
    // Without a name for the start-up's frames (an image whose C runtime
    // carries no symbols) the outermost unnamed frames are taken for them,
    // as long as some frame has a name.
    const bool any_named = std::any_of(innermost_first.begin(), innermost_first.end(),
                                       [](const StackFrame& f) { return !f.function.empty(); });
    // any_named guarantees a named frame remains, so popping stops before the vector empties; with
    // no named frame, all frames are kept.
    while (any_named && innermost_first.back().function.empty()) {
        innermost_first.pop_back();
    }
    // Reversed here, so callers get the outermost frame first.
    return {std::make_move_iterator(innermost_first.rbegin()), std::make_move_iterator(innermost_first.rend())};
}

Error::Error(const std::string& message)
    : std::runtime_error(message), stack_(StackTrace::current(1)) {}

Error::Error(const char* message) : std::runtime_error(message), stack_(StackTrace::current(1)) {}

Error::Error(const std::string& message, StackTrace stack)
    : std::runtime_error(message), stack_(std::move(stack)) {}

Error::~Error() = default;

// Uses the dynamic type, so a subclass reports its own name.
std::string Error::kind() const { return demangled_kind(typeid(*this)); }

std::string demangled_kind(const std::type_info& type) {
    return unqualified(demangle(type.name()));
}

std::string kind_name(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        try {
            // If kind() throws, the demangled dynamic type is used instead.
            return error->kind();
        } catch (...) {
            return demangled_kind(typeid(e));
        }
    }
    return demangled_kind(typeid(e));
}

namespace {

StackTrace recorded_for(const void* object, const std::type_info* type) {
    // Newest first: an address can be reused by a later exception.
    const ThrowRing& ring = thread_ring();
    for (std::size_t i = 0; i < kRingSize; ++i) {
        // Walks back from the slot before `next`: with kRingSize 8 and next 0, i = 0 reads slot 7.
        // Depth 0 marks a slot that was never filled.
        const ThrowRecord& r = ring.records[(ring.next + kRingSize - 1 - i) % kRingSize];
        if (r.depth == 0) {
            continue;
        }
        // With an object, only an identical address matches; otherwise the newest record of the
        // same type is taken.
        bool match = object != nullptr ? r.object == object : (type != nullptr && r.type == type);
        if (match) {
            return StackTrace::from_addresses(to_addresses(r.addresses.data(), r.depth, 0));
        }
    }
    // No matching record: an empty stack.
    return {};
}

}  // namespace

StackTrace thrown_stack(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        // An Error carries the stack taken at its construction.
        return error->stack();
    }
    return recorded_for(&e, nullptr);
}

StackTrace thrown_stack(const std::exception_ptr& e) {
    if (!e) {
        return {};
    }
    try {
        // Rethrowing gives access to the object; a thrown value that is not a std::exception is
        // matched by the current exception's type.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return thrown_stack(ex);
    } catch (...) {
        return recorded_for(nullptr, abi::__cxa_current_exception_type());
    }
}

}  // namespace zv
