// The launcher executable started as a player starts it: from the build
// tree (source mode) and from a bundle made by `cmake --install` (bundle
// mode), on Qt's offscreen platform. What it did is read from its log file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sstream>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture that runs the launcher executable in a sandboxed environment and reads what it did from
// the log files it writes there.
class LauncherProcess : public ::testing::Test {
protected:
    // Each variable the launcher reads points into the sandbox or at nothing usable. The session
    // bus address names a socket that does not exist, DISPLAY is empty so Qt draws offscreen, and
    // SDL gets a dummy audio driver.
    std::map<std::string, std::string> env() const {
        return {{"LOCALAPPDATA", (box / "local").string()},
                {"HOME", box.path().string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"SDL_AUDIODRIVER", "dummy"},
                {"XDG_RUNTIME_DIR", box.path().string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus"},
                {"DISPLAY", ""},
                // The install screen starts fetching the master server's
                // document at once: keep that traffic on 127.0.0.1.
                {"http_proxy", "http://127.0.0.1:9"},
                {"https_proxy", "http://127.0.0.1:9"},
                {"all_proxy", "http://127.0.0.1:9"},
                {"no_proxy", ""}};
    }

    // The log directory under the sandboxed LOCALAPPDATA.
    fs::path logs() const { return box / "local" / "Zorvane Launcher" / "logs"; }

    // Sorted by name, so on one day run 0 comes before run 1. A missing directory gives an empty
    // list, because the error_code overload does not throw.
    std::vector<fs::path> log_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(logs(), ec)) {
            out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Starts the launcher, waits until its log shows `marker`, stops it and
    // returns the log text of that run.
    std::string run_until(const std::vector<std::string>& argv, const std::string& marker) {
        // The file count before the start tells this run's new file apart from files left by
        // earlier runs in the same test.
        const size_t before = log_files().size();
        test::ChildProcess launcher(argv, env(), box / "output.txt");
        std::string text;
        // Polls every 50 ms for up to 60 s. Each poll rereads every log file, so the text returned
        // joins all of them, earlier runs included.
        const bool seen = test::wait_for(
            [&] {
                auto files = log_files();
                if (files.size() <= before) {
                    return false;
                }
                text.clear();
                for (const auto& f : files) {
                    text += test::read_file(f);
                }
                return text.find(marker) != std::string::npos;
            },
            60s, 50ms);
        // Stopped whether or not the marker was seen, so a failed wait leaves no process behind;
        // the expectation then prints the logs and the console output.
        launcher.stop();
        EXPECT_TRUE(seen) << "no \"" << marker << "\" in the log:\n" << text << test::read_file(box / "output.txt");
        return text;
    }

    test::Sandbox box;
};

TEST_F(LauncherProcess, LauncherWindowInSourceModeWithOneLogFilePerRun) {
    // The cached document carries a game server's password.
    const std::string password = "game-server-pw-8812";
    // The cached server list in config.json holds a game server's password, which the logged
    // settings must not reveal.
    box.write("local/Zorvane Launcher/config.json",
              R"({"mod_data_cache": {"protocol": "1.0", "servers": [{"name": "Main", "ip": "127.0.0.1",
                  "port": "2302", "password": ")" + password + R"("}]}})");
    // A line the task child writes itself, tagged with its task's name.
    const std::string log = run_until({ZV_LAUNCHER_EXE}, "[download_description ");
    EXPECT_NE(log.find("Para: Starting MAIN PROCESS"), std::string::npos);
    EXPECT_NE(log.find("Settings: loaded args: "), std::string::npos) << "lines before the log file was opened";
    EXPECT_NE(log.find("Para: Starting new thread/process for: download_description"), std::string::npos) << log;
    // The password must appear nowhere in the log, while the settings dump shows it masked.
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_NE(log.find("\"password\": \"***\""), std::string::npos) << "the settings dump masks it";
    // A second run in the same sandbox, to check that it opens a file of its own.
    run_until({ZV_LAUNCHER_EXE}, "first frame of \"Zorvane Launcher\"");

    const auto files = log_files();
    ASSERT_EQ(files.size(), 2u);
    const std::string a = files[0].filename().string();
    const std::string b = files[1].filename().string();
    // Dropping the last 6 characters ("_0.txt") from the first name and adding "_1.txt" must give
    // the second name: same day, next number.
    EXPECT_TRUE(a.starts_with("ZorvaneLauncher_") && a.ends_with("_0.txt")) << a;
    EXPECT_EQ(b, a.substr(0, a.size() - 6) + "_1.txt");
}

