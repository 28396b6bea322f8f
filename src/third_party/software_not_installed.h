// Failures for programs the launcher needs or starts and that are not
// installed. Callers catch one member or the whole family.
#pragma once

#include <string>

#include "utils/errors.h"

namespace zv::third_party {

// The family: a needed program is not installed.
class SoftwareNotInstalled : public zv::Error {
public:
    using zv::Error::Error;
    std::string kind() const override { return "SoftwareNotInstalled"; }
};

// Arma 3 could not be found by any source of the installation lookup.
class ArmaNotInstalled : public SoftwareNotInstalled {
public:
    ArmaNotInstalled() : SoftwareNotInstalled("Arma 3 does not seem to be installed.") {}
    std::string kind() const override { return "ArmaNotInstalled"; }
};

// Steam's executable could not be found.
class SteamNotInstalled : public SoftwareNotInstalled {
public:
    SteamNotInstalled() : SoftwareNotInstalled("Steam does not seem to be installed.") {}
    std::string kind() const override { return "SteamNotInstalled"; }
};

// A part of the TeamSpeak 3 client is missing; the text says which.
class TeamspeakNotInstalled : public SoftwareNotInstalled {
public:
    using SoftwareNotInstalled::SoftwareNotInstalled;
    std::string kind() const override { return "TeamspeakNotInstalled"; }
};

class TrackIRNotInstalled : public SoftwareNotInstalled {
public:
    TrackIRNotInstalled() : SoftwareNotInstalled("TrackIR is not installed.") {}
    std::string kind() const override { return "TrackIRNotInstalled"; }
};

class OpentrackNotInstalled : public SoftwareNotInstalled {
public:
    OpentrackNotInstalled() : SoftwareNotInstalled("opentrack is not installed.") {}
    std::string kind() const override { return "OpentrackNotInstalled"; }
};

class FaceTrackNoIRNotInstalled : public SoftwareNotInstalled {
public:
    FaceTrackNoIRNotInstalled() : SoftwareNotInstalled("FaceTrackNoIR is not installed.") {}
    std::string kind() const override { return "FaceTrackNoIRNotInstalled"; }
};

}  // namespace zv::third_party
