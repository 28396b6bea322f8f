// Fixtures for the integrity, metadata-file and quick-check tests: building
// small mod trees and taking snapshots of everything below a directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zv::test {

// Creates every path of `entries` below `root`: a path ending in '/' is a
// directory, anything else a file whose content is its own path (so that
// files differ). Returns the file paths (without directories), as given.
std::vector<std::string> make_tree(const std::filesystem::path& root, const std::vector<std::string>& entries);

// Every entry below `root` (links not followed) -> a description: "dir",
// "link:<target>", or "file:<content>".
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Joins path components with the system's separator ("@mod", "a", "b.txt").
std::string native_rel(const std::string& slash_separated);

}  // namespace zv::test
