// The Credential Manager store: generic credentials of the current user,
// holding the secret's UTF-8 bytes.
#include <windows.h>
#include <wincred.h>

#include <optional>
#include <string>

#include "check.h"
#include "utils/credential_store.h"
#include "utils/platform/unicode_helpers.h"

using namespace zv;

namespace {

// One target is shared by most cases, and each of those cases removes it again at its end.
const std::string kTarget = "Zorvane Launcher/auth_password";
// The longest blob Windows stores (5 * 512 bytes since Windows 7).
constexpr std::size_t kMaxBlob = 2560;

// The credential as any other Credential Manager client sees it.
struct RawCredential {
    DWORD type = 0;
    DWORD persist = 0;
    std::string blob;
};

// Reads through CredReadW directly instead of through the store, so the tests see the type,
// persistence and bytes exactly as stored; the blob is copied before CredFree releases it, and the
// result is nullopt when the read fails.
std::optional<RawCredential> raw_read(const std::string& target) {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(platform::to_wide(target).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        return std::nullopt;
    }
    RawCredential out{cred->Type, cred->Persist,
                      std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize)};
    CredFree(cred);
    return out;
}

}  // namespace

TEST_CASE(SecretsRoundTripThroughTheCredentialManager) {
    struct Row {
        const char* name;
        std::string secret;
    };
    // The last row is exactly kMaxBlob bytes, the largest secret that is expected to be accepted.
    const Row rows[] = {
        {"ascii", "hunter2"},
        {"non-ASCII", "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae"},
        {"spaces and quotes", " \"a b\" 'c' \\ "},
        {"longest the store takes", std::string(kMaxBlob, 'x')},
    };
    auto store = make_platform_credential_store();
    for (const auto& row : rows) {
        std::printf("  %s\n", row.name);
        // Every row writes the same target, so each write after the first also replaces an
        // existing credential.
        store->write(kTarget, row.secret);
        CHECK(store->read(kTarget) == std::optional<std::string>(row.secret));
        const auto raw = raw_read(kTarget);
        REQUIRE(raw.has_value());
        CHECK_EQ(raw->blob, row.secret);
        CHECK_EQ(raw->type, DWORD{CRED_TYPE_GENERIC});
        CHECK_EQ(raw->persist, DWORD{CRED_PERSIST_LOCAL_MACHINE});
    }
    // Cleanup is reached only if no REQUIRE stopped the case, so an early stop leaves the
    // credential behind.
    store->remove(kTarget);
}

TEST_CASE(WriteReplacesAndRemoveDeletes) {
    auto store = make_platform_credential_store();
    const std::string other = "Zorvane Launcher/other";
    store->write(other, "kept");
    store->write(kTarget, "first");
    store->write(kTarget, "second");
    CHECK(store->read(kTarget) == std::optional<std::string>("second"));
    store->remove(kTarget);
    CHECK(!store->read(kTarget).has_value());
    CHECK(!raw_read(kTarget).has_value());
    store->remove(kTarget);  // removing what is not there is no failure
    CHECK(store->read(other) == std::optional<std::string>("kept"));
    store->remove(other);
    CHECK(!store->read(other).has_value());
}

TEST_CASE(AnEmptySecretReadsBackEmpty) {
    auto store = make_platform_credential_store();
    store->write(kTarget, "not yet empty");
    // Writing an empty secret over an existing one must leave a present but empty value, which is
    // different from the nullopt that an absent target gives.
    store->write(kTarget, "");
    CHECK(store->read(kTarget) == std::optional<std::string>(""));
    store->remove(kTarget);
}

TEST_CASE(AbsentTargetReadsAsNone) {
    auto store = make_platform_credential_store();
    CHECK(!store->read("Zorvane Launcher/never written").has_value());
}

TEST_CASE(RefusedWriteFailsWithoutTheSecret) {
    auto store = make_platform_credential_store();
    store->write(kTarget, "old");
    // kMaxBlob plus the 9-byte prefix is one byte more than the limit for each of those 9 bytes;
    // the marker lets the checks below confirm that the error message does not echo the secret.
    const std::string secret = "TOO-LONG-" + std::string(kMaxBlob, 's');
    bool thrown = false;
    try {
        store->write(kTarget, secret);
    } catch (const CredentialStoreError& e) {
        thrown = true;
        const std::string what = e.what();
        std::printf("  %s\n", what.c_str());
        CHECK(what.find("TOO-LONG") == std::string::npos);
        CHECK(what.find("Credential Manager") != std::string::npos);
    }
    CHECK(thrown);
    // A refused write must leave the previous secret in place.
    CHECK(store->read(kTarget) == std::optional<std::string>("old"));
    store->remove(kTarget);
}
