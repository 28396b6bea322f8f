// Reading values from the Windows registry. Every registry read of the
// launcher goes through Registry's five operations. Only error number 2
// ("not found": the key or the value does not exist) makes a read try the
// next view or root; any other failure stops it. On systems without a
// registry every read fails with error number 2.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace zv::platform {

// A value's data as stored: text (REG_SZ, REG_EXPAND_SZ, unexpanded), a
// number (REG_DWORD, REG_QWORD), a list of texts (REG_MULTI_SZ) or raw bytes
// (anything else).
using RegistryValue = std::variant<std::string, std::uint64_t, std::vector<std::string>, std::vector<std::uint8_t>>;

// The text of a text value; nullopt for other kinds.
std::optional<std::string> registry_text(const RegistryValue& value);

// The operating system's failure of a registry read, with its error number.
class RegistryError : public std::runtime_error {
public:
    static constexpr int not_found = 2;
    RegistryError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

enum class RegistryRoot { classes_root, current_user, local_machine, users, current_config };

// The view a key is opened in: the process's default one, or explicitly the
// 64-bit (KEY_WOW64_64KEY) or 32-bit (KEY_WOW64_32KEY) one; always KEY_READ.
enum class RegistryView { default_view, view_64, view_32 };

// One read: open the key for reading in the view, read the value, close the
// key. Throws RegistryError. `value_name` "" is the key's default value; key
// paths use backslashes, without the root, and are not case-sensitive.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    virtual RegistryValue read(RegistryRoot root, const std::string& key_path, const std::string& value_name,
                               RegistryView view) = 0;
};

// The operating system's registry (on POSIX: every read fails with 2).
RegistryBackend& system_registry();

class Registry {
public:
    using Error = RegistryError;

    // The value under `root`. With `check_both_architectures` the 64-bit view
    // is read first and, only when that fails with "not found", the 32-bit
    // view; without it the default view alone.
    static RegistryValue ReadValue(RegistryRoot root, const std::string& key_path, const std::string& value_name,
                                   bool check_both_architectures = false);
    static RegistryValue ReadValueMachine(const std::string& key_path, const std::string& value_name,
                                          bool check_both_architectures = false);
    static RegistryValue ReadValueCurrentUser(const std::string& key_path, const std::string& value_name,
                                              bool check_both_architectures = false);
    // HKEY_CURRENT_USER first; on "not found" HKEY_LOCAL_MACHINE.
    static RegistryValue ReadValueUserAndMachine(const std::string& key_path, const std::string& value_name,
                                                 bool check_both_architectures = false);
    // HKEY_LOCAL_MACHINE first; on "not found" HKEY_CURRENT_USER.
    static RegistryValue ReadValueMachineAndUser(const std::string& key_path, const std::string& value_name,
                                                 bool check_both_architectures = false);

    // Test seam: reads go to `backend` until it is reset with nullptr. The
    // caller keeps the backend alive meanwhile.
    static void use_backend(RegistryBackend* backend);
};

}  // namespace zv::platform
