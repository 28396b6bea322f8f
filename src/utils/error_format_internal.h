// What error_format.cpp shares with the crash handlers of its platform sides
// (error_format_posix.cpp, error_format_win.cpp).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error_format.h"

namespace zv::error_format_detail {

// "Build: <build_text><separator><stack trace of value>".
std::string report_with_build_text(const std::exception_ptr& value, std::string_view separator,
                                   const std::string& build_text);

// The build id text that crash reports use, read once when the crash handler
// is installed: a crashing process should not run the provider. "N/A" before.
const std::string& crash_build_text();
void remember_crash_build_text(const BuildIdProvider& provider);

// The report of a fatal fault: the build line, then the frames at
// `addresses` (innermost first, the faulting instruction first) and
// `description` as the last line, each line ending in '\n'.
std::string fault_report(const char* description, std::vector<std::uintptr_t> addresses);

}  // namespace zv::error_format_detail
