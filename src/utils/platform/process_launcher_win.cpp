/*
 * Starts a program with CreateProcessW from a single command line built out of the arguments. For
 * shell starts that line is wrapped in the command interpreter's /c. The process handle is handed
 * to a ProcessHandle, which then owns it.
 */
#include <windows.h>

#include <cstdlib>
#include <system_error>

#include "utils/platform/process_launcher.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/platform/windows_args.h"

namespace zv::platform::detail {

namespace {

std::wstring command_interpreter() {
    const wchar_t* comspec = _wgetenv(L"COMSPEC");
    // An unset or empty COMSPEC falls back to cmd.exe.
    return comspec != nullptr && *comspec != L'\0' ? comspec : L"cmd.exe";
}

}  // namespace

std::unique_ptr<ProcessHandle> start_process(const std::vector<std::string>& program_args, bool shell,
                                             const std::string& working_dir) {
    if (program_args.empty()) {
        throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "no program to start");
    }
    std::wstring command_line = to_wide(windows_command_line(program_args));
    if (shell) {
        command_line = command_interpreter() + L" /c \"" + command_line + L"\"";
    }
    const std::wstring directory = to_wide(working_dir);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The command interpreter of a shell start is a console program: without
    // CREATE_NO_WINDOW its console window would flash up on every start.
    const DWORD flags = shell ? CREATE_NO_WINDOW : 0;
    // The command line is passed as a mutable buffer because CreateProcessW may write into it. An
    // empty working_dir passes nullptr, so the child inherits the launcher's directory.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "cannot start " + program_args[0]);
    }
    // Closed at once, since only the process handle is kept.
    CloseHandle(info.hThread);
    return std::make_unique<ProcessHandle>(reinterpret_cast<std::intptr_t>(info.hProcess));
}

}  // namespace zv::platform::detail
