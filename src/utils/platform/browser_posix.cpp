/*
 * Opens links with xdg-open started in its own session, tests existence with stat, and compares
 * path names byte for byte.
 */
#include <sys/stat.h>

#include <exception>

#include "utils/platform/browser.h"
#include "utils/platform/platform_hooks.h"
#include "utils/platform/posix_spawn_util.h"
#include "utils/platform/process_handle.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform::detail {

void open_with_default_handler(const std::string& target) {
    try {
        // The handle reaps xdg-open whenever it ends; its result is not used.
        const ProcessHandle handle(static_cast<std::intptr_t>(spawn({"xdg-open", u_to_fs(target)}, true)));
    } catch (const std::exception& e) {
        // A failed start is only logged. The caller gets no result either way.
        log(LogLevel::warning, std::string("Browser: cannot open ") + target + ": " + e.what());
    }
}

bool path_exists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as absent.
    return stat(path.c_str(), &st) == 0;
}

bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native();
}

}  // namespace zv::platform::detail
