/*
 * Computes SHA-1 through a Windows CNG algorithm provider and hash object, which the constructor
 * opens and State's destructor releases. update() streams data into the hash, and final() finishes
 * it into a 20-byte string. Every failing CNG call throws std::system_error carrying its NTSTATUS.
 */
#include "utils/sha1_hasher.h"

#include <windows.h>
#include <bcrypt.h>

#include <system_error>

namespace zv {

namespace {

void check(NTSTATUS status, const char* what) {
    // Negative NTSTATUS values are errors; success and informational codes pass.
    if (status < 0) {
        throw std::system_error(static_cast<int>(status), std::system_category(), what);
    }
}

}  // namespace

struct Sha1Hasher::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) {
            BCryptDestroyHash(hash);
        }
        if (algorithm) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

// If the second call throws, state_ is already fully built, so its destructor still closes the
// provider the first call opened.
Sha1Hasher::Sha1Hasher() : state_(std::make_unique<State>()) {
    check(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    check(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
}

Sha1Hasher::~Sha1Hasher() = default;

void Sha1Hasher::update(const char* data, std::size_t size) {
    while (size > 0) {
        // Data goes in pieces of at most 2^30 bytes so that each length fits the ULONG that
        // BCryptHashData takes.
        const ULONG chunk = size > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(size);
        check(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), chunk, 0),
              "BCryptHashData");
        data += chunk;
        size -= chunk;
    }
}

std::string Sha1Hasher::final() {
    std::string digest(20, '\0');
    check(BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return digest;
}

}  // namespace zv
