// POSIX crash handler: fatal signals and std::terminate become a report on
// standard error and in the native crash box; the process then dies of the
// original signal.
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <vector>

#include "utils/critical_messagebox.h"
#include "utils/error_format.h"
#include "utils/error_format_internal.h"

namespace zv {

namespace {

using namespace error_format_detail;

std::atomic<bool> g_crashing{false};

const char* signal_description(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV: Segmentation fault";
    case SIGABRT: return "SIGABRT: Aborted";
    case SIGBUS: return "SIGBUS: Bus error";
    case SIGILL: return "SIGILL: Illegal instruction";
    case SIGFPE: return "SIGFPE: Arithmetic exception";
    default: return "Fatal signal";
    }
}

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void show_crash(const std::string& report) {
    write_all(STDERR_FILENO, report);
    write_all(STDERR_FILENO, "\n");
    critical_messagebox::MessageBox(report, std::string(CRITICAL_POPUP_TITLE));
}

// The address of the faulting instruction, where the platform tells it.
const void* faulting_address(void* context) {
#if defined(__x86_64__) && defined(REG_RIP)
    return reinterpret_cast<const void*>(
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    return nullptr;
#endif
}

void on_fatal_signal(int sig, siginfo_t*, void* context) {
    if (g_crashing.exchange(true)) {
        // A second fault while reporting: give up and die of it.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    // First the bare addresses, which needs nothing that can be broken now;
    // then the full report, which reads debug information and may fail if
    // the crash has damaged the heap.
    std::array<void*, 128> raw{};
    int n = ::backtrace(raw.data(), static_cast<int>(raw.size()));
    write_all(STDERR_FILENO, "Fatal signal; raw stack:\n");
    ::backtrace_symbols_fd(raw.data(), n, STDERR_FILENO);

    // Drop this handler's frames and the signal trampoline: the report starts
    // at the faulting instruction (or two frames in, where it is unknown).
    int first = 2;
    const void* fault = faulting_address(context);
    for (int i = 0; fault != nullptr && i < n; ++i) {
        if (raw[static_cast<std::size_t>(i)] == fault) {
            first = i;
            break;
        }
    }
    std::vector<std::uintptr_t> addresses;
    for (int i = first; i < n; ++i) {
        addresses.push_back(reinterpret_cast<std::uintptr_t>(raw[static_cast<std::size_t>(i)]));
    }
    show_crash(fault_report(signal_description(sig), std::move(addresses)));
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_terminate() {
    std::exception_ptr current = std::current_exception();
    if (current && !g_crashing.exchange(true)) {
        show_crash(report_with_build_text(current, "\n", crash_build_text()));
        // Reported: the abort below must not report a second time.
        signal(SIGABRT, SIG_DFL);
    }
    std::abort();
}

}  // namespace

void install_crash_handler(const BuildIdProvider& provider) {
    remember_crash_build_text(provider);

    // Load what backtrace() needs now, not inside a signal handler.
    std::array<void*, 4> warm{};
    ::backtrace(warm.data(), static_cast<int>(warm.size()));

    // An own stack, so that a stack overflow can be reported too.
    static std::vector<char> alt_stack(1 << 16);
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) {
        sigaction(sig, &sa, nullptr);
    }
    std::set_terminate(on_terminate);
}

}  // namespace zv
