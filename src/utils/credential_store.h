// The platform's per-user credential store: the Secret Service (through
// libsecret) on Linux, the Credential Manager on Windows. Secrets are kept
// under a target name such as "Zorvane Launcher/auth_password".
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/errors.h"

namespace zv {

// The store cannot be reached or refused the operation. The text never holds
// the secret.
class CredentialStoreError : public Error {
public:
    using Error::Error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret stored under `target`, nullopt when there is none.
    virtual std::optional<std::string> read(const std::string& target) = 0;
    // Stores `secret` under `target`, replacing an earlier one.
    virtual void write(const std::string& target, const std::string& secret) = 0;
    // Removes the secret under `target`; no secret is no failure.
    virtual void remove(const std::string& target) = 0;
};

// The store of this platform.
std::unique_ptr<CredentialStore> make_platform_credential_store();

// `store`, with the secret under `target` read at once on a thread of its
// own, so that the caller goes on while the store answers (on Linux a D-Bus
// round trip, and the first use of the library behind it). The first read of
// `target` takes that answer or its failure; every other call waits for the
// early read to end and then goes to `store`.
std::unique_ptr<CredentialStore> read_ahead(std::unique_ptr<CredentialStore> store, std::string target);

}  // namespace zv
