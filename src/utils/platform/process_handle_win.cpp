/*
 * Wraps a Windows process handle held as an integer in native_. The destructor closes the handle
 * without ending the process. poll waits on the handle and, once it is signalled, reads the exit
 * code and caches it in returncode_. wait is poll with no time limit.
 */
#include <windows.h>

#include <system_error>

#include "utils/platform/process_handle.h"

namespace zv::platform {

namespace {

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

ProcessHandle::ProcessHandle(std::intptr_t native) : native_(native) {}

ProcessHandle::~ProcessHandle() { CloseHandle(as_handle(native_)); }

std::uint32_t ProcessHandle::pid() const { return GetProcessId(as_handle(native_)); }

std::optional<int> ProcessHandle::poll(int timeout_ms) {
    if (returncode_) {
        return returncode_;
    }
    const DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    const DWORD r = WaitForSingleObject(as_handle(native_), timeout);
    if (r == WAIT_TIMEOUT) {
        return std::nullopt;
    }
    if (r != WAIT_OBJECT_0) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "WaitForSingleObject");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(as_handle(native_), &code)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetExitCodeProcess");
    }
    returncode_ = static_cast<int>(code);
    return returncode_;
}

// With INFINITE the wait cannot time out, so poll either returns a value or throws.
int ProcessHandle::wait() { return *poll(-1); }

}  // namespace zv::platform
