// Where the program's files, resources and per-user data are.
//
// The program runs in bundle mode (from the tree that `cmake --install`
// produces: a common_resources directory beside the executable) or in source
// mode (from a build tree of a checkout; the checkout's top directory is the
// source tree the build was configured from). Every function that takes
// `relative` components joins them onto its result.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zv::paths {

using Path = std::filesystem::path;

// True when running from an installed bundle.
bool is_bundle_mode();

// The running executable's path (from /proc/self/exe or GetModuleFileNameW).
Path running_executable_path();

Path get_external_executable_dir(std::initializer_list<Path> relative = {});
// Bundle mode only; throws std::runtime_error in source mode.
Path get_external_executable();
Path get_base_path(std::initializer_list<Path> relative = {});
Path get_source_path(std::initializer_list<Path> relative = {});
Path get_common_resources_path(std::initializer_list<Path> relative = {});
Path get_resources_path(std::initializer_list<Path> relative = {});
Path get_user_home_directory();
Path get_user_documents_directory();
Path get_local_user_directory(std::initializer_list<Path> relative = {});
Path get_launcher_directory(std::initializer_list<Path> relative = {});

// A path as UTF-8 text, and back.
std::string to_utf8(const Path& path);
Path from_utf8(std::string_view text);

// Creates the directory and all missing parents; an existing directory is no
// failure, anything else throws std::filesystem::filesystem_error.
void mkdir_p(const Path& path);

// Test seam: replaces the executable path that the mode and the paths are
// derived from (empty restores the real one).
void set_executable_path_for_tests(const Path& path);

}  // namespace zv::paths
