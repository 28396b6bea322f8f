// The native boxes on a real X server (Xvfb), answered with xdotool.
#include "utils/critical_messagebox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "support/sandbox.h"

namespace {

namespace box = zv::critical_messagebox;
using namespace std::chrono_literals;

class NativeBox : public testing::Test {
protected:
    void SetUp() override {
        // SDL shows its X11 box from a forked helper; on a loaded machine that
        // helper has been seen waiting for a window event forever after the
        // synthetic key press, which would hang the run. The test therefore
        // runs only when asked for, on a machine where a hang is noticed.
        if (std::getenv("ZV_TEST_NATIVE_BOXES") == nullptr) {
            GTEST_SKIP() << "set ZV_TEST_NATIVE_BOXES=1 to show real boxes under Xvfb";
        }
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xwininfo"}) {
            if (!std::filesystem::exists(tool)) {
                GTEST_SKIP() << tool << " is not installed (packages xvfb, xdotool, x11-utils)";
            }
        }
        // SDL draws its box with the X server's core fonts.
        if (!std::filesystem::exists("/usr/share/fonts/X11/misc/fonts.dir")) {
            GTEST_SKIP() << "the X server has no core fonts (package xfonts-base)";
        }
        // A display number nobody uses. Another run on the same machine may
        // claim the same number at the same moment: our Xvfb then exits at
        // once ("server already active"), and the next number is tried.
        bool started = false;
        for (display_ = 97; display_ < 160 && !started; ++display_) {
            if (std::filesystem::exists("/tmp/.X" + std::to_string(display_) + "-lock")) {
                continue;
            }
            name_ = ":" + std::to_string(display_);
            xvfb_ = zv::test::ChildProcess({"/usr/bin/Xvfb", name_, "-nolisten", "tcp"}, {},
                                           sandbox_ / "xvfb.log");
            auto socket = "/tmp/.X11-unix/X" + std::to_string(display_);
            zv::test::wait_for(
                [&] { return !xvfb_.running() || std::filesystem::exists(socket); }, 20s);
            std::this_thread::sleep_for(200ms);
            started = xvfb_.running() && std::filesystem::exists(socket);
        }
        --display_;
        ASSERT_TRUE(started) << "no Xvfb could be started";
        setenv("DISPLAY", name_.c_str(), 1);
    }

    void TearDown() override { unsetenv("DISPLAY"); }

    // Waits for the box titled `title`, gives it the keyboard and presses `key`.
    // (xdotool's own search does not see SDL's box window; xwininfo lists it
    // as `0x200002 "title": ()  200x100+540+308`.)
    void answer(const std::string& title, const std::string& key) {
        std::string window;
        bool shown = zv::test::wait_for(
            [&] {
                std::string out;
                zv::test::run_command({"xwininfo", "-root", "-tree"}, &out, {{"DISPLAY", name_}});
                auto at = out.find("\"" + title + "\":");
                if (at == std::string::npos) {
                    return false;
                }
                auto start = out.rfind("0x", at);
                window = out.substr(start, out.find(' ', start) - start);
                return true;
            },
            20s, 100ms);
        ASSERT_TRUE(shown) << "no window titled " << title;
        // The box maps its window a moment after it is found.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(zv::test::run_command({"xdotool", "windowfocus", "--sync", window, "key", key},
                                        nullptr, {{"DISPLAY", name_}}),
                  0);
    }

    zv::test::Sandbox sandbox_;
    int display_ = 0;
    std::string name_;
    zv::test::ChildProcess xvfb_;
};

TEST_F(NativeBox, MessageBoxBlocksUntilClosedAndReturnsOk) {
    auto shown = std::async(std::launch::async,
                            [] { return box::MessageBox("The file does not exist", "Box one"); });
    EXPECT_EQ(shown.wait_for(500ms), std::future_status::timeout) << "the box must block";
    answer("Box one", "Return");
    ASSERT_EQ(shown.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(shown.get(), std::optional<int>(box::ANSWER_OK));
}

TEST_F(NativeBox, YesNoQuestionAnswers) {
    struct Case {
        const char* key;
        bool expected;
    };
    const Case cases[] = {{"Return", true}, {"Escape", false}};
    for (const auto& c : cases) {
        auto asked = std::async(std::launch::async,
                                [] { return box::ask_yes_no("Install as admin?", "Question box"); });
        answer("Question box", c.key);
        ASSERT_EQ(asked.wait_for(20s), std::future_status::ready) << c.key;
        EXPECT_EQ(asked.get(), std::optional<bool>(c.expected)) << c.key;
    }
}

}  // namespace
