/*
 * Filesystem helpers that open files by native path and raise failures as filesystem_error with
 * generic errno codes. is_dir_writable probes a directory with a randomly named new file. It
 * counts the directory as not writable when is_file_in_virtual_store finds that Windows redirected
 * the probe to the VirtualStore. resolve_links expands links one path element at a time.
 * write_file_atomically writes a synced temporary file beside the target and renames it over the
 * target.
 */
#include "utils/fs_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "external/junctions.h"
#include "utils/paths.h"
#include "utils/platform/unicode_helpers.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zv::fs_utils {

namespace fs = std::filesystem;

std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
    // The mode is widened byte by byte, which holds for its ASCII letters.
    std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

namespace {

std::string random_suffix() {
    // Each thread has its own generator, seeded once, so concurrent callers share no state.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(12, '0');
    for (auto& c : s) {
        // 16 divides 2^64, so each digit is equally likely; 12 digits give 48 random bits.
        c = digits[gen() % 16];
    }
    return s;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Writes, flushes and syncs `bytes` into a new file at `path`.
void write_synced(const fs::path& path, std::string_view bytes) {
    // The "x" mode asks for exclusive creation, so an existing file makes the open fail instead of
    // being truncated.
    FILE* f = open_file(path, "wbx");
    if (f == nullptr) {
        fail("cannot create temporary file", path, errno);
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    // The first failing step's errno is kept, so a later step cannot replace it.
    int err = ok ? 0 : errno;
#ifdef _WIN32
    ok = ok && _commit(_fileno(f)) == 0;
#else
    // The data must reach the disk before the caller renames the file into place.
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
        // EIO stands in when no step set errno, so the error code is never 0.
        fail("cannot write temporary file", path, err == 0 ? EIO : err);
    }
}

// Creates a new file at `path` (failing when it exists) and closes it.
bool create_new_file(const fs::path& path) {
    FILE* f = open_file(path, "wbx");
    if (f == nullptr) {
        return false;
    }
    return std::fclose(f) == 0;
}

// The value of an environment variable as a path; empty when unset.
fs::path env_path(const char* name) {
#ifdef _WIN32
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wide.c_str());
    return v == nullptr ? fs::path() : fs::path(v);
#else
    const char* v = std::getenv(name);
    // On POSIX, environment bytes are taken as UTF-8.
    return v == nullptr ? fs::path() : paths::from_utf8(v);
#endif
}

// The elements of `p` below its root (those of C:\a\b are a and b),
// without empty ones (a trailing separator).
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    // relative_path drops the root name and root directory. A trailing separator yields an empty
    // element, which is skipped.
    for (const auto& c : p.relative_path()) {
        if (!c.empty()) {
            out.push_back(c);
        }
    }
    return out;
}

bool same_name(const fs::path& a, const fs::path& b) {
    // Both names go through UTF-8 to a caseless comparison, as Windows compares names.
    return platform::caseless_equal(paths::to_utf8(a), paths::to_utf8(b));
}

}  // namespace

bool is_portable_name(std::string_view name) {
    // Windows drops a trailing dot or space from a name, so such a name would not survive as
    // given.
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
        return false;
    }
    for (const char c : name) {
        // Rejects control bytes below 0x20 and the characters Windows reserves.
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    // Windows opens a device for these names whatever follows the first dot,
    // and ignores spaces before that dot.
    std::string_view stem = name.substr(0, name.find('.'));
    // For example, "nul .txt" gives the stem "nul " and then "NUL", which is rejected.
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    std::string upper;
    for (const char c : stem) {
        // Only ASCII letters are uppercased; other bytes, including multibyte UTF-8, pass
        // unchanged.
        upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    static constexpr std::string_view devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : devices) {
        if (upper == device) {
            return false;
        }
    }
    // COM0-COM9 and LPT0-LPT9, also with the superscript digits 1, 2 and 3.
    if (upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
        // The rest after the three letters: "COM1" gives "1" and is rejected, while "COM10" gives
        // "10" and passes.
        std::string_view digit = std::string_view(upper).substr(3);
        if ((digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
            digit == "\xc2\xb3") {
            return false;
        }
    }
    return true;
}

bool is_file_in_virtual_store(const fs::path& path) {
    std::error_code ec;
    // When the path cannot be resolved, no redirection is reported.
    fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) {
        return false;
    }
    const auto real_parts = components(real);
    const fs::path store = paths::get_local_user_directory({"VirtualStore"});
    // Unset variables are skipped below.
    for (const char* name : {"SYSTEMDRIVE", "PROGRAMFILES", "PROGRAMFILES(X86)", "ProgramW6432", "SYSTEMROOT"}) {
        const fs::path protected_dir = env_path(name);
        if (protected_dir.empty()) {
            continue;
        }
        // The drive ("C:") and the elements below the root are compared
        // apart: a drive alone (SYSTEMDRIVE) has no element of its own.
        const auto prefix = components(protected_dir);
        // Example: for C:\Program Files\Game\x with PROGRAMFILES at C:\Program Files, prefix is
        // [Program Files] and real_parts is [Program Files, Game, x].
        if (!same_name(protected_dir.root_name(), real.root_name()) || prefix.size() > real_parts.size()) {
            continue;
        }
        bool match = true;
        for (size_t i = 0; i < prefix.size() && match; ++i) {
            match = same_name(prefix[i], real_parts[i]);
        }
        if (!match) {
            continue;
        }
        // Windows keeps the redirected file under the store, below the
        // protected directory's own name ("Program Files"), or directly for
        // the drive itself.
        fs::path mapped = prefix.empty() ? store : store / prefix.back();
        // In that example, mapped becomes <store>\Program Files\Game\x.
        for (size_t i = prefix.size(); i < real_parts.size(); ++i) {
            mapped /= real_parts[i];
        }
        // The first existing mapping answers true; an error from exists counts as absent.
        if (fs::exists(mapped, ec)) {
            return true;
        }
    }
    return false;
}

