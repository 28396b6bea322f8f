// The build identifier: the source revision (40 hexadecimal digits) the
// program was built from. Bundle mode reads the first line of build.sha1
// among the program's files; source mode reads the checkout's .git/HEAD.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zv::build_id {

// The first line of base_dir/relative_path without its line end. A line
// "ref: <path>" names a file relative to base_dir whose first line is read
// instead. A missing or empty file gives nullopt.
std::optional<std::string> get_sha1_from_file(const std::filesystem::path& base_dir,
                                              const std::filesystem::path& relative_path);

// get_sha1_from_file(directory/.git, "HEAD").
std::optional<std::string> get_sha1_from_git_controlled(const std::filesystem::path& directory);

// The identifier of the running program, or nullopt when it cannot be found.
std::optional<std::string> get_git_sha1_auto();

// Build step: writes the identifier of the checkout `directory` into
// `dump_file`, removing an existing file first. Failures are ignored (no
// identifier, no file).
void save_git_sha1_to_file(const std::filesystem::path& directory, const std::filesystem::path& dump_file);

}  // namespace zv::build_id
