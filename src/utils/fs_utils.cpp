#include "utils/fs_utils.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zv::fs_utils {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(12, '0');
    for (auto& c : s) {
        c = digits[gen() % 16];
    }
    return s;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Writes, flushes and syncs `bytes` into a new file at `path`.
void write_synced(const fs::path& path, std::string_view bytes) {
#ifdef _WIN32
    FILE* f = _wfopen(path.c_str(), L"wbx");
#else
    FILE* f = std::fopen(path.c_str(), "wbx");
#endif
    if (f == nullptr) {
        fail("cannot create temporary file", path, errno);
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    int err = ok ? 0 : errno;
#ifdef _WIN32
    ok = ok && _commit(_fileno(f)) == 0;
#else
    ok = ok && ::fsync(fileno(f)) == 0;
#endif
    if (!ok && err == 0) {
        err = errno;
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        fail("cannot write temporary file", path, err == 0 ? EIO : err);
    }
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes) {
    fs::path tmp = path;
    tmp += "." + random_suffix() + ".tmp";
    try {
        write_synced(tmp, bytes);
        fs::rename(tmp, path);
    } catch (...) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw;
    }
}

}  // namespace zv::fs_utils
