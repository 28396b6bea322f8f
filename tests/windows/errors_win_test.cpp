// Failures and crashes on Windows: zv::Error carries the call stack of its
// throw, resolved through DbgHelp, and the crash handler turns a fault, an
// abort or an uncaught failure into the report with the build line.
#include <windows.h>

#include <string>
#include <vector>

#include "check.h"
#include "utils/error_format.h"
#include "utils/errors.h"
#include "win_support.h"

using namespace zv;
using namespace zv::wintest;

namespace {

volatile int g_depth = 0;

[[gnu::noinline]] void fail_deep_inside() {
    if (g_depth >= 0) throw Error("the disk is gone");
    g_depth = 1;
}

[[gnu::noinline]] void call_something_that_fails() {
    fail_deep_inside();
    g_depth = 2;
}

std::size_t line_holding(const std::vector<std::string>& lines, const std::string& part) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (contains(lines[i], part)) return i;
    }
    return lines.size();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

TEST_CASE(AnErrorReportsTheFramesOfItsThrowOutermostFirst) {
    std::string report;
    try {
        call_something_that_fails();
    } catch (...) {
        report = format_stack_trace(std::current_exception());
    }
    std::printf("%s\n", report.c_str());
    const auto lines = split_lines(report);
    REQUIRE(!lines.empty());
    CHECK_EQ(lines.front(), std::string("Traceback (most recent call last):"));
    CHECK_EQ(lines.back(), std::string("Error: the disk is gone"));
    const std::size_t outer = line_holding(lines, ", in call_something_that_fails");
    const std::size_t inner = line_holding(lines, ", in fail_deep_inside");
    CHECK(outer < lines.size());
    CHECK(inner < lines.size());
    CHECK(outer < inner);
    // Wine's DbgHelp reads the DWARF line tables of mingw's images.
    if (running_under_wine() && inner < lines.size()) {
        CHECK(contains(lines[inner], "errors_win_test.cpp\", line "));
        // The source line follows, read from this checkout.
        CHECK(inner + 1 < lines.size() && contains(lines[inner + 1], "throw Error(\"the disk is gone\")"));
    }
}

TEST_CASE(CrashesEndInAReportWithTheBuildLine) {
    struct Row {
        const char* mode;
        DWORD exit_code;
        std::vector<std::string> report;  // texts the report holds
    };
    const std::vector<Row> rows = {
        {"segv", EXCEPTION_ACCESS_VIOLATION,
         {"Traceback (most recent call last):", "write_through_null_pointer",
          "EXCEPTION_ACCESS_VIOLATION: Access violation"}},
        {"abort", 3, {"Traceback (most recent call last):", "abort_on_broken_invariant", "SIGABRT: Aborted"}},
        {"uncaught_error", 3,
         {"Traceback (most recent call last):", "throw_an_error_nobody_catches",
          "BrokenState: the state is broken"}},
        {"uncaught_std", 3, {"logic_error: nobody catches this"}},
    };
    for (const auto& row : rows) {
        std::printf("  case: %s\n", row.mode);
        const Finished run = run_program(L"\"" + platform::to_wide(wine_path(ZV_CRASH_HELPER_EXE)) + L"\" " +
                                         platform::to_wide(row.mode));
        CHECK_EQ(run.exit_code, row.exit_code);
        CHECK(contains(run.output, "Build: 0123abcd\n"));
        for (const auto& part : row.report) {
            if (!contains(run.output, part)) fail(__FILE__, __LINE__, std::string(row.mode) + ": no " + part);
        }
        // One report, not one per handler that saw the failure.
        std::size_t reports = 0;
        for (auto at = run.output.find("Build: "); at != std::string::npos; at = run.output.find("Build: ", at + 1)) {
            ++reports;
        }
        // The report goes to standard error and, quoted, to standard output
        // beside the native box.
        CHECK_EQ(reports, std::size_t{2});
        if (failures() > 0) std::printf("%s\n", run.output.c_str());
    }
}

ZV_TEST_MAIN
