/*
 * Maps the native processor architecture to AMD64, ARM64 or x86, and any other value to unknown;
 * GetNativeSystemInfo reports the real machine even to a 32-bit process running under emulation.
 */
#include <windows.h>

#include "third_party/arma.h"

namespace zv::third_party {

std::string machine_architecture() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64:
        return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL:
        return "x86";
    default:
        return "unknown";
    }
}

}  // namespace zv::third_party
