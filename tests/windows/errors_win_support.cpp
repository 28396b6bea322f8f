// zv::Error for the Windows test build. The launcher's own errors.cpp records
// call stacks with glibc's backtrace() and resolves them with libbacktrace,
// neither of which exists for mingw-w64; the code under test here only needs
// the failure kinds and their messages, so an Error carries an empty stack.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "utils/errors.h"

namespace zv {

StackTrace StackTrace::current(int) { return {}; }

StackTrace StackTrace::from_addresses(std::vector<std::uintptr_t> addresses) {
    StackTrace s;
    s.addresses_ = std::move(addresses);
    return s;
}

std::vector<StackFrame> StackTrace::frames() const { return {}; }

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::Error(const char* message) : std::runtime_error(message) {}
Error::Error(const std::string& message, StackTrace stack) : std::runtime_error(message), stack_(std::move(stack)) {}
Error::~Error() = default;

std::string Error::kind() const { return demangled_kind(typeid(*this)); }

std::string demangled_kind(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                               std::free);
    const std::string name = status == 0 && out ? std::string(out.get()) : std::string(type.name());
    const auto colons = name.rfind("::");  // enough for the plain class names used here
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

std::string kind_name(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        return error->kind();
    }
    return demangled_kind(typeid(e));
}

StackTrace thrown_stack(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        return error->stack();
    }
    return {};
}

StackTrace thrown_stack(const std::exception_ptr&) { return {}; }

}  // namespace zv
