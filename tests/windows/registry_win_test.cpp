// The registry reader against Wine's registry, seeded by wine_prefix.sh.
#include "check.h"
#include "utils/platform/registry.h"

using namespace zv::platform;

namespace {

// Prefix of the keys seeded for these cases; it ends in a backslash so a subkey name such as
// "Both" can be appended directly.
const std::string kBase = "Software\\ZorvaneLauncherTest\\";

// Runs the read and returns the code carried by a RegistryError it throws, or 0 if the read
// returns normally; any other exception passes through to the test runner.
int error_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const RegistryError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

// "Both" holds "main" under both roots, so the order in the function's name decides which root
// answers, and the view flag does not change that order.
TEST_CASE(FirstRootWins) {
    CHECK_EQ(registry_text(Registry::ReadValueUserAndMachine(kBase + "Both", "main")), "C:\\User");
    CHECK_EQ(registry_text(Registry::ReadValueMachineAndUser(kBase + "Both", "main")), "C:\\Machine");
    CHECK_EQ(registry_text(Registry::ReadValueUserAndMachine(kBase + "Both", "main", true)), "C:\\User");
}

// A user key that exists but lacks the value does not end the search: the machine root is asked
// next, while reading the user root alone fails with code 2.
TEST_CASE(UserKeyWithoutTheValueFallsThroughToTheMachine) {
    CHECK_EQ(registry_text(Registry::ReadValueUserAndMachine(kBase + "KeyOnly", "main")), "C:\\FromMachine");
    CHECK_EQ(registry_text(Registry::ReadValueUserAndMachine(kBase + "KeyOnly", "main", true)), "C:\\FromMachine");
    CHECK_EQ(error_of([] { Registry::ReadValueCurrentUser(kBase + "KeyOnly", "main"); }), 2);
}

TEST_CASE(ThirtyTwoBitViewNeedsTheFlag) {
    CHECK_EQ(registry_text(Registry::ReadValueMachine(kBase + "Only32", "main", true)), "C:\\Only32");
    CHECK_EQ(error_of([] { Registry::ReadValueMachine(kBase + "Only32", "main"); }), 2);
    // Key and value names match regardless of case: "ONLY32" and "MAIN" find the same value as
    // "Only32" and "main".
    CHECK_EQ(registry_text(Registry::ReadValueMachineAndUser(kBase + "ONLY32", "MAIN", true)), "C:\\Only32");
    CHECK_EQ(registry_text(Registry::ReadValueUserAndMachine(kBase + "Only32", "main", true)), "C:\\Only32");
}

// A numeric value comes back as the uint64_t alternative, an empty value name reads the key's
// default value, and "Kinds" exists only under the current user, so the machine read fails.
TEST_CASE(ValueKindsAndMissingValues) {
    const RegistryValue count = Registry::ReadValueCurrentUser(kBase + "Kinds", "count");
    REQUIRE(std::holds_alternative<std::uint64_t>(count));
    CHECK_EQ(std::get<std::uint64_t>(count), 42u);
    CHECK_EQ(registry_text(Registry::ReadValueCurrentUser(kBase + "Kinds", "")), "default text");
    CHECK_EQ(error_of([] { Registry::ReadValueUserAndMachine(kBase + "Absent", "main", true); }), 2);
    CHECK_EQ(error_of([] { Registry::ReadValueMachine(kBase + "Kinds", "count"); }), 2);
}

ZV_TEST_MAIN
