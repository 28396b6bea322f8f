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
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/para/child_entry.h"

namespace zv::para {

namespace {

// The pipes' own buffer: a child's burst of messages (and a large task
// argument) passes in fewer turns. The window's writes never wait for it.
constexpr DWORD pipe_buffer = 1 << 20;

std::system_error win_failure(const char* what) {
    return std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    h = nullptr;
}

bool write_whole(HANDLE pipe, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64 * 1024));
        if (!WriteFile(pipe, bytes.data(), size, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The write end of the window's side of a task pipe, with a thread of its
// own: write() queues the bytes and returns at once, so the window thread
// never waits for a child to read, and a child blocked on a full pipe
// towards the window (which the window's polls drain) can never wait on a
// window that waits for it. The queue holds whole messages of any size.
// The child's side writes directly and may wait, as a task may.
class PipeWriter {
public:
    explicit PipeWriter(HANDLE pipe) : shared_(std::make_shared<Shared>()) {
        shared_->pipe = pipe;
        thread_ = std::thread([shared = shared_] { run(*shared); });
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
    ~PipeWriter() { close(); }

    bool write(std::string_view bytes) {
        Shared& s = *shared_;
        std::lock_guard lock(s.mutex);
        if (s.broken || s.closing) {
            return false;
        }
        s.queue.emplace_back(bytes);
        s.wake.notify_all();
        return true;
    }

    // Never waits: the thread writes what is queued (or fails once the
    // reader is gone), then closes the pipe itself.
    void close() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(shared_->mutex);
            shared_->closing = true;
            shared_->wake.notify_all();
        }
        thread_.detach();
    }

private:
    struct Shared {
        HANDLE pipe = nullptr;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        bool closing = false;
        bool broken = false;
    };

    static void run(Shared& s) {
        for (;;) {
            std::string bytes;
            {
                std::unique_lock lock(s.mutex);
                s.wake.wait(lock, [&s] { return !s.queue.empty() || s.closing || s.broken; });
                if (s.queue.empty()) {
                    break;
                }
                bytes = std::move(s.queue.front());
                s.queue.pop_front();
            }
            if (!write_whole(s.pipe, bytes)) {
                std::lock_guard lock(s.mutex);
                s.broken = true;
                s.queue.clear();
            }
        }
        close_handle(s.pipe);
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

class PipeChannel final : public Channel {
public:
    enum class Writes { queued, direct };

    PipeChannel(HANDLE read, HANDLE write, Writes writes) : read_(read) {
        if (writes == Writes::queued) {
            writer_ = std::make_unique<PipeWriter>(write);
        } else {
            write_ = write;
        }
    }
    ~PipeChannel() override { PipeChannel::close(); }

    bool write_all(std::string_view bytes) override {
        if (writer_) {
            return writer_->write(bytes);
        }
        return write_ != nullptr && write_whole(write_, bytes);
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
        if (writer_) {
            writer_->close();
            writer_.reset();
        }
    }

private:
    HANDLE read_;
    HANDLE write_ = nullptr;
    std::unique_ptr<PipeWriter> writer_;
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
    if (!CreatePipe(&to_child_read, &to_child_write, &inherit, pipe_buffer)) {
        throw win_failure("CreatePipe");
    }
    if (!CreatePipe(&to_parent_read, &to_parent_write, &inherit, pipe_buffer)) {
        auto failure = win_failure("CreatePipe");
        close_handle(to_child_read);
        close_handle(to_child_write);
        throw failure;
    }
    SetHandleInformation(to_child_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(to_parent_read, HANDLE_FLAG_INHERIT, 0);
    auto parent_end = std::make_unique<PipeChannel>(to_parent_read, to_child_write, PipeChannel::Writes::queued);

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
    if (!CreatePipe(&a_read, &b_write, nullptr, pipe_buffer)) {
        throw win_failure("CreatePipe");
    }
    if (!CreatePipe(&b_read, &a_write, nullptr, pipe_buffer)) {
        auto failure = win_failure("CreatePipe");
        close_handle(a_read);
        close_handle(b_write);
        throw failure;
    }
    return {std::make_unique<PipeChannel>(a_read, a_write, PipeChannel::Writes::queued),
            std::make_unique<PipeChannel>(b_read, b_write, PipeChannel::Writes::direct)};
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
    // A crash ends the child at once with its code, which the parent
    // reports; no system error box waits for a player who never sees it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Programs the task starts must not hold the pipe open.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    return std::make_unique<PipeChannel>(read, write, PipeChannel::Writes::direct);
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
