// A build without resources/config_select: these definitions take the place
// of the ones cmake generates, exactly as in such a build.
#include <gtest/gtest.h>

#include "launcher_config/launcher_config.h"

namespace zv::launcher_config::embedded {
const char* const config_select = "";
const char* const configuration_json = "";
}  // namespace zv::launcher_config::embedded

namespace zv::launcher_config {
namespace {

TEST(LauncherConfigMissing, NoSelectionMeansNoConfigurationAndTheMessage) {
    EXPECT_FALSE(configuration().has_value());
    EXPECT_THROW(config(), std::logic_error);
    const std::string message = missing_selection_message();
    EXPECT_EQ(message.rfind("Config: ", 0), 0u);
    EXPECT_NE(message.find("config_select.sample"), std::string::npos);
}

}  // namespace
}  // namespace zv::launcher_config
