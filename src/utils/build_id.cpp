/*
 * Reads the build identifier from the first line of a file, following one "ref: " indirection as
 * found in .git/HEAD. get_git_sha1_auto reads build.sha1 in bundle mode and the checkout's HEAD
 * otherwise. save_git_sha1_to_file writes the checkout's value as one line, in the form bundle
 * mode reads.
 */
#include "utils/build_id.h"

#include <fstream>

#include "utils/paths.h"

namespace zv::build_id {

namespace fs = std::filesystem;

namespace {

// getline stops at the first "\n", and trailing CRs are stripped, so a CRLF file gives the same
// text; an unopenable file or an empty first line gives nullopt.
std::optional<std::string> first_line(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

}  // namespace

// Only one level is followed. HEAD holding "ref: refs/heads/main" reads .git/refs/heads/main, a
// ref with no file of its own gives nullopt, and a detached HEAD gives its hash directly.
std::optional<std::string> get_sha1_from_file(const fs::path& base_dir, const fs::path& relative_path) {
    auto line = first_line(base_dir / relative_path);
    static constexpr std::string_view ref_prefix = "ref: ";
    if (line && line->starts_with(ref_prefix)) {
        return first_line(base_dir / paths::from_utf8(line->substr(ref_prefix.size())));
    }
    return line;
}

std::optional<std::string> get_sha1_from_git_controlled(const fs::path& directory) {
    return get_sha1_from_file(directory / ".git", "HEAD");
}

std::optional<std::string> get_git_sha1_auto() {
    if (paths::is_bundle_mode()) {
        return get_sha1_from_file(paths::get_base_path(), "build.sha1");
    }
    return get_sha1_from_git_controlled(paths::get_base_path());
}

void save_git_sha1_to_file(const fs::path& directory, const fs::path& dump_file) {
    try {
        std::error_code ec;
        // The old file is removed first so that a failed lookup leaves no stale identifier behind.
        fs::remove(dump_file, ec);
        auto sha1 = get_sha1_from_git_controlled(directory);
        if (!sha1) {
            return;
        }
        std::ofstream out(dump_file, std::ios::binary | std::ios::trunc);
        // The trailing newline is stripped again by first_line when the file is read.
        out << *sha1 << '\n';
    } catch (...) {
        // A build without an identifier still works; its reports say "N/A".
    }
}

}  // namespace zv::build_id
