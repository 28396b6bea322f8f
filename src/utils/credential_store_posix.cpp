// Secret Service binding through libsecret, which is opened on the store's
// first use (see lazy_library.h): the window does not wait for it and its
// D-Bus stack.
#include <libsecret/secret.h>

#include "utils/credential_store.h"
#include "utils/lazy_library.h"

namespace zv {

namespace {

// The schema is built once, on first use. Its single string attribute "target" keys each secret,
// and the zeroed remaining slots end the attribute list.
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

// Takes ownership of error and frees it after copying its message; the text holds the service's
// message, never the secret.
[[noreturn]] void fail(const char* what, GError* error) {
    std::string text = std::string("Secret Service: ") + what;
    if (error != nullptr) {
        text += ": ";
        text += error->message;
        g_error_free(error);
    }
    throw CredentialStoreError(text);
}

// The four calls of libsecret the store makes.
struct Libsecret {
    decltype(::secret_password_lookupv_sync)* lookup = nullptr;
    decltype(::secret_password_storev_sync)* store = nullptr;
    decltype(::secret_password_clearv_sync)* clear = nullptr;
    decltype(::secret_password_free)* free = nullptr;
};

// libsecret's calls; a missing library fails like an unreachable service.
const Libsecret& libsecret() {
    // The library and its four functions are looked up once. If any is missing, every call throws,
    // with the loader's reason or a fixed text.
    static LazyLibrary library("libsecret-1.so.0");
    static const Libsecret calls{
        library.function<decltype(::secret_password_lookupv_sync)>("secret_password_lookupv_sync"),
        library.function<decltype(::secret_password_storev_sync)>("secret_password_storev_sync"),
        library.function<decltype(::secret_password_clearv_sync)>("secret_password_clearv_sync"),
        library.function<decltype(::secret_password_free)>("secret_password_free"),
    };
    if (calls.lookup == nullptr || calls.store == nullptr || calls.clear == nullptr || calls.free == nullptr) {
        const std::string reason = library.error();
        throw CredentialStoreError("Secret Service: " +
                                   (reason.empty() ? std::string("libsecret lacks the password calls") : reason));
    }
    return calls;
}

// The attribute table that names the secret of `target`.
class Attributes {
public:
    // The table owns neither keys nor values. The value points into target_, a member copy that
    // lives exactly as long as the table, and g_str_equal compares keys by content.
    explicit Attributes(const std::string& target)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)), target_(target) {
        g_hash_table_insert(table_, const_cast<char*>("target"), target_.data());
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* get() const { return table_; }

private:
    GHashTable* table_;
    std::string target_;
};

class SecretServiceStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& target) override {
        const Libsecret& calls = libsecret();
        Attributes attributes(target);
        GError* error = nullptr;
        // A set error throws. A null secret without an error means nothing is stored under target.
        // A found secret is copied, then released with libsecret's own free call.
        gchar* secret = calls.lookup(schema(), attributes.get(), nullptr, &error);
        if (error != nullptr) {
            fail("cannot read the secret", error);
        }
        if (secret == nullptr) {
            return std::nullopt;
        }
        std::string value(secret);
        calls.free(secret);
        return value;
    }

    void write(const std::string& target, const std::string& secret) override {
        const Libsecret& calls = libsecret();
        Attributes attributes(target);
        GError* error = nullptr;
        // target also serves as the item's label, and the secret goes to the default collection.
        gboolean ok = calls.store(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                  secret.c_str(), nullptr, &error);
        if (!ok || error != nullptr) {
            fail("cannot store the secret", error);
        }
    }

    void remove(const std::string& target) override {
        const Libsecret& calls = libsecret();
        Attributes attributes(target);
        GError* error = nullptr;
        // The boolean result (whether anything was removed) is ignored; only an error fails, so
        // removing an absent secret succeeds.
        calls.clear(schema(), attributes.get(), nullptr, &error);
        if (error != nullptr) {
            fail("cannot remove the secret", error);
        }
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace zv
