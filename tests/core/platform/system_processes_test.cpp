/*
 * Tests process listing, lookup by program name or by file path, killing by name, and the parent
 * check, using POSIX calls. probe_copy gives each started process a unique name so that only the
 * processes a test starts can match. A test starts a copy through test::ChildProcess and waits
 * until program_running sees it. It then checks name and path lookups, kills the copy, and
 * confirms through waitpid status macros that the child died by SIGKILL.
 */
#include "utils/platform/system_processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/sandbox.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of the probe program under a name of its own, so that scans find
// exactly the processes a test started.
fs::path probe_copy(const test::Sandbox& box, const std::string& name) {
    const fs::path target = box / name;
    // Also creates box/sub, which the path rows use for ".." detours and as a directory that does
    // not contain the program.
    fs::create_directories(box / "sub");
    fs::copy_file(ZV_PROBE_EXE, target);
    // Sets owner read, write and execute on the copy so that it can be started.
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

std::string upper_ascii(std::string s) {
    // Converting each byte through unsigned char keeps toupper defined for bytes above 0x7F. Only
    // ASCII letters change.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

TEST(SystemProcesses, ListsThisProcessWithNameAndPath) {
    const auto processes = list_processes();
    const auto self = std::find_if(processes.begin(), processes.end(),
                                   [](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(getpid()); });
    ASSERT_NE(self, processes.end());
    // The image name is the test binary's own name, and executable_path must equal the canonical
    // target of /proc/self/exe.
    EXPECT_EQ(self->image_name, "platform_system_processes");
    ASSERT_TRUE(self->executable_path.has_value());
    EXPECT_EQ(fs::path(*self->executable_path), fs::canonical("/proc/self/exe"));
}

TEST(SystemProcesses, FindsProgramsAndFilesCaselesslyAndKillsThem) {
    test::Sandbox box;
    const fs::path exe = probe_copy(box, "ZvProbeSleeper");
    const fs::path other = probe_copy(box, "ZvProbeOther");
    test::ChildProcess child({exe.string(), "sleep", "30000"});
    // Starting the child and scanning race each other, so the test waits up to 5 s before any
    // check.
    ASSERT_TRUE(test::wait_for([] { return program_running({"ZvProbeSleeper"}); }, 5s));

    struct NameRow {
        std::vector<std::string> names;
        bool running;
    };
    // A name matches only whole, and caselessly. One match among several names is enough. A
    // prefix, or the other copy's name, does not match.
    const NameRow name_rows[] = {
        {{"zvprobesleeper"}, true},
        {{"ZVPROBESLEEPER"}, true},
        {{"Steam.exe", "ZvProbeSleeper"}, true},
        {{"ZvProbe"}, false},
        {{"ZvProbeOther"}, false},
    };
    for (const auto& row : name_rows) {
        EXPECT_EQ(program_running(row.names), row.running) << row.names.back();
    }

    struct FileRow {
        std::string path;
        bool running;
    };
    // Paths match after "." and ".." are resolved, in any letter case. box/sub/ZvProbeSleeper
    // names no existing file, and the other copy is not running.
    const FileRow file_rows[] = {
        {exe.string(), true},
        {(box / "sub" / ".." / "ZvProbeSleeper").string(), true},  // detour through ".."
        {upper_ascii((box / "sub" / ".." / "ZvProbeSleeper").string()), true},
        {(box / "." / "sub" / ".." / "." / "zvprobesleeper").string(), true},
        {other.string(), false},
        {(box / "sub" / "ZvProbeSleeper").string(), false},
    };
    for (const auto& row : file_rows) {
        EXPECT_EQ(file_running(row.path), row.running) << row.path;
    }

    // A relative path is taken from the working directory.
    const fs::path cwd = fs::current_path();
    // This changes the working directory of the whole process, so it is restored right after the
    // check.
    fs::current_path(box / "sub");
    EXPECT_TRUE(file_running("../ZvProbeSleeper"));
    fs::current_path(cwd);

    // kill_program matches its single name caselessly. The child must then end by SIGKILL within 5
    // s and vanish from the scan.
    kill_program("zvprobesleeper");
    const int status = child.wait(5000ms);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(program_running({"ZvProbeSleeper"}));
}

TEST(SystemProcesses, KillProgramSparesTheCallingProcess) {
    // The calling process must be spared even though its image name matches. Reaching SUCCEED
    // shows it survived.
    kill_program("platform_system_processes");
    SUCCEED() << "still alive after asking to kill our own image name";
}

TEST(SystemProcesses, TellsWhenTheParentIsGone) {
    // The test runner started this process, so its parent is running.
    EXPECT_TRUE(is_parent_running(false)) << "the test runner is our parent";

    test::Sandbox box;
    const fs::path out = box / "parent.txt";
    // The probe's orphan mode runs in a middle process that must exit 0. The test then waits up to
    // 20 s for the output file to hold exactly "alive\norphaned\n".
    test::ChildProcess middle({ZV_PROBE_EXE, "orphan", out.string()});
    EXPECT_EQ(middle.wait(20000ms), 0);
    ASSERT_TRUE(test::wait_for([&] { return test::read_file(out) == "alive\norphaned\n"; }, 20s))
        << test::read_file(out);
}

}  // namespace
}  // namespace zv::platform
