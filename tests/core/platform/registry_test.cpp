/*
 * Tests the registry readers against a fake registry installed by ScopedFakeRegistry, which
 * records each read as a root, a view and a key path. The table test seeds the fake for each row
 * and calls one of the four readers through call(). It then checks the value or the error code,
 * and also the exact sequence of attempts. The rows show that a reader moves on to the next view
 * or root only when the key or value is not found, and that any other error stops the search. With
 * the both flag a reader tries the 64-bit view and then the 32-bit view instead of the default
 * view. Later tests cover caseless key and value names, numeric values, and reads of the real
 * registry.
 */
#include "utils/platform/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/platform_fake_registry.h"

namespace zv::platform {
namespace {

using Root = RegistryRoot;
using View = RegistryView;

const std::string kKey = "SOFTWARE\\Bohemia Interactive\\Arma 3";
const std::string kValue = "main";

// Each Op picks one reader. The two combined readers differ only in which root they try first.
enum class Op { machine, current_user, user_and_machine, machine_and_user };

// Calls the chosen reader with the shared key and value name, passing both as its third argument.
RegistryValue call(Op op, bool both) {
    switch (op) {
        case Op::machine:
            return Registry::ReadValueMachine(kKey, kValue, both);
        case Op::current_user:
            return Registry::ReadValueCurrentUser(kKey, kValue, both);
        case Op::user_and_machine:
            return Registry::ReadValueUserAndMachine(kKey, kValue, both);
        case Op::machine_and_user:
            return Registry::ReadValueMachineAndUser(kKey, kValue, both);
    }
    // Reached only with an Op outside the four enumerators, since the switch returns for each of
    // them.
    return {};
}

// One expected read, compared with the fake's recorded read at the same index.
struct Attempt {
    Root root;
    View view;
};

struct FallThroughRow {
    const char* name;
    std::function<void(test::FakeRegistry&)> seed;
    Op op;
    bool both;
    std::string expected_value;  // empty: the read fails
    int expected_error;          // when it fails
    // Every read in order. The counts must match exactly, so an extra read after a success or
    // after an error fails the row.
    std::vector<Attempt> attempts;
};

TEST(Registry, FallsThroughOnlyOnNotFoundInTheDocumentedOrder) {
    // With both set and nothing seeded, the user-then-machine reader makes four attempts: user 64,
    // user 32, machine 64, machine 32.
    const FallThroughRow rows[] = {
        {"nothing anywhere, both flags: four attempts", [](auto&) {}, Op::user_and_machine, true, "", 2,
         {{Root::current_user, View::view_64},
          {Root::current_user, View::view_32},
          {Root::local_machine, View::view_64},
          {Root::local_machine, View::view_32}}},
        {"machine first, then user", [](auto&) {}, Op::machine_and_user, false, "", 2,
         {{Root::local_machine, View::default_view}, {Root::current_user, View::default_view}}},
        {"32-bit only key is read with the flag",
         [](auto& r) { r.set(Root::local_machine, View::view_32, kKey, kValue, std::string("C:\\Arma32")); },
         Op::machine, true, "C:\\Arma32", 0,
         {{Root::local_machine, View::view_64}, {Root::local_machine, View::view_32}}},
        {"32-bit only key is not seen without the flag",
         [](auto& r) { r.set(Root::local_machine, View::view_32, kKey, kValue, std::string("C:\\Arma32")); },
         Op::machine, false, "", 2, {{Root::local_machine, View::default_view}}},
        {"user key without the value gives the machine value",
         [](auto& r) {
             // The user key exists but lacks the value. That still counts as not found, so the
             // search moves on to the machine root.
             r.add_key(Root::current_user, View::view_64, kKey);
             // Seeded in the 64-bit view but read through default_view, so the fake's default view
             // sees the 64-bit entries.
             r.set(Root::local_machine, View::view_64, kKey, kValue, std::string("C:\\Machine"));
         },
         Op::user_and_machine, false, "C:\\Machine", 0,
         {{Root::current_user, View::default_view}, {Root::local_machine, View::default_view}}},
        {"the user value wins and stops the search",
         [](auto& r) {
             // The first attempt succeeds, so only one read is recorded and the machine value is
             // never reached.
             r.set(Root::current_user, View::view_64, kKey, kValue, std::string("C:\\User"));
             r.set(Root::local_machine, View::view_64, kKey, kValue, std::string("C:\\Machine"));
         },
         Op::user_and_machine, true, "C:\\User", 0, {{Root::current_user, View::view_64}}},
        {"access denied in the 64-bit view stops everything",
         [](auto& r) {
             // fail_key makes opening this key fail with code 5, which the row name calls access
             // denied. The search stops even though the 32-bit view and the machine root both hold
             // the value.
             r.fail_key(Root::current_user, View::view_64, kKey, 5);
             r.set(Root::current_user, View::view_32, kKey, kValue, std::string("C:\\User32"));
             r.set(Root::local_machine, View::view_64, kKey, kValue, std::string("C:\\Machine"));
         },
         Op::user_and_machine, true, "", 5, {{Root::current_user, View::view_64}}},
        {"access denied under the first root stops before the second",
         [](auto& r) {
             r.fail_key(Root::local_machine, View::view_64, kKey, 5);
             r.set(Root::current_user, View::view_64, kKey, kValue, std::string("C:\\User"));
         },
         Op::machine_and_user, false, "", 5, {{Root::local_machine, View::default_view}}},
        {"access denied in the 32-bit view after not found in the 64-bit one",
         [](auto& r) {
             // The key is not found in the 64-bit view, and then the failure in the 32-bit view
             // ends the search before the machine root.
             r.fail_key(Root::current_user, View::view_32, kKey, 5);
             r.set(Root::local_machine, View::view_64, kKey, kValue, std::string("C:\\Machine"));
         },
         Op::user_and_machine, true, "", 5,
         {{Root::current_user, View::view_64}, {Root::current_user, View::view_32}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fake for each row keeps seeds and recorded reads from carrying over. It stays in
        // scope through the attempt checks.
        test::ScopedFakeRegistry registry;
        row.seed(registry);
        // An empty expected value means the read must throw Registry::Error with expected_error.
        // ADD_FAILURE catches a read that returns instead.
        if (row.expected_value.empty()) {
            try {
                call(row.op, row.both);
                ADD_FAILURE() << "the read succeeded";
            } catch (const Registry::Error& e) {
                EXPECT_EQ(e.code(), row.expected_error);
            }
        } else {
            EXPECT_EQ(registry_text(call(row.op, row.both)), row.expected_value);
        }
        // ASSERT stops before the loop could index past the recorded reads.
        ASSERT_EQ(registry.reads().size(), row.attempts.size());
        for (std::size_t i = 0; i < row.attempts.size(); ++i) {
            EXPECT_EQ(registry.reads()[i].root, row.attempts[i].root) << "attempt " << i;
            EXPECT_EQ(registry.reads()[i].view, row.attempts[i].view) << "attempt " << i;
            EXPECT_EQ(registry.reads()[i].key_path, kKey);
        }
    }
}

// The key is seeded in mixed case and read in upper case, with the value name in lower case. The
// number stays a uint64_t, and registry_text gives nullopt because it is not text.
TEST(Registry, KeyPathsAreNotCaseSensitiveAndNumbersStayNumbers) {
    test::ScopedFakeRegistry registry;
    registry.set(Root::current_user, View::view_64, "Software\\Valve\\Steam", "ActiveProcessPID",
                 std::uint64_t{4242});
    const RegistryValue v = Registry::ReadValueCurrentUser("SOFTWARE\\VALVE\\STEAM", "activeprocesspid");
    EXPECT_EQ(std::get<std::uint64_t>(v), 4242u);
    EXPECT_EQ(registry_text(v), std::nullopt);
}

// Without a ScopedFakeRegistry the readers reach the system registry. In this test environment
// every reader, with or without the flag, throws not_found.
TEST(Registry, EveryReadOfTheSystemRegistryIsNotFoundHere) {
    for (const bool both : {false, true}) {
        for (const Op op : {Op::machine, Op::current_user, Op::user_and_machine, Op::machine_and_user}) {
            try {
                call(op, both);
                ADD_FAILURE() << "a value was found";
            } catch (const Registry::Error& e) {
                EXPECT_EQ(e.code(), RegistryError::not_found);
            }
        }
    }
    // ReadValue with an explicit root and an empty value name throws as well.
    EXPECT_THROW(Registry::ReadValue(Root::classes_root, "steam\\Shell\\Open\\Command", ""), Registry::Error);
}

}  // namespace
}  // namespace zv::platform
