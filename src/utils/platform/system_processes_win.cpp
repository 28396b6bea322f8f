// Processes through a Toolhelp snapshot; executable paths through
// QueryFullProcessImageNameW, which fails for processes we may not query.
#include <windows.h>
#include <tlhelp32.h>

#include <stdexcept>
#include <system_error>

#include "utils/platform/os_error.h"
#include "utils/platform/system_processes.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform {

namespace {

// Owns one kernel handle and closes it once. Both nullptr and INVALID_HANDLE_VALUE count as
// invalid, because OpenProcess fails with the first and CreateToolhelp32Snapshot with the second.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

[[noreturn]] void fail(const std::string& what) {
    // Reads the error code first, before any later call can overwrite it.
    const DWORD code = GetLastError();
    throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

std::optional<std::string> executable_path(DWORD pid) {
    // Asks only for the limited query right that the name lookup needs. A refused open yields
    // nullopt.
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        return std::nullopt;
    }
    std::wstring buf(MAX_PATH, L'\0');
    // Grows the buffer fourfold, up to four attempts: 260, 1040, 4160 and 16640 characters. A
    // longer path gives nullopt.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto size = static_cast<DWORD>(buf.size());
        if (QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) {
            // On success, size is the character count without the terminator.
            buf.resize(size);
            try {
                return from_wide(buf);
            } catch (const UnicodeError&) {
                return std::nullopt;
            }
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        buf.resize(buf.size() * 4);
    }
    return std::nullopt;
}

// Calls `visit` for every entry of a fresh process snapshot.
template <typename Visit>
void for_each_entry(Visit&& visit) {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        fail("CreateToolhelp32Snapshot");
    }
    PROCESSENTRY32W entry{};
    // dwSize must be set before the first call, or Process32FirstW fails.
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) {
        fail("Process32FirstW");
    }
    do {
        // A false from visit stops the walk. Otherwise the walk runs until Process32NextW returns
        // false.
        if (!visit(entry)) {
            return;
        }
    } while (Process32NextW(snapshot.get(), &entry));
}

ULONGLONG creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        fail("GetProcessTimes");
    }
    // Joins the two halves of the FILETIME into one count of 100-nanosecond ticks, so an earlier
    // creation gives a smaller number.
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> processes;
    for_each_entry([&](const PROCESSENTRY32W& entry) {
        ProcessInfo info;
        info.pid = entry.th32ProcessID;
        try {
            info.image_name = from_wide(entry.szExeFile);
        } catch (const UnicodeError&) {
            // A name that cannot be converted drops the entry. Returning true keeps the walk
            // going.
            return true;
        }
        // Costs one more OpenProcess per entry, and gives nullopt for processes that refuse it.
        info.executable_path = executable_path(entry.th32ProcessID);
        processes.push_back(std::move(info));
        return true;
    });
    return processes;
}

namespace detail {

void terminate_process(std::uint32_t pid) {
    const Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (!process.valid()) {
        fail("OpenProcess " + std::to_string(pid));
    }
    if (!TerminateProcess(process.get(), 1)) {
        fail("TerminateProcess " + std::to_string(pid));
    }
}

std::uint32_t current_pid() { return GetCurrentProcessId(); }

bool parent_running() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    bool found = false;
    for_each_entry([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            found = true;
            // Found, so the rest of the snapshot need not be walked.
            return false;
        }
        return true;
    });
    if (!found) {
        throw std::runtime_error("the current process is not in the process snapshot");
    }
    const Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
    if (!process.valid()) {
        // OpenProcess reports a nonexistent id as ERROR_INVALID_PARAMETER. Other failures, such as
        // a denied access, throw and leave the answer to is_parent_running.
        if (GetLastError() == ERROR_INVALID_PARAMETER) {
            return false;  // no process with that id any more
        }
        fail("OpenProcess of the parent " + std::to_string(parent));
    }
    // A process id is reused once its process is gone: a "parent" created
    // after us is somebody else.
    const Handle self_handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, self));
    // If the process's own handle cannot be opened, the reuse check is skipped.
    if (self_handle.valid() && creation_time(process.get()) > creation_time(self_handle.get())) {
        return false;
    }
    // A zero-time wait that times out means the handle is not yet signalled, so the parent still
    // runs. A parent that exited but whose process object lives on is signalled and counts as
    // gone.
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace detail

}  // namespace zv::platform
