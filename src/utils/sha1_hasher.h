// An incremental SHA-1, from the platform's own cryptography: libtorrent's
// hasher on POSIX, the Windows CNG (BCrypt) provider on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zv {

class Sha1Hasher {
public:
    Sha1Hasher();
    ~Sha1Hasher();
    Sha1Hasher(const Sha1Hasher&) = delete;
    Sha1Hasher& operator=(const Sha1Hasher&) = delete;

    void update(const char* data, std::size_t size);
    // The 20 raw bytes of the digest of everything given to update().
    std::string final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zv
