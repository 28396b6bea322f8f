/*
 * Tests open_hyperlink with a fake xdg-open that records the argument it receives, and a
 * message-box hook that captures dialogs. Web links, Steam links and existing directories reach
 * the handler unchanged. A drive path that does not exist shows a box and starts nothing.
 */
#include "utils/platform/browser.h"

#include <gtest/gtest.h>

#include "platform_env.h"
#include "support/sandbox.h"
#include "utils/platform/platform_hooks.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

struct LinkRow {
    std::string url;
    bool box_shown;
    std::string opened;  // what the default handler receives; empty: nothing
};

TEST(Browser, HandsLinksToTheDefaultHandlerAndRefusesMissingDrivePaths) {
    test::Sandbox box;
    // xdg-open stand-in: records the one argument it gets.
    testing::write_script(box, "bin/xdg-open", "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    testing::ScopedPath path(box / "bin");
    std::vector<std::pair<std::string, std::string>> boxes;
    // Captures the message and title instead of showing a dialog.
    set_messagebox_hook([&](const std::string& m, const std::string& t) { boxes.emplace_back(m, t); });

    const LinkRow rows[] = {
        {"https://example.invalid/news?a=1&b=2", false, "https://example.invalid/news?a=1&b=2"},
        {"steam://run/107410", false, "steam://run/107410"},
        {"C:\\Program Files\\Does Not Exist", true, ""},
        {(box / "bin").string(), false, (box / "bin").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        boxes.clear();
        // The record file is cleared before each row, so each row sees only its own call.
        std::filesystem::remove(box / "bin" / "opened");
        open_hyperlink(row.url);
        if (row.box_shown) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].first, "The file or directory does not exist");
            EXPECT_EQ(boxes[0].second, "Can't open file or directory");
            // Give a wrongly started handler time to show up.
            EXPECT_FALSE(test::wait_for([&] { return std::filesystem::exists(box / "bin" / "opened"); }, 300ms));
        } else {
            EXPECT_TRUE(boxes.empty());
            // The handler is started asynchronously, so the test waits up to 5 s for its record.
            ASSERT_TRUE(test::wait_for([&] { return !test::read_file(box / "bin" / "opened").empty(); }, 5s));
            EXPECT_EQ(test::read_file(box / "bin" / "opened"), row.opened + "\n");
        }
    }
    // The hook is reset so later tests get the default behaviour.
    set_messagebox_hook(nullptr);
}

}  // namespace
}  // namespace zv::platform
