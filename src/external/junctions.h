// Directory links: NTFS junctions on Windows, directory symbolic links
// elsewhere. A link is always handled as the link itself; nothing here
// follows one link further than its own target.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zv::external {

// readlink() of an entry that is neither a junction nor a symbolic link.
class NotALinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the entry at `path` is a reparse point (Windows) or a symbolic link
// (POSIX). Throws std::system_error when its attributes cannot be read, for
// instance when nothing exists at `path`.
bool islink(const std::filesystem::path& path);

// The target of the link at `path`: the print name of a junction or symbolic
// link on Windows, the link's content elsewhere. Throws std::system_error
// when the entry cannot be opened or read, NotALinkError for other entries.
std::filesystem::path readlink(const std::filesystem::path& path);

// Creates a directory link at `link` pointing to `target`. Throws
// std::system_error on failure; on failure nothing is left at `link`.
void create_symlink(const std::filesystem::path& link, const std::filesystem::path& target);

// Removes the entry at `path` when it is an empty directory or a link (only
// the link, never what it points to). Throws std::system_error; a directory
// with content gives std::errc::directory_not_empty.
void remove_empty_dir_or_link(const std::filesystem::path& path);

}  // namespace zv::external
