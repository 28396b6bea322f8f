// Windows crash handler: an unhandled structured exception (access
// violation, illegal instruction, stack overflow, ...), std::abort and an
// uncaught C++ exception reaching std::terminate become a report on standard
// error and in the native crash box. The process then ends with the
// exception's code (3 after an abort, as the C runtime's abort does), so a
// parent sees the same exit code as without the handler.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The native box below, not the Windows macro of the same name.
#undef MessageBox

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "utils/critical_messagebox.h"
#include "utils/error_format.h"
#include "utils/error_format_internal.h"
#include "utils/errors_internal.h"

namespace zv {

namespace {

using namespace error_format_detail;

std::atomic<bool> g_crashing{false};

// libgcc raises every C++ throw as a structured exception with this code in
// its low 24 bits ("GCC" and a kind); the C runtime's handler lets it go on
// so that an uncaught one ends in std::terminate.
constexpr DWORD kGccExceptionMask = 0x20FFFFFF;
constexpr DWORD kGccExceptionMagic = 0x20474343;
constexpr UINT kAbortExitCode = 3;

const char* exception_description(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION: Access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR: In-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION: Illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION: Privileged instruction";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW: Stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO: Integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW: Integer overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT: Misaligned data";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED: Array bounds exceeded";
    default: return "Unhandled exception";
    }
}

void write_stderr(const std::string& text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) {
        return;
    }
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(err, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

void show_crash(const std::string& report) {
    write_stderr(report + "\n");
    critical_messagebox::MessageBox(report, std::string(CRITICAL_POPUP_TITLE));
}

// The return addresses from the faulting frame outwards: the context of the
// fault unwound with the image's unwind tables, as the debugger does.
std::vector<std::uintptr_t> unwind_from(const CONTEXT& fault) {
    CONTEXT context = fault;
    std::vector<std::uintptr_t> addresses;
    while (context.Rip != 0 && addresses.size() < static_cast<std::size_t>(errors_detail::kMaxDepth)) {
        // The faulting instruction itself, then return addresses; the +1
        // keeps the lookup of the first one (which looks up address - 1)
        // inside the faulting instruction.
        addresses.push_back(static_cast<std::uintptr_t>(context.Rip) + (addresses.empty() ? 1 : 0));
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (function == nullptr) {
            // A leaf function: the return address is on top of the stack.
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            void* handler_data = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                             &establisher, nullptr);
        }
    }
    return addresses;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if ((code & kGccExceptionMask) == kGccExceptionMagic &&
        (info->ExceptionRecord->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
        // An uncaught C++ exception: its throw returns and ends in
        // std::terminate, which reports it with the stack of the throw.
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (!g_crashing.exchange(true)) {
        show_crash(fault_report(exception_description(code), unwind_from(*info->ContextRecord)));
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The stack of the caller, without this handler's own frames.
std::vector<std::uintptr_t> current_addresses() {
    auto addresses = StackTrace::current(1).addresses();
    return {addresses.begin(), addresses.end()};
}

void on_abort(int) {
    if (!g_crashing.exchange(true)) {
        show_crash(fault_report("SIGABRT: Aborted", current_addresses()));
    }
    TerminateProcess(GetCurrentProcess(), kAbortExitCode);
}

void on_terminate() {
    std::exception_ptr current = std::current_exception();
    if (current && !g_crashing.exchange(true)) {
        show_crash(report_with_build_text(current, "\n", crash_build_text()));
    }
    std::abort();
}

}  // namespace

void install_crash_handler(const BuildIdProvider& provider) {
    remember_crash_build_text(provider);
    // Room on this thread's stack for the report of a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
    std::set_terminate(on_terminate);
}

}  // namespace zv
