// Secret Service binding through libsecret.
#include <libsecret/secret.h>

#include "utils/credential_store.h"

namespace zv {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema schema{};
        schema.name = "org.zorvane.Launcher.Credential";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &s;
}

[[noreturn]] void fail(const char* what, GError* error) {
    std::string text = std::string("Secret Service: ") + what;
    if (error != nullptr) {
        text += ": ";
        text += error->message;
        g_error_free(error);
    }
    throw CredentialStoreError(text);
}

class SecretServiceStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& target) override {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error != nullptr) {
            fail("cannot read the secret", error);
        }
        if (secret == nullptr) {
            return std::nullopt;
        }
        std::string value(secret);
        secret_password_free(secret);
        return value;
    }

    void write(const std::string& target, const std::string& secret) override {
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                                 secret.c_str(), nullptr, &error, "target", target.c_str(),
                                                 nullptr);
        if (!ok || error != nullptr) {
            fail("cannot store the secret", error);
        }
    }

    void remove(const std::string& target) override {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
        if (error != nullptr) {
            fail("cannot remove the secret", error);
        }
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace zv
