/*
 * Finds, checks and starts three head-tracking programs from one table of Program entries, each
 * naming its override key, registry location, executable and a fail function that throws the
 * program's own not-installed exception. lookup turns an entry into the executable's path, running
 * checks the process list for that executable, and start combines both before launching. The
 * public functions only bind one entry to one of these three.
 */
#include "third_party/headtracking.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "third_party/host_system.h"
#include "utils/devmode.h"
#include "utils/paths.h"
#include "utils/platform/process_launcher.h"
#include "utils/platform/registry.h"

namespace fs = std::filesystem;

namespace zv::third_party::headtracking {

namespace {

// fail must throw: lookup goes on to use the directory and executable only because fail never
// returns.
struct Program {
    const char* prefix;        // log prefix and shown name
    const char* override_key;  // developer override
    const char* registry_key;
    const char* registry_value;
    const char* executable;
    void (*fail)();
};

const Program trackir{"TrackIR", "trackir_path", "Software\\NaturalPoint\\NaturalPoint\\NPClient Location", "Path",
                      "TrackIR5.exe", [] { throw TrackIRNotInstalled(); }};
const Program opentrack{"Opentrack", "opentrack_path",
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                        "{63F53541-A29E-4B53-825A-9B6F876A2BD6}_is1",
                        "InstallLocation", "opentrack.exe", [] { throw OpentrackNotInstalled(); }};
const Program facetracknoir{"FaceTrackNoIR", "facetracknoir_path",
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FaceTrackNoIR_is1",
                            "InstallLocation", "FaceTrackNoIR.exe", [] { throw FaceTrackNoIRNotInstalled(); }};

// The override path is returned without checking that it exists. A registry error counts like a
// missing value; both, and a directory without the executable, end in p.fail().
fs::path lookup(const Program& p) {
    if (devmode().has_value(p.override_key)) {
        return paths::from_utf8(devmode().get(p.override_key).get<std::string>());
    }
    std::optional<std::string> dir;
    try {
        dir = platform::registry_text(platform::Registry::ReadValueUserAndMachine(p.registry_key, p.registry_value, true));
    } catch (const platform::RegistryError&) {
    }
    if (!dir) {
        p.fail();
    }
    spdlog::info("{}: Install location: {}", p.prefix, *dir);
    const fs::path exe = paths::from_utf8(*dir) / p.executable;
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) {
        spdlog::info("{}: Found install location but no expected exe file found: {}", p.prefix, paths::to_utf8(exe));
        p.fail();
    }
    return exe;
}

bool running(const Program& p) { return host::program_running({p.executable}); }

// Returns empty when the program is missing, already running or started; only a launch exception
// yields text, e.g. "TrackIR could not be started:" followed by the path and the error, each on
// its own line.
std::string start(const Program& p) {
    fs::path exe;
    try {
        exe = lookup(p);
    } catch (const SoftwareNotInstalled&) {
        spdlog::info("{}: No {} installation found.", p.prefix, p.prefix);
        return {};
    }
    if (running(p)) {
        spdlog::info("{}: {} found already running.", p.prefix, p.prefix);
        return {};
    }
    spdlog::info("{}: Running file: {}", p.prefix, paths::to_utf8(exe));
    try {
        platform::run({paths::to_utf8(exe)}, false, paths::to_utf8(exe.parent_path()));
    } catch (const std::exception& e) {
        spdlog::error("{}: Could not start {}: {}", p.prefix, paths::to_utf8(exe), e.what());
        return std::string(p.prefix) + " could not be started:\n" + paths::to_utf8(exe) + "\n" + e.what();
    }
    return {};
}

}  // namespace

fs::path get_TrackIR_path() { return lookup(trackir); }
fs::path get_opentrack_path() { return lookup(opentrack); }
fs::path get_faceTrackNoIR_path() { return lookup(facetracknoir); }

bool is_TrackIR_running() { return running(trackir); }
bool is_opentrack_running() { return running(opentrack); }
bool is_facetrackNoIR_running() { return running(facetracknoir); }

std::string run_TrackIR() { return start(trackir); }
std::string run_opentrack() { return start(opentrack); }
std::string run_faceTrackNoIR() { return start(facetracknoir); }

// The setting value "FreeTrackNoIR" starts FaceTrackNoIR; comparisons are exact, so any other
// letter case starts nothing.
std::string run_tracking_program(const std::string& setting_value) {
    if (setting_value == "TrackIR") {
        spdlog::info("Third party: Trying to run TrackIR...");
        return run_TrackIR();
    }
    if (setting_value == "Opentrack") {
        spdlog::info("Third party: Trying to run Opentrack...");
        return run_opentrack();
    }
    if (setting_value == "FreeTrackNoIR") {
        spdlog::info("Third party: Trying to run FaceTrackNoIR...");
        return run_faceTrackNoIR();
    }
    return {};
}

}  // namespace zv::third_party::headtracking
