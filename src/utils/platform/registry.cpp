/*
 * Routes every registry read to one backend: the pointer set by use_backend, or the system
 * registry while that pointer is null. ReadValue adds the fallback from the 64-bit view to the
 * 32-bit view, and read_in_order adds the fallback from one root to the other. Both move on only
 * on not_found. So ReadValueUserAndMachine with both architectures may make four reads: user
 * 64-bit, user 32-bit, machine 64-bit, then machine 32-bit.
 */
#include "utils/platform/registry.h"

#include <atomic>

namespace zv::platform {

namespace {

// Atomic so that setting and loading the pointer from different threads does not race. The backend
// it points to is not owned.
std::atomic<RegistryBackend*> g_backend{nullptr};

RegistryBackend& backend() {
    RegistryBackend* b = g_backend.load();
    return b != nullptr ? *b : system_registry();
}

RegistryValue read_in_order(RegistryRoot first, RegistryRoot second, const std::string& key_path,
                            const std::string& value_name, bool check_both_architectures) {
    try {
        return Registry::ReadValue(first, key_path, value_name, check_both_architectures);
    } catch (const RegistryError& e) {
        // Any error other than not_found, such as a denied access, ends the lookup instead of
        // trying the second root.
        if (e.code() != RegistryError::not_found) {
            throw;
        }
    }
    // Errors from the second root, not_found included, reach the caller.
    return Registry::ReadValue(second, key_path, value_name, check_both_architectures);
}

}  // namespace

std::optional<std::string> registry_text(const RegistryValue& value) {
    // Only the string alternative counts as text; a number or a list gives nullopt.
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return std::nullopt;
}

void Registry::use_backend(RegistryBackend* b) { g_backend.store(b); }

RegistryValue Registry::ReadValue(RegistryRoot root, const std::string& key_path, const std::string& value_name,
                                  bool check_both_architectures) {
    if (!check_both_architectures) {
        return backend().read(root, key_path, value_name, RegistryView::default_view);
    }
    try {
        return backend().read(root, key_path, value_name, RegistryView::view_64);
    } catch (const RegistryError& e) {
        if (e.code() != RegistryError::not_found) {
            throw;
        }
    }
    // Reached only after the 64-bit view reported not_found. Whatever this read throws propagates
    // to the caller.
    return backend().read(root, key_path, value_name, RegistryView::view_32);
}

RegistryValue Registry::ReadValueMachine(const std::string& key_path, const std::string& value_name,
                                         bool check_both_architectures) {
    return ReadValue(RegistryRoot::local_machine, key_path, value_name, check_both_architectures);
}

RegistryValue Registry::ReadValueCurrentUser(const std::string& key_path, const std::string& value_name,
                                             bool check_both_architectures) {
    return ReadValue(RegistryRoot::current_user, key_path, value_name, check_both_architectures);
}

RegistryValue Registry::ReadValueUserAndMachine(const std::string& key_path, const std::string& value_name,
                                                bool check_both_architectures) {
    return read_in_order(RegistryRoot::current_user, RegistryRoot::local_machine, key_path, value_name,
                         check_both_architectures);
}

RegistryValue Registry::ReadValueMachineAndUser(const std::string& key_path, const std::string& value_name,
                                                bool check_both_architectures) {
    return read_in_order(RegistryRoot::local_machine, RegistryRoot::current_user, key_path, value_name,
                         check_both_architectures);
}

}  // namespace zv::platform
