/*
 * Tests quoting of single arguments and of whole command lines by checking them against crt_split,
 * a local model of how the C runtime splits a command line. QuotesByTheCRuntimeRules pins the
 * exact output with and without forced quotes. CommandLinesSplitBackIntoTheSameArguments checks
 * that windows_command_line splits back into the original list either way.
 */
#include "utils/platform/windows_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::platform {
namespace {

// How the C runtime splits the arguments after the program name: the
// reference that quoting must satisfy.
std::vector<std::string> crt_split(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Only blanks were left, so there is no further argument.
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        // An argument runs until an unquoted space or tab. Inside quotes, blanks belong to the
        // argument.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Counts a run of backslashes, whose meaning depends on whether a quote follows.
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Before a quote, each pair of backslashes gives one backslash. Three backslashes
                // and a quote give one backslash and a literal quote. Two give one backslash, and
                // the quote then toggles quoting.
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                // When no quote follows, the backslashes are kept exactly as they are.
                arg.append(slashes, '\\');
                // Appends the next character unless it is an unquoted blank, which ends the
                // argument and leaves i on it.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
                    arg += line[i++];
                }
            }
        }
        // Pushed even when empty, as for a "" pair.
        args.push_back(arg);
    }
    return args;
}

struct QuoteRow {
    std::string arg;
    std::string when_needed;
    std::string always;
};

TEST(WindowsArgs, QuotesByTheCRuntimeRules) {
    const QuoteRow rows[] = {
        {"plain", "plain", "\"plain\""},
        {"", "\"\"", "\"\""},
        {"with space", "\"with space\"", "\"with space\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\"", "\"C:\\Program Files\\\\\""},
        {"C:\\dir\\", "C:\\dir\\", "\"C:\\dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "a\\\\\\\"b", "\"a\\\\\\\"b\""},
        {"a\\b\\\\c", "a\\b\\\\c", "\"a\\b\\\\c\""},
        {"tab\there", "\"tab\there\"", "\"tab\there\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(quote_windows_argument(row.arg), row.when_needed) << row.arg;
        EXPECT_EQ(quote_windows_argument(row.arg, true), row.always) << row.arg;
    }
}

TEST(WindowsArgs, CommandLinesSplitBackIntoTheSameArguments) {
    // The list covers an empty argument, a lone tab, embedded quotes, backslashes before a quote,
    // trailing backslashes and non-ASCII text.
    const std::vector<std::string> args = {
        "-mod=@CBA_A3;@ACE",  "C:\\Program Files\\Arma 3\\", "ends in backslash\\", "", "\"quoted\"",
        "a\\\\\"b c",         "trailing\\\\",               "ünï cödé",           "\t",
    };
    for (const bool always : {false, true}) {
        EXPECT_EQ(crt_split(windows_command_line(args, always)), args) << windows_command_line(args, always);
    }
}

}  // namespace
}  // namespace zv::platform
