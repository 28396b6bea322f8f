// Credential Manager binding (generic credentials of the current user).
#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include "utils/credential_store.h"

namespace zv {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, with no buffer, counts the wide characters and
// the second fills a string of exactly that length. For example, "é" (two bytes) gives one
// wchar_t. Empty input returns at once without calling the conversion.
std::wstring widen(const std::string& s) {
    if (s.empty()) {
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// CRED_MAX_CREDENTIAL_BLOB_SIZE of the Windows SDK since Windows 7; the
// mingw-w64 header still gives the older 512.
constexpr std::size_t max_blob_size = 5 * 512;

// Every failure leaves this file as a CredentialStoreError whose text carries the Win32 error
// code.
[[noreturn]] void fail(const char* what, DWORD code) {
    throw CredentialStoreError(std::string("Credential Manager: ") + what + " (error " + std::to_string(code) +
                               ")");
}

class CredentialManagerStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& target) override {
        PCREDENTIALW cred = nullptr;
        std::wstring name = widen(target);
        if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            DWORD code = GetLastError();
            // A missing credential is the ordinary "no secret yet" answer, not an error.
            if (code == ERROR_NOT_FOUND) {
                return std::nullopt;
            }
            fail("cannot read the secret", code);
        }
        // The blob holds the UTF-8 bytes of the secret.
        std::string value(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
        // The secret is already copied into value, so the system buffer is wiped before CredFree
        // to keep it from lingering in freed memory.
        SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
        CredFree(cred);
        return value;
    }

    void write(const std::string& target, const std::string& secret) override {
        // Windows refuses longer blobs itself; saying so here gives the same
        // answer everywhere (Wine, for one, would store them).
        if (secret.size() > max_blob_size) {
            throw CredentialStoreError("Credential Manager: the secret is longer than " +
                                       std::to_string(max_blob_size) + " bytes");
        }
        std::wstring name = widen(target);
        // The secret is copied into a byte vector so the blob can be handed over and wiped
        // afterwards; an empty secret goes in as a null blob of size zero.
        std::vector<BYTE> blob(secret.begin(), secret.end());
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = name.data();
        cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
        cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
        // Persists across logon sessions of this user on this machine.
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        BOOL ok = CredWriteW(&cred, 0);
        // The error code is taken right after the call, before SecureZeroMemory runs, so nothing
        // in between can replace the thread's last error.
        DWORD code = ok ? 0 : GetLastError();
        SecureZeroMemory(blob.data(), blob.size());
        if (!ok) {
            fail("cannot store the secret", code);
        }
    }

    void remove(const std::string& target) override {
        std::wstring name = widen(target);
        if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD code = GetLastError();
            // Deleting a credential that does not exist counts as success, so removing twice is
            // harmless.
            if (code != ERROR_NOT_FOUND) {
                fail("cannot remove the secret", code);
            }
        }
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store() {
    return std::make_unique<CredentialManagerStore>();
}

}  // namespace zv
