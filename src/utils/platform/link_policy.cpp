/*
 * Judges a link before it reaches the default handler, and opens it only when the verdict is open.
 * check_link tests in a fixed order: empty text or control characters first, then network paths,
 * then local absolute paths against the roots, then the scheme. http and https are checked for a
 * host and allowed characters, and steam is limited to the run link. open_checked_link turns the
 * verdict into opening the link, a critical box, or a warning in the log. The link is always
 * logged through printable.
 */
#include "utils/platform/link_policy.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "utils/platform/browser.h"
#include "utils/platform/platform_hooks.h"

namespace zv::platform {

namespace fs = std::filesystem;

namespace {

// ASCII-only tests, unlike <cctype>. Bytes of UTF-8 characters never count as letters, whatever
// the locale.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view s) {
    std::string out(s);
    // Cast to unsigned char before tolower, which is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The scheme of `link` ("https" of "https://..."), or empty when it has
// none. A single letter before the colon is a drive, not a scheme.
std::string scheme_of(std::string_view link) {
    const auto colon = link.find(':');
    // colon < 2 rejects a single letter before the colon, which is a drive, and a leading colon.
    // For example, "C:\x" has its colon at 1, so it has no scheme.
    if (colon == std::string_view::npos || colon < 2 || !is_alpha(link[0])) {
        return {};
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = link[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return lower(link.substr(0, colon));
}

// An address whose every character may stand in a URL as it is: the
// unreserved and reserved characters, '%', and the bytes of UTF-8
// characters. Quotes, spaces, angle brackets and backslashes would let the
// address be read as more than one argument or as another address.
bool address_characters_ok(std::string_view link) {
    // Bytes 0x80 and above pass, so addresses with non-ASCII hosts or paths stay allowed.
    static constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
    return std::all_of(link.begin(), link.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || allowed.find(c) != std::string_view::npos;
    });
}

LinkCheck web_address(std::string_view link, std::size_t scheme_length) {
    const std::string_view rest = link.substr(scheme_length + 1);
    if (rest.substr(0, 2) != "//") {
        return {LinkVerdict::refused, "a web address needs \"//\" and a host"};
    }
    // The authority runs from after "//" to the first '/', '?' or '#'. When none of these is
    // found, npos - 2 is still huge, so substr takes the rest. Example: "//user@host:80/x" gives
    // "user@host:80".
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos
                                                       ? 0
                                                       : authority.rfind('@') + 1);
    if (host.empty() || host.front() == ':') {
        return {LinkVerdict::refused, "a web address needs a host"};
    }
    // The character check covers the whole link, scheme included.
    if (!address_characters_ok(link)) {
        return {LinkVerdict::refused, "the address holds characters that do not belong in an address"};
    }
    return {LinkVerdict::open, {}};
}

// "steam://run/<app id>": the Steam client starts that game's launcher.
bool steam_run_link(std::string_view link) {
    constexpr std::string_view prefix = "steam://run/";
    if (link.size() <= prefix.size() || link.size() > prefix.size() + 10 ||
        lower(link.substr(0, prefix.size())) != prefix) {
        return false;
    }
    const std::string_view id = link.substr(prefix.size());
    return std::all_of(id.begin(), id.end(), is_digit);
}

bool drive_path(std::string_view link) {
    // Accepts a drive letter followed by either separator, as in "C:\" or "c:/".
    return link.size() >= 3 && is_alpha(link[0]) && link[1] == ':' && (link[2] == '\\' || link[2] == '/');
}

bool network_path(std::string_view link) {
    // Any two leading separators in any mix count: "\\host", "//host", or "\/host".
    return link.size() >= 2 && (link[0] == '\\' || link[0] == '/') && (link[1] == '\\' || link[1] == '/');
}

fs::path from_utf8(std::string_view text) {
    // The link text is UTF-8. Building the path from a u8string keeps non-ASCII names intact on
    // Windows, where a plain std::string would be read in the code page.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Whether `path` is `root` or lies below it; both absolute and normal.
bool inside(const fs::path& path, const fs::path& root) {
    // Walks the root's elements and the path's elements in step. Each root element must match the
    // next path element by same_path_name. For root "/a/b/", whose trailing empty element is
    // skipped, "/a/b" and "/a/b/c" are inside and "/a/bc" is not.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) {
            continue;  // the trailing separator of "dir/"
        }
        if (p == path.end() || !detail::same_path_name(*p, *r)) {
            return false;
        }
        ++p;
    }
    return true;
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
        // Empty and relative roots never match. Each root is normalised, so "/x/../y" compares as
        // "/y".
        return !root.empty() && root.is_absolute() && inside(path, root.lexically_normal());
    });
}

