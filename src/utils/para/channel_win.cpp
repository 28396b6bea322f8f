// Windows side of the task pipe: two anonymous pipes, one per direction. The
// child inherits only its two ends; their handle values follow the hidden
// switch on its command line (handle numbers, never task data).
#include "utils/para/channel.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "utils/para/child_entry.h"

namespace zv::para {

namespace {

std::system_error win_failure(const char* what) {
    return std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    h = nullptr;
}

class PipeChannel final : public Channel {
public:
    PipeChannel(HANDLE read, HANDLE write) : read_(read), write_(write) {}
    ~PipeChannel() override { PipeChannel::close(); }

    bool write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (write_ == nullptr) {
                return false;
            }
            DWORD written = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            if (!WriteFile(write_, bytes.data(), chunk, &written, nullptr)) {
                return false;
            }
            bytes.remove_prefix(written);
        }
        return true;
    }

    ReadStatus read_available(std::string& out, std::size_t max) override {
        if (read_ == nullptr) {
            return ReadStatus::closed;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) {
            return ReadStatus::closed;
        }
        if (available == 0) {
            return ReadStatus::empty;
        }
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, max));
        std::size_t old = out.size();
        out.resize(old + want);
        DWORD got = 0;
        if (!ReadFile(read_, out.data() + old, want, &got, nullptr)) {
            out.resize(old);
            return ReadStatus::closed;
        }
        out.resize(old + got);
        return got > 0 ? ReadStatus::data : ReadStatus::empty;
    }

    bool wait_readable(double timeout) override {
        // Anonymous pipes cannot be waited on; look every millisecond.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            DWORD available = 0;
            if (read_ == nullptr || !PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) ||
                available > 0) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            Sleep(1);
        }
    }

    void close() override {
        close_handle(read_);
        close_handle(write_);
    }

private:
    HANDLE read_;
    HANDLE write_;
};

class WinChild final : public ChildProcess {
public:
    WinChild(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
    ~WinChild() override { close_handle(process_); }

    int pid() const override { return static_cast<int>(pid_); }

    bool wait(double timeout) override {
        if (ended_) {
            return true;
        }
        DWORD ms = static_cast<DWORD>(std::max(0.0, timeout) * 1000);
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) {
            return false;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        // 0xC0000005 reads as -1073741819, as the texts about it expect.
        exit_code_ = static_cast<int>(code);
        ended_ = true;
        return true;
    }

    int exit_code() const override { return exit_code_; }

private:
    HANDLE process_;
    DWORD pid_;
    bool ended_ = false;
    int exit_code_ = 0;
};

std::wstring handle_text(HANDLE h) {
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(h));
}

HANDLE handle_from_text(const char* text) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || value == 0) {
        return nullptr;
    }
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) ? h : nullptr;
}

}  // namespace

SpawnedChild spawn_child(const std::filesystem::path& executable) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE to_child_read = nullptr, to_child_write = nullptr;
    HANDLE to_parent_read = nullptr, to_parent_write = nullptr;
    if (!CreatePipe(&to_child_read, &to_child_write, &inherit, 0)) {
        throw win_failure("CreatePipe");
    }
    if (!CreatePipe(&to_parent_read, &to_parent_write, &inherit, 0)) {
        auto failure = win_failure("CreatePipe");
        close_handle(to_child_read);
        close_handle(to_child_write);
        throw failure;
    }
    SetHandleInformation(to_child_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(to_parent_read, HANDLE_FLAG_INHERIT, 0);
    auto parent_end = std::make_unique<PipeChannel>(to_parent_read, to_child_write);

    // Only the child's two ends are inherited, whatever else is inheritable.
    HANDLE inherited[2] = {to_child_read, to_parent_write};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        auto failure = win_failure("UpdateProcThreadAttribute");
        close_handle(to_child_read);
        close_handle(to_parent_write);
        throw failure;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;

    std::wstring exe = executable.wstring();
    std::wstring switch_text;
    for (const char* c = child_switch; *c; ++c) {
        switch_text += static_cast<wchar_t>(*c);
    }
    std::wstring command = L"\"" + exe + L"\" " + switch_text + L" " + handle_text(to_child_read) + L" " +
                           handle_text(to_parent_write);
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                  &startup.StartupInfo, &info);
    auto failure = started ? std::system_error() : win_failure("CreateProcessW");
    DeleteProcThreadAttributeList(list);
    close_handle(to_child_read);
    close_handle(to_parent_write);
    if (!started) {
        throw failure;
    }
    CloseHandle(info.hThread);
    return {std::move(parent_end), std::make_unique<WinChild>(info.hProcess, info.dwProcessId)};
}

std::pair<std::unique_ptr<Channel>, std::unique_ptr<Channel>> make_channel_pair() {
    HANDLE a_read = nullptr, b_write = nullptr, b_read = nullptr, a_write = nullptr;
    if (!CreatePipe(&a_read, &b_write, nullptr, 0)) {
        throw win_failure("CreatePipe");
    }
    if (!CreatePipe(&b_read, &a_write, nullptr, 0)) {
        auto failure = win_failure("CreatePipe");
        close_handle(a_read);
        close_handle(b_write);
        throw failure;
    }
    return {std::make_unique<PipeChannel>(a_read, a_write), std::make_unique<PipeChannel>(b_read, b_write)};
}

std::unique_ptr<Channel> open_child_end(int argc, char** argv) {
    if (argc < 4) {
        return nullptr;
    }
    HANDLE read = handle_from_text(argv[2]);
    HANDLE write = handle_from_text(argv[3]);
    if (read == nullptr || write == nullptr) {
        return nullptr;
    }
    // Programs the task starts must not hold the pipe open.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    return std::make_unique<PipeChannel>(read, write);
}

int current_process_id() { return static_cast<int>(GetCurrentProcessId()); }

bool parent_process_running(int parent_pid) {
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent_pid));
    if (parent == nullptr) {
        // Only "no such process" is an answer; any other failure counts as running.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    bool running = WaitForSingleObject(parent, 0) == WAIT_TIMEOUT;
    CloseHandle(parent);
    return running;
}

}  // namespace zv::para
