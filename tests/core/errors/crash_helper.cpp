// A process that crashes on request, for the crash-report tests:
//   errors_crash_helper segv|abort|uncaught
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/error_format.h"

namespace {

volatile int* volatile g_null = nullptr;

[[gnu::noinline]] void write_through_null_pointer() { *g_null = 1; }
[[gnu::noinline]] void abort_on_broken_invariant() { std::abort(); }
[[gnu::noinline]] void throw_nobody_catches() { throw std::logic_error("nobody catches this"); }

}  // namespace

int main(int argc, char** argv) {
    // The report must not wait for a player to close a box.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    zv::install_crash_handler([] { return std::optional<std::string>("0123abcd"); });
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "segv") {
        write_through_null_pointer();
    } else if (mode == "abort") {
        abort_on_broken_invariant();
    } else if (mode == "uncaught") {
        throw_nobody_catches();
    }
    return 3;
}
