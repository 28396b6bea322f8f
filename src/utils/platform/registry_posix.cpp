// Systems without a registry: every value is "not found", so every lookup
// falls through to its next source.
#include "utils/platform/registry.h"

namespace zv::platform {

namespace {

class NoRegistry final : public RegistryBackend {
public:
    RegistryValue read(RegistryRoot, const std::string& key_path, const std::string& value_name,
                       RegistryView) override {
        throw RegistryError(RegistryError::not_found, "[Error 2] The system cannot find the file specified: " +
                                                          key_path + "\\" + value_name);
    }
};

}  // namespace

RegistryBackend& system_registry() {
    static NoRegistry registry;
    return registry;
}

}  // namespace zv::platform
