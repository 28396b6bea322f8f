/*
 * Checks the fallback with neither DISPLAY nor WAYLAND_DISPLAY set: the message box and the yes/no
 * question print title and text as quoted strings on stdout and return an empty optional, because
 * no answer can be read.
 */
#include "utils/critical_messagebox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

namespace box = zv::critical_messagebox;

TEST(CriticalMessageBox, WithoutDisplayPrintsQuotedAndReturnsNothing) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStdout();
    auto result = box::MessageBox("Line one\nit's \"two\"", "Error");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result.has_value());
    // The newline is written as \n and the single quote is escaped, while double quotes stay as
    // they are.
    EXPECT_EQ(out, "'Error' 'Line one\\nit\\'s \"two\"'\n");

    testing::internal::CaptureStdout();
    auto answer = box::ask_yes_no("Install the plugin?", "Question");
    out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(out, "'Question' 'Install the plugin?'\n");
}

}  // namespace
