// Windows side of the call stacks: RtlCaptureStackBackTrace records them
// (through the unwind tables every x64 image carries) and DbgHelp resolves
// them. DbgHelp reads the symbols the image carries; with debug information
// in DWARF form (mingw-w64 builds) Wine's DbgHelp also gives files and
// lines, Microsoft's gives the function names of the COFF symbol table.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dbghelp.h>

#include <cstring>

#include "utils/errors_internal.h"

namespace zv::errors_detail {

namespace {

// DbgHelp is set up once for this process; its callers hold the lock of
// StackTrace::frames(), DbgHelp not being thread-safe.
bool symbols_ready() {
    static const bool ready = [] {
        SymSetOptions(SymGetOptions() | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS | SYMOPT_UNDNAME |
                      SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
        return SymInitializeW(GetCurrentProcess(), nullptr, TRUE) != FALSE;
    }();
    return ready;
}

std::string module_path(std::uintptr_t pc) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(pc), &module)) {
        return {};
    }
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(module, buffer, static_cast<DWORD>(std::size(buffer)));
    if (n == 0 || n >= std::size(buffer)) {
        return {};
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

int capture_stack(void** out, int max) {
    // Frame 0 of the capture is the return address into this function's caller.
    return RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), out, nullptr);
}

std::vector<StackFrame> resolve_address(std::uintptr_t address) {
    // Return addresses point after the call; look up the call itself.
    const std::uintptr_t pc = address - 1;
    StackFrame frame{address, "", 0, ""};
    if (symbols_ready()) {
        HANDLE process = GetCurrentProcess();
        alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
        std::memset(buffer, 0, sizeof buffer);
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = MAX_SYM_NAME;
        DWORD64 displacement = 0;
        if (SymFromAddr(process, pc, &displacement, symbol)) {
            // Names from DWARF or the COFF table may still be mangled.
            frame.function = demangle(symbol->Name);
        }
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD column = 0;
        if (SymGetLineFromAddr64(process, pc, &column, &line) && line.FileName != nullptr) {
            frame.file = line.FileName;
            frame.line = static_cast<int>(line.LineNumber);
        }
    }
    if (frame.file.empty()) {
        frame.file = module_path(pc);
    }
    return {std::move(frame)};
}

}  // namespace zv::errors_detail
