/*
 * Implements the directory-link calls with POSIX lstat, readlink, symlink, unlink and rmdir. Each
 * failure passes errno through throw_errno into a std::system_error in the generic category, whose
 * message names the call and the path.
 */
#include "external/junctions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zv::external {

namespace {

[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + ": " + path.string());
}

}  // namespace

bool islink(const std::filesystem::path& path) {
    struct stat st {};
    // lstat, not stat, so a link is judged as itself and never by its target.
    if (::lstat(path.c_str(), &st) != 0) {
        throw_errno("lstat", path);
    }
    return S_ISLNK(st.st_mode);
}

std::filesystem::path readlink(const std::filesystem::path& path) {
    // readlink writes no terminating NUL and silently cuts a long target, so a result that fills
    // the buffer may be cut. The buffer then doubles (4096, 8192, ...) and the call repeats until
    // the length is strictly smaller than the buffer.
    std::vector<char> buf(4096);
    while (true) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            // readlink answers EINVAL for an entry that is not a symbolic link.
            if (errno == EINVAL) {
                throw NotALinkError("not a link: " + path.string());
            }
            throw_errno("readlink", path);
        }
        if (static_cast<size_t>(n) < buf.size()) {
            return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n)));
        }
        buf.resize(buf.size() * 2);
    }
}

void create_symlink(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        throw_errno("symlink", link);
    }
}

void remove_empty_dir_or_link(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw_errno("lstat", path);
    }
    // A link is unlinked, so its target is left alone; anything else goes to rmdir, which refuses
    // files and directories with content.
    int rc = S_ISLNK(st.st_mode) ? ::unlink(path.c_str()) : ::rmdir(path.c_str());
    if (rc != 0) {
        // Some systems answer EEXIST for a directory that is not empty.
        if (errno == EEXIST) {
            errno = ENOTEMPTY;
        }
        throw_errno("remove", path);
    }
}

}  // namespace zv::external
