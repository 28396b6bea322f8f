// A real Secret Service for tests: a private D-Bus session bus with
// gnome-keyring's secrets component, unlocked, in a sandbox HOME. While the
// object lives, DBUS_SESSION_BUS_ADDRESS of this process points at it.
// Create it before the code under test first talks to D-Bus.
#pragma once

#include <string>

#include "support/sandbox.h"

namespace zv::test {

class SecretServiceFixture {
public:
    SecretServiceFixture();
    ~SecretServiceFixture();
    SecretServiceFixture(const SecretServiceFixture&) = delete;
    SecretServiceFixture& operator=(const SecretServiceFixture&) = delete;

    const std::string& bus_address() const { return address_; }

    // Looks a secret up with secret-tool (an independent client); empty when
    // there is none.
    std::string lookup_with_secret_tool(const std::string& attribute, const std::string& value) const;

private:
    Sandbox box_;
    std::string address_;
    ChildProcess bus_;
    ChildProcess keyring_;
};

}  // namespace zv::test
