// Which links the launcher window hands to the system. Texts shown in the
// window carry links from outside (news, server names, task messages), and
// the system's default handler runs whatever it is given, so every link the
// player presses is judged first:
//   - web addresses (http and https) are opened;
//   - the Steam client's "steam://run/<app id>" link is opened;
//   - an absolute local path is opened when it lies inside a directory the
//     launcher keeps (its own directory, the mods directory): directories
//     anywhere below such a root, files only below the roots given for
//     files (the logs), because opening a file may run it;
//   - everything else is refused: other protocols ("file:", "javascript:",
//     ...), network paths ("\\host\share", "//host/share"), relative paths,
//     and texts with control characters or characters that do not belong
//     in an address.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zv::platform {

struct LinkRoots {
    // Existing directories at or below these may be opened.
    std::vector<std::filesystem::path> directories;
    // Existing files (and directories) at or below these may be opened.
    std::vector<std::filesystem::path> files;
};

enum class LinkVerdict {
    open,     // hand it to the default handler
    missing,  // a local path inside a root where nothing exists
    refused,  // never opened
};

struct LinkCheck {
    LinkVerdict verdict = LinkVerdict::refused;
    // Why the link is refused or missing, for the log.
    std::string reason;
};

LinkCheck check_link(const std::string& link, const LinkRoots& roots);

// check_link, then: open hands the link to open_hyperlink; missing shows
// the critical box "The file or directory does not exist"; refused is
// logged as a warning. Returns whether the link was handed on.
bool open_checked_link(const std::string& link, const LinkRoots& roots);

}  // namespace zv::platform
