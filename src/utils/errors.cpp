#include "utils/errors.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <backtrace.h>

namespace zv {
namespace {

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
thread_local ThrowRing t_ring;

// backtrace() loads the unwinder on its first call; do that at start-up and
// not inside the first throw (which may come in a forked child or a signal).
[[maybe_unused]] const bool g_unwinder_loaded = [] {
    std::array<void*, 2> frames{};
    ::backtrace(frames.data(), static_cast<int>(frames.size()));
    return true;
}();

std::vector<std::uintptr_t> to_addresses(void* const* raw, int count, int skip) {
    std::vector<std::uintptr_t> out;
    for (int i = skip; i < count; ++i) {
        out.push_back(reinterpret_cast<std::uintptr_t>(raw[i]));
    }
    return out;
}

std::string demangle(const char* name) {
    if (name == nullptr) {
        return {};
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Drops the namespace and template arguments' qualification: "zv::sync::X" -> "X".
std::string unqualified(const std::string& name) {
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

backtrace_state* shared_state() {
    // Created once and never freed, as libbacktrace requires; it reads the
    // debug information of the executable and of each loaded library lazily.
    static backtrace_state* state =
        backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
    return state;
}

struct PcInfoCollector {
    std::uintptr_t address;
    std::vector<StackFrame> inner_first;  // inlined frames, innermost first
};

int on_pcinfo(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto* c = static_cast<PcInfoCollector*>(data);
    if (file == nullptr && function == nullptr) {
        return 0;
    }
    c->inner_first.push_back(
        StackFrame{c->address, file ? file : "", line, function ? demangle(function) : ""});
    return 0;
}

void on_syminfo(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    auto* name = static_cast<std::string*>(data);
    if (symbol != nullptr) {
        *name = demangle(symbol);
    }
}

// True for the frames a report never shows: the C runtime's start-up below
// main and the stack recording itself.
bool is_outside_program(const std::string& function) {
    return function == "__libc_start_call_main" || function == "__libc_start_main" ||
           function == "__libc_start_main_impl" || function == "_start";
}

}  // namespace

namespace {

// The index of `address` among the first `n` recorded frames, or `fallback`.
// Counting frames is not enough: sanitizers put their own frames on top.
int index_of(void* const* raw, int n, const void* address, int fallback) {
    for (int i = 0; i < n; ++i) {
        if (raw[i] == address) {
            return i;
        }
    }
    return fallback;
}

}  // namespace

[[gnu::noinline]] StackTrace StackTrace::current(int skip) {
    std::array<void*, kMaxDepth> raw{};
    int n = ::backtrace(raw.data(), kMaxDepth);
    int caller = index_of(raw.data(), n, __builtin_return_address(0), 1);
    return from_addresses(to_addresses(raw.data(), n, caller + skip));
}

StackTrace StackTrace::from_addresses(std::vector<std::uintptr_t> addresses) {
    StackTrace s;
    s.addresses_ = std::move(addresses);
    return s;
}

std::vector<StackFrame> StackTrace::frames() const {
    static std::mutex resolve_mutex;  // libbacktrace's lazy reading is not re-entrant per state
    std::lock_guard lock(resolve_mutex);
    backtrace_state* state = shared_state();
    std::vector<StackFrame> innermost_first;
    for (std::uintptr_t address : addresses_) {
        // Return addresses point after the call; look up the call itself.
        std::uintptr_t pc = address - 1;
        PcInfoCollector collector{address, {}};
        if (state != nullptr) {
            backtrace_pcinfo(state, pc, on_pcinfo, [](void*, const char*, int) {}, &collector);
        }
        if (collector.inner_first.empty()) {
            StackFrame frame{address, "", 0, ""};
            if (state != nullptr) {
                backtrace_syminfo(state, pc, on_syminfo, [](void*, const char*, int) {},
                                  &frame.function);
            }
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(pc), &info) != 0) {
                if (frame.function.empty() && info.dli_sname != nullptr) {
                    frame.function = demangle(info.dli_sname);
                }
                if (info.dli_fname != nullptr) {
                    frame.file = info.dli_fname;
                }
            }
            collector.inner_first.push_back(std::move(frame));
        }
        for (auto& f : collector.inner_first) {
            innermost_first.push_back(std::move(f));
        }
    }
    std::vector<StackFrame> out;
    for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
        if (is_outside_program(it->function)) {
            continue;
        }
        out.push_back(std::move(*it));
    }
    return out;
}

Error::Error(const std::string& message)
    : std::runtime_error(message), stack_(StackTrace::current(1)) {}

Error::Error(const char* message) : std::runtime_error(message), stack_(StackTrace::current(1)) {}

Error::Error(const std::string& message, StackTrace stack)
    : std::runtime_error(message), stack_(std::move(stack)) {}

Error::~Error() = default;

std::string Error::kind() const { return demangled_kind(typeid(*this)); }

std::string demangled_kind(const std::type_info& type) {
    return unqualified(demangle(type.name()));
}

std::string kind_name(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        try {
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
    for (std::size_t i = 0; i < kRingSize; ++i) {
        const ThrowRecord& r = t_ring.records[(t_ring.next + kRingSize - 1 - i) % kRingSize];
        if (r.depth == 0) {
            continue;
        }
        bool match = object != nullptr ? r.object == object : (type != nullptr && r.type == type);
        if (match) {
            return StackTrace::from_addresses(to_addresses(r.addresses.data(), r.depth, 0));
        }
    }
    return {};
}

}  // namespace

StackTrace thrown_stack(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        return error->stack();
    }
    return recorded_for(&e, nullptr);
}

