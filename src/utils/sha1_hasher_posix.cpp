/*
 * Backs the SHA-1 interface with an lt::hasher held in the State object: update() feeds bytes in,
 * and final() copies the digest's raw bytes into a string.
 */
#include "utils/sha1_hasher.h"

#include <libtorrent/hasher.hpp>

namespace zv {

struct Sha1Hasher::State {
    lt::hasher hasher;
};

Sha1Hasher::Sha1Hasher() : state_(std::make_unique<State>()) {}
Sha1Hasher::~Sha1Hasher() = default;

void Sha1Hasher::update(const char* data, std::size_t size) {
    // The span takes a signed length, hence the cast of size.
    state_->hasher.update(lt::span<char const>(data, static_cast<std::ptrdiff_t>(size)));
}

std::string Sha1Hasher::final() {
    lt::sha1_hash digest = state_->hasher.final();
    return std::string(digest.data(), digest.size());
}

}  // namespace zv