bool is_dir_writable(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return false;
    }
    // Up to 10 names are tried. A name collision retries, and any other creation failure answers
    // false.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const fs::path probe = path / ("Veraror_Udedorud_temp_" + random_suffix());
        if (!create_new_file(probe)) {
            if (errno == EEXIST) {
                continue;
            }
            spdlog::debug("fs_utils: {} is not writable: {}", paths::to_utf8(path), std::strerror(errno));
            return false;
        }
        try {
            // If the VirtualStore received the probe, writes here are redirected, so the directory
            // counts as not writable.
            const bool redirected = is_file_in_virtual_store(probe);
            fs::remove(probe);
            return !redirected;
        } catch (const std::exception& e) {
            spdlog::debug("fs_utils: writability test in {} failed: {}", paths::to_utf8(path), e.what());
            fs::remove(probe, ec);
            return false;
        }
    }
    return false;
}

bool is_file_writable(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return false;
    }
    // "ab" opens for writing without truncating, so the file's content stays intact.
    FILE* f = open_file(path, "ab");
    if (f == nullptr) {
        const int err = errno;
        // Permission and read-only errors mean "not writable"; any other error throws.
        if (err == EACCES || err == EPERM || err == EROFS) {
            return false;
        }
        fail("cannot open for appending", path, err);
    }
    std::fclose(f);
    return true;
}

bool is_broken_junction(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link still has a status.
    const auto status = fs::symlink_status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) {
            return false;
        }
        throw fs::filesystem_error("is_broken_junction", path, ec);
    }
    if (!fs::is_directory(status) && !fs::is_symlink(status)) {
        return false;
    }
    // Opening the directory follows the link, so success means the target exists.
    fs::directory_iterator it(path, ec);
    if (!ec) {
        return false;
    }
    // A missing target is what makes the junction broken.
    if (ec == std::errc::no_such_file_or_directory) {
        return true;
    }
    if (ec == std::errc::permission_denied || ec == std::errc::not_a_directory) {
        return false;
    }
    throw fs::filesystem_error("is_broken_junction", path, ec);
}

fs::path resolve_links(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    // out holds the resolved prefix. The elements still to resolve are taken from the front of
    // rest.
    fs::path out = absolute.root_path();
    const fs::path relative = absolute.relative_path();
    std::deque<fs::path> rest(relative.begin(), relative.end());
    int links = 0;
    while (!rest.empty()) {
        const fs::path element = rest.front();
        rest.pop_front();
        if (element.empty() || element == ".") {
            continue;
        }
        if (element == "..") {
            // ".." applies to the already resolved prefix, so it climbs out of a link's target and
            // not out of the link's own path; at the root it stays there.
            out = out.parent_path();
            continue;
        }
        const fs::path next = out / element;
        if (!external::islink(next)) {
            out = next;
            continue;
        }
        // More than 40 expansions fail, which also stops link cycles.
        if (++links > 40) {
            throw fs::filesystem_error("resolve_links", path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
        }
        fs::path target = external::readlink(next);
#ifdef _WIN32
        // A print name may carry the long-path prefix.
        if (target.native().starts_with(L"\\\\?\\")) {
            // Drops the four-character prefix.
            target = fs::path(target.native().substr(4));
        }
#endif
        if (target.empty()) {
            throw fs::filesystem_error("resolve_links: link without a target", next,
                                       std::make_error_code(std::errc::invalid_argument));
        }
        // The target's elements are resolved in turn, from the link's own
        // directory or from the target's root.
        if (target.has_root_path()) {
            // An absolute target restarts from its own root. A relative target continues from the
            // link's directory, which out still holds.
            out = target.root_path();
        }
        const fs::path target_rest = target.relative_path();
        // The target's elements go before the remaining ones, keeping their order.
        rest.insert(rest.begin(), target_rest.begin(), target_rest.end());
    }
    return out;
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
    fs::path tmp = path;
    // The temporary file sits beside path, so the rename stays within one directory.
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
