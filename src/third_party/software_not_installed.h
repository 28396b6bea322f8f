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

}  // namespace zv::third_party