StackTrace thrown_stack(const std::exception_ptr& e) {
    if (!e) {
        return {};
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return thrown_stack(ex);
    } catch (...) {
        return recorded_for(nullptr, abi::__cxa_current_exception_type());
    }
}

// Lets the throw hook give an Error the stack of its throw statement, which
// is more precise than the one recorded in the constructor (it has no
// constructor frames of derived kinds on top).
struct ErrorStackAccess {
    static void set(Error& e, StackTrace s) { e.stack_ = std::move(s); }
};

}  // namespace zv

// The throw hook: the C++ runtime calls __cxa_throw for every throw
// expression. This definition takes precedence over the C++ library's (the
// executable's symbols come first), records the stack, and hands over to the
// library's own __cxa_throw.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));
    static std::atomic<ThrowFn> real{nullptr};
    ThrowFn fn = real.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
        real.store(fn, std::memory_order_release);
    }

    static thread_local bool inside = false;
    if (!inside) {
        inside = true;
        auto& ring = zv::t_ring;
        zv::ThrowRecord& r = ring.records[ring.next];
        ring.next = (ring.next + 1) % zv::kRingSize;
        int n = ::backtrace(r.addresses.data(), zv::kMaxDepth);
        // Drop the frames of this hook: the innermost frame is the throw site.
        int site = zv::index_of(r.addresses.data(), n, __builtin_return_address(0), 1);
        if (site > 0 && site <= n) {
            std::memmove(r.addresses.data(), r.addresses.data() + site,
                         sizeof(void*) * static_cast<std::size_t>(n - site));
            n -= site;
        }
        r.depth = n;
        r.object = object;
        r.type = type;
        void* adjusted = object;
        if (type != nullptr && typeid(zv::Error).__do_catch(type, &adjusted, 1)) {
            zv::ErrorStackAccess::set(
                *static_cast<zv::Error*>(adjusted),
                zv::StackTrace::from_addresses(zv::to_addresses(r.addresses.data(), n, 0)));
        }
        inside = false;
    }
    fn(object, type, destructor);
    std::abort();  // not reached: the library's __cxa_throw does not return
}
}  // namespace __cxxabiv1
