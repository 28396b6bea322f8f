// A Windows process that fails on request, for the crash-report tests:
//   zv_crash_helper segv|abort|uncaught_error|uncaught_std
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/error_format.h"
#include "utils/errors.h"

namespace {

// A zv::Error subclass, so uncaught_error reaches the crash handler with the launcher's own error
// type, while uncaught_std uses a plain std::logic_error.
class BrokenState : public zv::Error {
public:
    using zv::Error::Error;
};

// Volatile on the pointer itself stops the compiler from treating the write as known undefined
// behavior and removing it.
volatile int* volatile g_null = nullptr;
volatile int g_after = 0;

// noinline keeps each failure in a frame of its own, so the report's stack can show where it
// happened.
[[gnu::noinline]] void write_through_null_pointer() {
    *g_null = 1;
    g_after = 1;
}
[[gnu::noinline]] void abort_on_broken_invariant() { std::abort(); }
[[gnu::noinline]] void throw_an_error_nobody_catches() {
    throw BrokenState("the state is broken");
    g_after = 1;
}
[[gnu::noinline]] void throw_std_nobody_catches() { throw std::logic_error("nobody catches this"); }

}  // namespace

int main(int argc, char** argv) {
    // The handler is installed before any mode runs; its callback always returns the same fixed
    // string.
    zv::install_crash_handler([] { return std::optional<std::string>("0123abcd"); });
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "segv") {
        write_through_null_pointer();
    } else if (mode == "abort") {
        abort_on_broken_invariant();
    } else if (mode == "uncaught_error") {
        throw_an_error_nobody_catches();
    } else if (mode == "uncaught_std") {
        throw_std_nobody_catches();
    }
    // A missing or unknown mode exits normally with 7, so a test can tell a clean exit from a
    // crash.
    return 7;
}
