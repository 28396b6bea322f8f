// POSIX side of the call stacks: glibc's backtrace() records them,
// libbacktrace resolves them from the DWARF debug information, and a hook on
// __cxa_throw records the stack of every C++ throw.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <backtrace.h>

#include "utils/errors_internal.h"

namespace zv {

namespace errors_detail {

namespace {

// backtrace() loads the unwinder on its first call; do that at start-up and
// not inside the first throw (which may come in a forked child or a signal).
[[maybe_unused]] const bool g_unwinder_loaded = [] {
    std::array<void*, 2> frames{};
    ::backtrace(frames.data(), static_cast<int>(frames.size()));
    return true;
}();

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

}  // namespace

int capture_stack(void** out, int max) { return ::backtrace(out, max); }

std::vector<StackFrame> resolve_address(std::uintptr_t address) {
    backtrace_state* state = shared_state();
    // Return addresses point after the call; look up the call itself.
    std::uintptr_t pc = address - 1;
    PcInfoCollector collector{address, {}};
    if (state != nullptr) {
        backtrace_pcinfo(state, pc, on_pcinfo, [](void*, const char*, int) {}, &collector);
    }
    if (!collector.inner_first.empty()) {
        return std::move(collector.inner_first);
    }
    StackFrame frame{address, "", 0, ""};
    if (state != nullptr) {
        backtrace_syminfo(state, pc, on_syminfo, [](void*, const char*, int) {}, &frame.function);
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
    return {std::move(frame)};
}

}  // namespace errors_detail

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
        auto& ring = zv::errors_detail::thread_ring();
        zv::errors_detail::ThrowRecord& r = ring.records[ring.next];
        ring.next = (ring.next + 1) % zv::errors_detail::kRingSize;
        int n = ::backtrace(r.addresses.data(), zv::errors_detail::kMaxDepth);
        // Drop the frames of this hook: the innermost frame is the throw site.
        int site = zv::errors_detail::index_of(r.addresses.data(), n, __builtin_return_address(0), 1);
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
                zv::StackTrace::from_addresses(zv::errors_detail::to_addresses(r.addresses.data(), n, 0)));
        }
        inside = false;
    }
    fn(object, type, destructor);
    std::abort();  // not reached: the library's __cxa_throw does not return
}
}  // namespace __cxxabiv1
