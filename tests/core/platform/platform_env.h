// Test helpers for the platform tests: fake programs put first on PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/sandbox.h"

namespace zv::platform::testing {

// Puts `dir` first on PATH for the object's lifetime.
class ScopedPath {
public:
    explicit ScopedPath(const std::filesystem::path& dir) {
        const char* old = std::getenv("PATH");
        old_ = old != nullptr ? old : "";
        setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
    }
    // Only `dir` on PATH.
    ScopedPath(const std::filesystem::path& dir, bool only) : ScopedPath(dir) {
        if (only) {
            setenv("PATH", dir.string().c_str(), 1);
        }
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::string old_;
};

// Writes an executable shell script `name` into `dir`.
inline std::filesystem::path write_script(const test::Sandbox& box, const std::string& rel,
                                          const std::string& body) {
    const auto path = box.write(rel, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace zv::platform::testing
