// A small helper program that the platform tests start and inspect.
//   zv_probe argv OUT ARGS...   writes each of ARGS as one line (UTF-8) to OUT
//   zv_probe exit CODE          ends with CODE
//   zv_probe sleep MS           sleeps MS milliseconds, then ends with 0
//   zv_probe parent OUT         writes "alive" to OUT when its parent runs at
//                               start, then "orphaned" once it no longer does
//                               (or "timeout" after 20 s)
//   zv_probe orphan OUT         starts "zv_probe parent OUT", waits for its
//                               first line and ends, orphaning it
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/platform/process_launcher.h"
#include "utils/platform/system_processes.h"
#include "utils/platform/unicode_helpers.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace zv::platform;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_line(const std::string& path, const std::string& line, bool append = false) {
    std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary);
    out << line << '\n';
}

int probe(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: zv_probe argv|exit|sleep|parent|orphan ...\n");
        return 2;
    }
    const std::string& self = args[0];
    const std::string& mode = args[1];
    if (mode == "argv" && args.size() >= 3) {
        std::ofstream out(args[2], std::ios::binary);
        for (std::size_t i = 3; i < args.size(); ++i) {
            out << args[i] << '\n';
        }
        return 0;
    }
    if (mode == "exit" && args.size() == 3) {
        return std::stoi(args[2]);
    }
    if (mode == "sleep" && args.size() == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[2])));
        return 0;
    }
    if (mode == "parent" && args.size() == 3) {
        if (is_parent_running(false)) {
            write_line(args[2], "alive");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!is_parent_running(true)) {
                write_line(args[2], "orphaned", true);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        write_line(args[2], "timeout", true);
        return 1;
    }
    if (mode == "orphan" && args.size() == 3) {
        auto child = run({self, "parent", args[2]});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_all(args[2]).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    std::fprintf(stderr, "zv_probe: bad arguments\n");
    return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(from_wide(argv[i]));
    }
    // The C runtime's argv[0] is the name as typed; the tests need a path to
    // start this program again.
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    args[0] = from_wide(self);
    return probe(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return probe(args);
}
#endif
