/*
 * Derives every program path from the running executable. The program counts as a bundle when a
 * common_resources directory sits beside the executable; otherwise paths hang off the checkout's
 * top directory, taken from ZV_SOURCE_TREE at build time or, without it, the executable's
 * directory. Per-user directories come from environment variables, falling back to the home
 * directory. A static override replaces the executable path for tests, which moves every path
 * derived from it.
 */
#include "utils/paths.h"

#include <cstdlib>
#include <stdexcept>

#include "launcher_config/launcher_config.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::paths {

namespace fs = std::filesystem;

namespace {

// Function-local static so the override exists before any caller uses it; empty means no override.
Path& executable_override() {
    static Path p;
    return p;
}

Path join(Path base, std::initializer_list<Path> relative) {
    for (const auto& r : relative) {
        base /= r;
    }
    return base;
}

// The checkout this build was configured from.
Path checkout_top() {
#ifdef ZV_SOURCE_TREE
    return Path(ZV_SOURCE_TREE);
#else
    return running_executable_path().parent_path();
#endif
}

}  // namespace

Path running_executable_path() {
    if (!executable_override().empty()) {
        return executable_override();
    }
#ifdef _WIN32
    // 32768 wide characters is the longest path Windows allows; the call returns the count written
    // without the terminating null, so the resize trims the buffer to the path.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return Path(buf);
#else
    // read_symlink throws std::filesystem::filesystem_error when the link cannot be read.
    return fs::read_symlink("/proc/self/exe");
#endif
}

void set_executable_path_for_tests(const Path& path) { executable_override() = path; }

bool is_bundle_mode() {
    std::error_code ec;
    // The error_code overload makes a failing check count as source mode instead of throwing.
    return fs::is_directory(running_executable_path().parent_path() / "common_resources", ec);
}

Path get_external_executable_dir(std::initializer_list<Path> relative) {
    return join(is_bundle_mode() ? running_executable_path().parent_path() : checkout_top(), relative);
}

Path get_external_executable() {
    if (!is_bundle_mode()) {
        throw std::runtime_error(
            "The path of the launcher executable is only known for the packaged program");
    }
    return running_executable_path();
}

Path get_base_path(std::initializer_list<Path> relative) {
    return join(is_bundle_mode() ? running_executable_path().parent_path() : checkout_top(), relative);
}

Path get_source_path(std::initializer_list<Path> relative) {
    return join(get_base_path({"src"}), relative);
}

Path get_common_resources_path(std::initializer_list<Path> relative) {
    return join(get_base_path({"common_resources"}), relative);
}

Path get_resources_path(std::initializer_list<Path> relative) {
    // In source mode resources are split by the launcher configuration, e.g.
    // resources/<config_dir>/relative.
    Path base = is_bundle_mode() ? get_base_path({"resources"})
                                 : get_base_path({"resources", launcher_config::config().config_dir});
    return join(base, relative);
}

Path get_user_home_directory() {
#ifdef _WIN32
    // An empty variable counts as unset, so the lookup falls through to HOME and finally the
    // current directory.
    if (const wchar_t* p = _wgetenv(L"USERPROFILE"); p != nullptr && *p != L'\0') {
        return Path(p);
    }
#endif
    if (const char* p = std::getenv("HOME"); p != nullptr && *p != '\0') {
        return Path(p);
    }
    return fs::current_path();
}

Path get_user_documents_directory() { return get_user_home_directory() / "Documents"; }

Path get_local_user_directory(std::initializer_list<Path> relative) {
#ifdef _WIN32
    if (const wchar_t* p = _wgetenv(L"LOCALAPPDATA"); p != nullptr && *p != L'\0') {
        return join(Path(p), relative);
    }
    return join(get_user_home_directory() / "AppData" / "Local", relative);
#else
    // Outside Windows LOCALAPPDATA is still honoured before ~/.local/share.
    if (const char* p = std::getenv("LOCALAPPDATA"); p != nullptr && *p != '\0') {
        return join(Path(p), relative);
    }
    return join(get_user_home_directory() / ".local" / "share", relative);
#endif
}

Path get_launcher_directory(std::initializer_list<Path> relative) {
    return join(get_local_user_directory({launcher_config::config().settings_directory}), relative);
}

std::string to_utf8(const Path& path) {
    // In C++20 u8string is std::u8string, so its bytes are copied into a plain std::string.
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

Path from_utf8(std::string_view text) {
    return Path(std::u8string(text.begin(), text.end()));
}

void mkdir_p(const Path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        throw fs::filesystem_error("mkdir_p", path, ec);
    }
    // create_directories reports no error when the path already exists, so a regular file at the
    // path is caught here and reported as file_exists.
    if (!fs::is_directory(path)) {
        throw fs::filesystem_error("mkdir_p", path, std::make_error_code(std::errc::file_exists));
    }
}

}  // namespace zv::paths