// Counts occurrences of needle, overlapping ones included, since each search restarts one
// character past the previous hit.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(LauncherProcess, SecondLauncherShowsTheRunningWindowAndExits) {
    // Both start together, so either one may take the single-instance lock first.
    test::ChildProcess first({ZV_LAUNCHER_EXE}, env(), box / "first.txt");
    test::ChildProcess second({ZV_LAUNCHER_EXE}, env(), box / "second.txt");
    // Whichever won the lock runs on; the other one leaves by itself.
    int status = -1;
    bool first_left = false;
    ASSERT_TRUE(test::wait_for(
        [&] {
            // wait with 1 ms gives -1 while the child still runs, otherwise its wait status. The
            // second is tried first, and first_left records that it was the first that exited.
            if ((status = second.wait(std::chrono::milliseconds(1))) != -1) return true;
            if ((status = first.wait(std::chrono::milliseconds(1))) != -1) return first_left = true;
            return false;
        },
        60s, 50ms))
        << test::read_file(box / "first.txt") << test::read_file(box / "second.txt");
    // The launcher that left must have exited normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    test::ChildProcess& running = first_left ? second : first;
    EXPECT_TRUE(running.running());

    std::string text;
    // Waiting for a task child's line means the remaining launcher is past its startup before it
    // is stopped.
    ASSERT_TRUE(test::wait_for(
        [&] {
            text.clear();
            for (const auto& f : log_files()) text += test::read_file(f);
            return text.find("[download_description ") != std::string::npos;
        },
        60s, 50ms))
        << text;
    // Read before stop, because the exiting launcher's message names this process id.
    const int running_pid = running.pid();
    running.stop();
    // Both processes log into the same directory. The counts over all files show one main process,
    // one window and one set of task children, with each handoff message logged once.
    EXPECT_EQ(count(text, "Para: Starting MAIN PROCESS"), 1u) << text;
    EXPECT_EQ(count(text, "first frame of \"Zorvane Launcher\""), 1u) << text;
    EXPECT_EQ(count(text, "Para: download_description spawning new process"), 1u) << "one set of task children";
    EXPECT_EQ(count(text, "Launcher: another launcher is already running (process " + std::to_string(running_pid) +
                              "); this one exits"),
              1u)
        << text;
    EXPECT_EQ(count(text, "Launcher: another launcher was started; bringing this window to the front"), 1u) << text;
    EXPECT_EQ(count(text, "Launcher: the running launcher brought its window to the front"), 1u) << text;

    // Once the first has gone (stopped the hard way here), the next start runs.
    run_until({ZV_LAUNCHER_EXE}, "first frame of \"Zorvane Launcher\"");
}

TEST_F(LauncherProcess, LauncherStartsWhenTheLogDirectoryCannotBeMade) {
    // A regular file where the log directory belongs makes creating that directory fail.
    box.write("local/Zorvane Launcher/logs", "a file where the log directory belongs");
    test::ChildProcess launcher({ZV_LAUNCHER_EXE}, env(), box / "output.txt");
    std::string output;
    const bool seen = test::wait_for(
        [&] {
            // With no log file, all output, the children's included, goes to the captured console
            // output, so that is what is polled.
            output = test::read_file(box / "output.txt");
            return output.find("first frame of \"Zorvane Launcher\"") != std::string::npos &&
                   output.find("[download_description ") != std::string::npos;
        },
        60s, 50ms);
    launcher.stop();
    EXPECT_TRUE(seen) << "the window, and children logging to standard error:\n" << output;
    // The failure to make the log file is reported exactly once.
    EXPECT_EQ(count(output, "Logger: cannot write a log file in "), 1u) << output;
}

TEST_F(LauncherProcess, UpdaterWindowAfterDoubleDash) {
    // Arguments after "--" go to the launcher itself. -u with an old executable opens the updater
    // window at 400x150, and the main window's 1000x666 must not appear.
    const std::string log = run_until({ZV_LAUNCHER_EXE, "--", "-u", (box / "old.exe").string()},
                                      "first frame of \"Zorvane Launcher updater\" (400x150)");
    EXPECT_EQ(log.find("(1000x666)"), std::string::npos);
}

