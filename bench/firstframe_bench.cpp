// Time from process start to the first drawn frame: the launcher window
// against a bare QML window of the same size, both started the same way in
// the same run on the offscreen platform.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Starts `argv`, reads its standard error until a line holds `marker`, then
// stops it. Returns the milliseconds to the marker, or -1.
double time_to_marker(const std::vector<std::string>& argv, const std::string& marker) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(fds[0]);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string seen;
    char buf[4096];
    double ms = -1;
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find(marker) != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/zv-firstframe-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
        setenv(name, "http://127.0.0.1:9", 1);
    }

    std::vector<double> launcher;
    std::vector<double> baseline;
    constexpr int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        baseline.push_back(time_to_marker({ZV_FIRSTFRAME_BASELINE_EXE}, "first frame"));
        launcher.push_back(time_to_marker({ZV_LAUNCHER_EXE}, "first frame of \"Zorvane Launcher\""));
    }
    std::filesystem::remove_all(dir);
    if (std::count(launcher.begin(), launcher.end(), -1.0) > 0 || std::count(baseline.begin(), baseline.end(), -1.0) > 0) {
        std::puts("firstframe: a window never drew its first frame");
        return 1;
    }
    const double l = median(launcher);
    const double b = median(baseline);
    std::printf("firstframe launcher: %.1f ms\n", l);
    std::printf("firstframe bare window: %.1f ms\n", b);
    std::printf("ratio firstframe: %.2f (target <= 2)\n", l / b);
    return 0;
}
