/*
 * Opens a link with the default handler, after checking that a drive path names something that
 * exists.
 */
#include "utils/platform/browser.h"

#include "utils/platform/platform_hooks.h"

namespace zv::platform {

void open_hyperlink(const std::string& url) {
    const bool drive_path = url.size() >= 3 && url[1] == ':' && url[2] == '\\';
    if (!drive_path) {
        detail::open_with_default_handler(url);
        return;
    }
    if (!detail::path_exists(url)) {
        show_critical_messagebox("The file or directory does not exist", "Can't open file or directory");
        return;
    }
    detail::open_with_default_handler(url);
}

}  // namespace zv::platform