LinkCheck local_path(const std::string& link, const LinkRoots& roots) {
    // Normalised before the root test, so ".." cannot step out of a root.
    // "/launcher/mods/../../etc" is tested as "/etc".
    const fs::path path = from_utf8(link).lexically_normal();
    if (!path.is_absolute()) {
        return {LinkVerdict::refused, "not an absolute path"};
    }
    const bool for_directories = inside_any(path, roots.directories);
    // A path may lie inside both kinds of root. Being inside a files root also admits directories.
    const bool for_files = inside_any(path, roots.files);
    if (!for_directories && !for_files) {
        return {LinkVerdict::refused, "not inside a directory of the launcher"};
    }
    std::error_code ec;
    // status follows links. Any error leaves a status that does not count as existing, so the link
    // is reported as missing.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        return {LinkVerdict::missing, "nothing exists there"};
    }
    // A path that lies only under directory roots is refused unless it is a directory.
    if (!fs::is_directory(status) && !for_files) {
        return {LinkVerdict::refused, "only directories are opened there"};
    }
    return {LinkVerdict::open, {}};
}

// The link as it may stand in one log line: control characters escaped,
// and cut short when long.
std::string printable(const std::string& link) {
    // Keeps up to 300 bytes of the link, then adds "..." to mark the cut. Each control byte
    // becomes four characters, for example 0x0A becomes "\x0A".
    constexpr std::size_t limit = 300;
    std::string out;
    for (std::size_t i = 0; i < link.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(link[i]);
        if (c < 0x20 || c == 0x7f) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (link.size() > limit) {
        out += "...";
    }
    return out;
}

}  // namespace

LinkCheck check_link(const std::string& link, const LinkRoots& roots) {
    if (link.empty()) {
        return {LinkVerdict::refused, "empty"};
    }
    // Control characters are refused before anything else, so no later check ever sees a line
    // break or tab.
    if (std::any_of(link.begin(), link.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return {LinkVerdict::refused, "it holds control characters"};
    }
    // Tested before the local-path case, because "//host" also starts with '/'.
    if (network_path(link)) {
        return {LinkVerdict::refused, "network paths are not opened"};
    }
    // A leading '/' or a drive letter makes a local path. Such a link never reaches the scheme
    // test.
    if (drive_path(link) || link.front() == '/') {
        return local_path(link, roots);
    }
    const std::string scheme = scheme_of(link);
    if (scheme == "http" || scheme == "https") {
        return web_address(link, scheme.size());
    }
    // Steam links other than the run link fall through to the protocol refusal below.
    if (scheme == "steam" && steam_run_link(link)) {
        return {LinkVerdict::open, {}};
    }
    if (!scheme.empty()) {
        return {LinkVerdict::refused, "the protocol \"" + scheme + "\" is not opened"};
    }
    // No scheme: relative paths and bare host names such as "example.com" end here.
    return {LinkVerdict::refused, "neither a web address nor an absolute path"};
}

bool open_checked_link(const std::string& link, const LinkRoots& roots) {
    const LinkCheck check = check_link(link, roots);
    switch (check.verdict) {
    case LinkVerdict::open:
        // Logged before opening, since open_hyperlink reports no result.
        log(LogLevel::info, "Browser: Opening " + printable(link));
        open_hyperlink(link);
        return true;
    case LinkVerdict::missing:
        log(LogLevel::warning, "Browser: Cannot open " + printable(link) + ": " + check.reason);
        show_critical_messagebox("The file or directory does not exist", "Can't open file or directory");
        return false;
    // refused breaks out to the warning after the switch, as would a verdict outside the three
    // named ones.
    case LinkVerdict::refused:
        break;
    }
    log(LogLevel::warning, "Browser: Refused to open the link " + printable(link) + ": " + check.reason);
    return false;
}

}  // namespace zv::platform
