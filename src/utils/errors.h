// The common base of the launcher's failures, and call stacks for reports.
//
// Every failure kind of the launcher (DownloadException, AdminRequiredError,
// the SoftwareNotInstalled family, ...) derives from zv::Error. An Error
// records the call stack at the point where it is constructed, that is where
// it is thrown, so that a report names the frame that failed and not only the
// handler that caught it. Other exceptions (std::out_of_range from a library,
// ...) get their stack recorded by a hook on the C++ throw itself; see
// thrown_stack().
//
//     class DownloadException : public zv::Error {
//     public:
//         using zv::Error::Error;
//         std::string kind() const override { return "DownloadException"; }
//     };
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {

// One resolved frame of a call stack. Fields that the debug information does
// not provide are empty (file, function) or 0 (line).
struct StackFrame {
    std::uintptr_t address = 0;
    std::string file;
    int line = 0;
    std::string function;
};

// A call stack as raw return addresses, cheap to record; resolved to names,
// files and lines only when a report asks for them.
class StackTrace {
public:
    StackTrace() = default;

    // The stack of the caller; `skip` drops that many innermost frames more.
    static StackTrace current(int skip = 0);
    static StackTrace from_addresses(std::vector<std::uintptr_t> addresses);

    bool empty() const noexcept { return addresses_.empty(); }
    const std::vector<std::uintptr_t>& addresses() const noexcept { return addresses_; }

    // The frames, outermost first (the way a report prints them). An inlined
    // call becomes a frame of its own. Frames below main() (the C runtime
    // start-up) and the recording machinery itself are left out.
    std::vector<StackFrame> frames() const;

private:
    std::vector<std::uintptr_t> addresses_;  // innermost first
};

// The base of every failure kind of the launcher: a user-readable message
// plus the call stack where it was thrown.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    explicit Error(const char* message);
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override;

    // The kind's name as reports show it ("DownloadException"). By default
    // the unqualified name of the most derived class.
    virtual std::string kind() const;

    // The message; what() as text. A kind whose message cannot be produced
    // may throw here; reports then print it as unprintable.
    virtual std::string message() const { return what(); }

    const StackTrace& stack() const noexcept { return stack_; }

protected:
    // For kinds that re-raise another failure under a new message and keep
    // the stack of the original throw.
    Error(const std::string& message, StackTrace stack);

private:
    friend struct ErrorStackAccess;
    StackTrace stack_;
};

// The unqualified, demangled name of a type ("out_of_range", "Error").
std::string demangled_kind(const std::type_info& type);

// The kind name of any exception: Error::kind() for Errors, the demangled
// unqualified class name for others.
std::string kind_name(const std::exception& e);

// The stack recorded where `e` was thrown: Error's own stack, otherwise the
// one the throw hook recorded for that exception object on this thread
// (the last few throws are remembered). Empty when nothing was recorded.
StackTrace thrown_stack(const std::exception& e);

// The same for any in-flight exception (including ones not derived from
// std::exception) held by an exception_ptr.
StackTrace thrown_stack(const std::exception_ptr& e);

}  // namespace zv
