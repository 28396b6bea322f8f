// Opening a link or a local file or directory with the system's default
// handler (the shell's "open" on Windows, xdg-open elsewhere).
#pragma once

#include <filesystem>
#include <string>

namespace zv::platform {

// Opens `url` at once, on the calling thread. A drive path ("C:\...") to
// nothing shows the critical message box "The file or directory does not
// exist" instead. The handler's result is not examined.
void open_hyperlink(const std::string& url);

namespace detail {
// Hands the text `target` (a link or a path) to the handler, converted to
// the operating system's form.
void open_with_default_handler(const std::string& target);
bool path_exists(const std::string& path);
// Whether two path elements name the same entry: exactly on POSIX,
// caselessly on Windows.
bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b);
}  // namespace detail

}  // namespace zv::platform
