// Head-tracking programs: TrackIR, opentrack and FaceTrackNoIR. Each can be
// looked up, asked whether it runs and started.
#pragma once

#include <filesystem>
#include <string>

#include "third_party/software_not_installed.h"

namespace zv::third_party::headtracking {

// Lookups: the developer override (unprobed), else the registry's
// installation directory holding the executable. Throw the program's
// SoftwareNotInstalled member.
std::filesystem::path get_TrackIR_path();
std::filesystem::path get_opentrack_path();
std::filesystem::path get_faceTrackNoIR_path();

bool is_TrackIR_running();
bool is_opentrack_running();
bool is_facetrackNoIR_running();

// Start the program in its own directory unless it is missing or already
// runs (both logged). An operating-system failure to start is logged and
// returned as a text for the player; empty when there is nothing to tell.
std::string run_TrackIR();
std::string run_opentrack();
std::string run_faceTrackNoIR();

// The start for a value of the setting arma_trackProgram ("TrackIR",
// "Opentrack", "FreeTrackNoIR"); any other value starts nothing.
std::string run_tracking_program(const std::string& setting_value);

}  // namespace zv::third_party::headtracking
