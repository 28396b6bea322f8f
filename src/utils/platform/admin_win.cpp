/*
 * Starts a program elevated through the shell's "runas" verb. SEE_MASK_NOCLOSEPROCESS makes the
 * call hand back the process handle, which the returned AdminTask then owns. SEE_MASK_NOASYNC
 * makes the call finish its work before returning.
 */
#include <windows.h>
#include <shellapi.h>

#include <system_error>

#include "utils/platform/admin.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/platform/windows_args.h"

namespace zv::platform {

std::unique_ptr<AdminTask> run_admin(const std::string& executable, const std::vector<std::string>& args) {
    const std::wstring file = to_wide(executable);
    const std::wstring parameters = to_wide(windows_command_line(args, true));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD code = GetLastError();
        // ERROR_CANCELLED is the player declining the prompt. It is reported as null, not thrown.
        if (code == ERROR_CANCELLED) {
            return nullptr;
        }
        throw std::system_error(static_cast<int>(code), std::system_category(), "ShellExecuteEx " + executable);
    }
    // A success without a process handle leaves nothing to own or wait on, so it is thrown as a
    // failure.
    if (info.hProcess == nullptr) {
        throw std::system_error(static_cast<int>(ERROR_INVALID_HANDLE), std::system_category(),
                                "ShellExecuteEx gave no process for " + executable);
    }
    return std::make_unique<AdminTask>(reinterpret_cast<std::intptr_t>(info.hProcess));
}

}  // namespace zv::platform
