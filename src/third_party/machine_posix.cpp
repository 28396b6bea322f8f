/*
 * Returns the machine field that uname gives, such as x86_64 or aarch64, or an empty string when
 * uname fails.
 */
#include <sys/utsname.h>

#include "third_party/arma.h"

namespace zv::third_party {

std::string machine_architecture() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

}  // namespace zv::third_party
