// File-system helpers: writability tests, broken-link detection, atomic
// replacement of a file, and blocks that absorb chosen failures.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <ios>
#include <string_view>
#include <system_error>

namespace zv::fs_utils {

// std::fopen for a path in the system's own encoding (wide on Windows).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Replaces the contents of `path` with `bytes` so that a reader (or the next
// start after a crash or a full disk) sees either the old file or the new one
// whole, never a truncated mix: the bytes go to a temporary file beside it,
// which is flushed to disk and then renamed over `path`. The directory must
// exist. Throws std::filesystem::filesystem_error; the temporary file is
// removed on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Whether `path` is a file that Windows redirected into the per-user virtual
// store (<local user directory>/VirtualStore) instead of the protected
// directory it names (under SYSTEMDRIVE, PROGRAMFILES, PROGRAMFILES(X86),
// ProgramW6432 or SYSTEMROOT).
bool is_file_in_virtual_store(const std::filesystem::path& path);

// Whether a new file can really be created in the directory `path`: creates
// and deletes a file named "Veraror_Udedorud_temp_..." there. False when
// `path` is no directory, on any failure, and when the file landed in the
// virtual store.
bool is_dir_writable(const std::filesystem::path& path);

// False when `path` is not a file; otherwise whether it opens for appending.
// Access denied answers false; other failures throw filesystem_error.
bool is_file_writable(const std::filesystem::path& path);

// Whether `name` (UTF-8) is one directory entry name that Windows stores
// and opens under exactly this name, so that two different names never reach
// one file: not empty, not "." or "..", not ending in a dot or a space, no
// control character and none of <>:"/\|?*, and not a device name (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, in any letter case, with or
// without an extension). The same rule holds on every system, so that a
// document accepted here is accepted on Windows.
bool is_portable_name(std::string_view name);

// True for a directory entry (a junction or symbolic link included) whose
// contents cannot be listed because its target does not exist. False when
// listing is denied and for anything that is not a directory; other failures
// throw filesystem_error.
bool is_broken_junction(const std::filesystem::path& path);

// Deletes the entry at `path` without ever reaching through a link: a link
// (a junction, a directory or file symbolic link) is removed as the link
// itself; a directory is removed with everything below it, every link met
// inside removed as a link without descending into it; a file is removed.
// Read-only attributes on the way are cleared first. Throws
// std::system_error (std::filesystem::filesystem_error included); what was
// removed before a failure stays removed.
void remove_tree(const std::filesystem::path& path);

// `path` made absolute with every link on it (junctions included) resolved
// through the platform's readlink, one element at a time, and "." and ".."
// applied to the resolved directories, like a canonical path that also sees
// through junctions. Every element must exist. Throws std::system_error, and
// filesystem_error "too many levels of symbolic links" after 40 links.
std::filesystem::path resolve_links(const std::filesystem::path& path);

namespace detail {
template <typename Kind>
bool is_kind(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const Kind&) {
        return true;
    } catch (...) {
        return false;
    }
}

inline bool is_enoent(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }
}  // namespace detail

// Runs `block`; a failure of one of `Kinds` ends it silently (returns false),
// any other propagates. Returns true when the block completed.
//   ignore_exceptions<std::out_of_range>([&] { ... });
template <typename... Kinds, typename Block>
bool ignore_exceptions(Block&& block) {
    try {
        std::forward<Block>(block)();
        return true;
    } catch (...) {
        if ((detail::is_kind<Kinds>(std::current_exception()) || ...)) {
            return false;
        }
        throw;
    }
}

// Runs `block`; an operating-system call failing with ENOENT (no such file or
// directory: removing, renaming, listing) ends it silently (returns false).
template <typename Block>
bool ignore_nosuchfile_exception(Block&& block) {
    try {
        std::forward<Block>(block)();
        return true;
    } catch (const std::filesystem::filesystem_error& e) {
        if (detail::is_enoent(e.code())) {
            return false;
        }
        throw;
    }
}

// The same for file input and output (opening, reading, writing) failing
// with ENOENT: any std::system_error with that code (std::ios_base::failure
// and filesystem_error included).
template <typename Block>
bool ignore_nosuchfile_ioerror(Block&& block) {
    try {
        std::forward<Block>(block)();
        return true;
    } catch (const std::system_error& e) {
        if (detail::is_enoent(e.code())) {
            return false;
        }
        throw;
    }
}

}  // namespace zv::fs_utils
