/*
 * Tests the log-file helpers and the early-logging handoff. next_log_file builds a name from the
 * date and the smallest free number, and prune_logs keeps the newest files by creation time.
 * start_early_logging holds lines until configure_file_logging opens the file, writes those lines
 * first and prunes the directory. Each test that configures logging ends by installing a default
 * logger with no sinks.
 */
#include "utils/logging.h"

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/sandbox.h"

namespace zv::logging {
namespace {

namespace fs = std::filesystem;

// Only the date is set; tm_year counts from 1900 and tm_mon from 0, so day(2007, 3, 9) has tm_year
// 107 and tm_mon 2.
std::tm day(int year, int month, int mday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    return t;
}

// The file names in dir as a set, so comparisons ignore the order of the directory listing.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

TEST(Logging, FileNamesTakeTheSmallestFreeNumber) {
    test::Sandbox box;
    struct Row {
        std::vector<std::string> existing;
        std::string expected;
    };
    // The date is written yy-mm-dd, so 2007-03-09 gives 07-03-09. A gap is filled (with 0 and 2
    // taken, 1 is chosen), and a file from another day does not count.
    const Row rows[] = {
        {{}, "ZorvaneLauncher_07-03-09_0.txt"},
        {{"ZorvaneLauncher_07-03-09_0.txt"}, "ZorvaneLauncher_07-03-09_1.txt"},
        {{"ZorvaneLauncher_07-03-09_0.txt", "ZorvaneLauncher_07-03-09_2.txt"}, "ZorvaneLauncher_07-03-09_1.txt"},
        {{"ZorvaneLauncher_07-03-08_0.txt"}, "ZorvaneLauncher_07-03-09_0.txt"},
    };
    for (const auto& row : rows) {
        test::Sandbox dir;
        for (const auto& name : row.existing) {
            dir.write(name, "x");
        }
        EXPECT_EQ(next_log_file(dir.path(), day(2007, 3, 9)), dir / row.expected);
    }
    // The two-digit year also works for 2031: 31-12-31.
    EXPECT_EQ(next_log_file(box.path(), day(2031, 12, 31)).filename(), "ZorvaneLauncher_31-12-31_0.txt");
}

TEST(Logging, PruningRemovesTheOldestByCreationTime) {
    test::Sandbox box;
    // Created in this order; modification times are set the other way round
    // so that only the creation time gives the right answer.
    std::vector<fs::path> created;
    for (int i = 0; i < 5; ++i) {
        created.push_back(box.write("log_" + std::to_string(i) + ".txt", "x"));
        // The pause gives the five files distinct creation times.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const auto base = fs::file_time_type::clock::now();
    for (int i = 0; i < 5; ++i) {
        // File i gets a modification time i hours back, so by modification time log_0 is the
        // newest, the reverse of the creation order.
        fs::last_write_time(created[i], base - std::chrono::hours(i));
    }
    // Guards the premise: without distinct creation times the prune check below would say nothing,
    // so the test stops here.
    ASSERT_LT(creation_time(created[0]), creation_time(created[4]));
    // With a limit of 3, the two earliest-created files go.
    prune_logs(box.path(), 3);
    EXPECT_EQ(names(box.path()), (std::set<std::string>{"log_2.txt", "log_3.txt", "log_4.txt"}));
    prune_logs(box.path(), 3);
    EXPECT_EQ(names(box.path()).size(), 3u) << "nothing more goes when within the limit";
}

TEST(Logging, EachRunWritesItsOwnFileWithTheEarlyMessages) {
    test::Sandbox box;
    const fs::path dir = box / "logs";
    fs::create_directories(dir);
    // More old files than the limit. After configure_file_logging the directory holds exactly
    // max_log_files, and the new file is among them.
    for (int i = 0; i < 101; ++i) {
        box.write("logs/old_" + std::to_string(i) + ".txt", "old");
    }
    start_early_logging();
    spdlog::info("Settings: before the file exists");
    // Returns the path of the file it opened; the line logged before that call must appear in it.
    const fs::path first = configure_file_logging(dir);
    spdlog::debug("Para: Starting MAIN PROCESS");
    spdlog::default_logger()->flush();

    const std::string text = test::read_file(first);
    EXPECT_NE(text.find("Settings: before the file exists"), std::string::npos) << text;
    // The debug line reaches the file, so the file logger lets debug through.
    EXPECT_NE(text.find("[debug] Para: Starting MAIN PROCESS"), std::string::npos) << text;
    EXPECT_EQ(names(dir).size(), max_log_files);
    EXPECT_TRUE(fs::exists(first)) << "the newest file stays";

    // A second start on the same day takes the next free number and prunes back to the limit
    // again.
    start_early_logging();
    const fs::path second = configure_file_logging(dir);
    EXPECT_NE(first, second);
    const std::string a = first.filename().string();
    const std::string b = second.filename().string();
    EXPECT_EQ(a.substr(0, a.rfind('_')), b.substr(0, b.rfind('_'))) << "same day, different number";
    EXPECT_EQ(names(dir).size(), max_log_files);
    // A logger with no sinks replaces the default, so nothing more is written to the sandbox
    // files.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("idle"));
}

TEST(Logging, OnlyTheLastEarlyLinesReachTheFileInTheirOrder) {
    test::Sandbox box;
    start_early_logging();
    // early_lines_kept + 1 lines, one more than the buffer keeps.
    for (std::size_t i = 0; i <= early_lines_kept; ++i) {
        spdlog::info("Early: line {}", i);
    }
    const std::string text = test::read_file(configure_file_logging(box / "logs"));
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("idle"));

    EXPECT_EQ(text.find("Early: line 0\n"), std::string::npos) << "the oldest line is dropped";
    const auto second = text.find("Early: line 1\n");
    const auto last = text.find(fmt::format("Early: line {}\n", early_lines_kept));
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(second, last);
    EXPECT_EQ(text.find("Early: line"), second) << "kept lines come first, oldest first";
}

}  // namespace
}  // namespace zv::logging
