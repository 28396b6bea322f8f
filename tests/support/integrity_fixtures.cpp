/*
 * Builds small file trees for tests and describes a directory as a sorted map from relative path
 * to a description, so two trees can be compared with a single equality check.
 */
#include "support/integrity_fixtures.h"

#include <fstream>
#include <iterator>

namespace zv::test {

namespace fs = std::filesystem;

std::string native_rel(const std::string& slash_separated) {
    return fs::path(slash_separated).make_preferred().string();
}

std::vector<std::string> make_tree(const fs::path& root, const std::vector<std::string>& entries) {
    std::vector<std::string> files;
    for (const auto& entry : entries) {
        // A trailing slash marks a directory: it is created with its parents and left out of the
        // returned list.
        if (!entry.empty() && entry.back() == '/') {
            fs::create_directories(root / entry);
            continue;
        }
        fs::path full = root / entry;
        fs::create_directories(full.parent_path());
        // A file's content is its own slash-separated path: for example, "@mod/b.txt" holds those
        // 10 bytes, so no two files have equal contents.
        std::ofstream(full, std::ios::binary) << entry;
        files.push_back(native_rel(entry));
    }
    return files;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A missing root, checked without following a link, gives an empty map instead of an iterator
    // error.
    if (!fs::exists(fs::symlink_status(root, ec))) {
        return out;
    }
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none);
         it != fs::recursive_directory_iterator(); ++it) {
        // Keys use '/' on every platform.
        std::string rel = fs::relative(it->path(), root).generic_string();
        // The link test comes before the directory test because the iterator does not follow
        // links, so a link to a directory is described rather than descended into.
        if (it->is_symlink()) {
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "dir";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[rel] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

}  // namespace zv::test
