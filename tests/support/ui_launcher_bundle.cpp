/*
 * Copies the built launcher into a sandbox with common_resources and devmode.conf beside it, then
 * registers the copy as the executable that para starts for task children.
 */
#include "support/ui_launcher_bundle.h"

#include <fstream>

#include "utils/para/para.h"

namespace zv::test {

namespace fs = std::filesystem;

LauncherBundle::LauncherBundle(const nlohmann::json& devmode) {
    executable_ = dir_ / fs::path(ZV_LAUNCHER_EXE).filename();
    fs::copy_file(ZV_LAUNCHER_EXE, executable_);
    fs::create_directories(dir_ / "common_resources");
    write_devmode(devmode);
    para::set_child_executable(executable_);
}

LauncherBundle::~LauncherBundle() {
    // Task children are waited for before dir_, which holds their executable, is destroyed after
    // this body.
    para::wait_for_children();
    para::set_child_executable({});
}

void LauncherBundle::write_devmode(const nlohmann::json& devmode) const {
    std::ofstream(dir_ / "devmode.conf") << devmode.dump(4);
}

}  // namespace zv::test
