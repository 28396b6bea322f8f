// Shared helpers of the Windows tests: paths of the build's programs as Wine
// sees them, a scratch directory, file reading and bounded waiting.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "utils/platform/unicode_helpers.h"

namespace zv::wintest {

// A path of the (POSIX) build tree as a Windows path: Wine maps / to Z:.
inline std::string wine_path(std::string unix_path) {
    for (char& c : unix_path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + unix_path;
}

inline std::string from_fs_path(const std::filesystem::path& p) { return platform::from_wide(p.native()); }
inline std::filesystem::path to_fs_path(const std::string& s) { return std::filesystem::path(platform::to_wide(s)); }

// True when the tests run under Wine rather than Windows.
inline bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A fresh directory under the temporary directory, removed on exit.
class Sandbox {
public:
    Sandbox() {
        // Wine gives the first process of a run the same id every time: a
        // directory left by an earlier run (one it could not remove) is
        // never reused.
        do {
            root_ = std::filesystem::temp_directory_path() /
                    ("zv-wintest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter()++));
        } while (std::filesystem::exists(root_));
        std::filesystem::create_directories(root_);
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    std::string path(const std::string& rel = {}) const {
        return from_fs_path(rel.empty() ? root_ : root_ / to_fs_path(rel));
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path root_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(to_fs_path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

// How a program started by run_program ended, with everything it wrote to
// standard output and standard error.
struct Finished {
    DWORD exit_code = 0;
    std::string output;
};

// Runs `command_line` (program first) to its end, its standard output and
// error going into one scratch file; fails the case after `timeout`.
inline Finished run_program(const std::wstring& command_line, DWORD timeout_ms = 120000) {
    wchar_t dir[MAX_PATH];
    wchar_t name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"zvo", 0, name);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    std::wstring line = command_line;
    Finished finished;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        CloseHandle(out);
        DeleteFileW(name);
        throw std::runtime_error("cannot start the program: error " + std::to_string(GetLastError()));
    }
    CloseHandle(out);
    const bool ended = WaitForSingleObject(info.hProcess, timeout_ms) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(info.hProcess, 1);
    GetExitCodeProcess(info.hProcess, &finished.exit_code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    finished.output = read_file(from_fs_path(name));
    // The ended child's handle to the file may close a moment later.
    wait_for([&] { return DeleteFileW(name) != FALSE; }, std::chrono::milliseconds(2000));
    if (!ended) throw std::runtime_error("the program did not end in time: " + finished.output);
    return finished;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace zv::wintest