TEST_F(LauncherProcess, CommandLineErrorsEndWithStatusTwo) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* output_part;
    };
    // An unknown option and a -d with no value end with status 2 and the usage or error line;
    // --help prints the help and ends with 0.
    const Row rows[] = {
        {{"--", "--bogus"}, 2, "usage: ZV_Launcher [-h] [-u OLD_EXECUTABLE] [-d LAUNCHER_BASEDIR] [-r]"},
        {{"--", "-d"}, 2, "ZV_Launcher: error: "},
        {{"--", "--help"}, 0, "Dummy switch to test autoupdate"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> argv = {ZV_LAUNCHER_EXE};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string output;
        EXPECT_EQ(test::run_command(argv, &output, env()), row.status) << row.args.back() << "\n" << output;
        EXPECT_NE(output.find(row.output_part), std::string::npos) << output;
    }
}

// The directories an executable's RPATH/RUNPATH make the dynamic loader
// search, as readelf shows them.
std::vector<std::string> library_search_path(const std::string& exe) {
    std::string shown;
    // readelf -d prints the executable's dynamic section, where any RPATH and RUNPATH entries
    // appear.
    EXPECT_EQ(test::run_command({"readelf", "-d", exe}, &shown), 0) << shown;
    std::vector<std::string> entries;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RPATH)") == std::string::npos && line.find("(RUNPATH)") == std::string::npos) continue;
        // Keeps the text between the first '[' and the last ']' of the line, the colon-separated
        // list readelf prints.
        std::string list = line.substr(line.find('[') + 1);
        list = list.substr(0, list.rfind(']'));
        // Splits on ':' and keeps empty parts, so "a::b" or a trailing colon yields an empty entry
        // that the checks below reject.
        std::size_t start = 0;
        while (true) {
            std::size_t end = list.find(':', start);
            entries.push_back(list.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return entries;
}

TEST_F(LauncherProcess, NoLibrariesAreSearchedInTheWorkingDirectory) {
    // An empty or relative entry in the search path makes the loader try the
    // working directory (and whatever libraries lie there) first.
    for (const std::string& entry : library_search_path(ZV_LAUNCHER_EXE)) {
        // Each entry must be absolute or start with $ORIGIN, the directory of the executable
        // itself.
        EXPECT_TRUE(!entry.empty() && (entry[0] == '/' || entry.rfind("$ORIGIN", 0) == 0)) << "'" << entry << "'";
    }
}

TEST_F(LauncherProcess, BundleRunsFromItsOwnFiles) {
    const fs::path bundle = box / "bundle";
    std::string output;
    // Installs the build tree into a sandbox prefix; the files listed next must be in the bundle.
    ASSERT_EQ(test::run_command({"cmake", "--install", ZV_BUILD_DIR, "--prefix", bundle.string()}, &output), 0)
        << output;
    for (const char* part : {"ZV_Launcher", "common_resources/main.qml", "common_resources/updater.qml",
                             "resources/launcher_config.json", "resources/icons/ZV.ico", "resources/sounds/click.wav",
                             "resources/layouts/MainWidget.qml"}) {
        EXPECT_TRUE(fs::exists(bundle / part)) << part;
    }
    // build.sha1 is in the bundle exactly when the build tree has one.
    EXPECT_EQ(fs::exists(bundle / "build.sha1"), fs::exists(fs::path(ZV_BUILD_DIR) / "build.sha1"));

    const fs::path exe = bundle / "ZV_Launcher";
    for (const std::string& entry : library_search_path(exe.string())) {
        EXPECT_TRUE(!entry.empty() && (entry[0] == '/' || entry.rfind("$ORIGIN", 0) == 0)) << "'" << entry << "'";
    }
    // The installed executable is run until its main window's first frame at 1000x666.
    run_until({exe.string()}, "first frame of \"Zorvane Launcher\" (1000x666)");

    // devmode.conf beside the packaged executable is read; a broken one stops
    // the start with its box.
    box.write("bundle/devmode.conf", "{\"launcher_domain\": ");
    // A truncated devmode.conf beside the executable ends the start with status 1, and the error
    // text printed names the file.
    EXPECT_EQ(test::run_command({exe.string()}, &output, env()), 1);
    EXPECT_NE(output.find("devmode.conf contains an error!"), std::string::npos) << output;
    EXPECT_NE(output.find("devmode.conf:\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace zv
