// A tiny test harness for the Windows build, where GoogleTest is not
// available: TEST_CASE(name) { ... } registers a case, CHECK/CHECK_EQ record
// failures and go on, REQUIRE stops the case. main() runs every case and
// exits non-zero when any check failed.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zv::wintest {

// One registered test: the name printed in the run log and the body that run_all calls, in the
// order cases were registered.
struct Case {
    const char* name;
    std::function<void()> body;
};

// A function-local static, so Register objects built during static initialization always find the
// vector already constructed, whatever order translation units are initialized in.
inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

// A running total of failed checks across all cases; run_all judges each case by comparing this
// count before and after its body.
inline int& failures() {
    static int count = 0;
    return count;
}

// TEST_CASE defines one of these as a static object, so every case is appended before main starts,
// in definition order within a file.
struct Register {
    Register(const char* name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

// Thrown only by REQUIRE after the failure is already counted, and swallowed by run_all, so it
// ends the current case and the run goes on.
struct Stop {};

// Flushing right away keeps the message in the output even if a later step crashes the process.
inline void fail(const char* file, int line, const std::string& what) {
    std::printf("%s:%d: FAILED: %s\n", file, line, what.c_str());
    std::fflush(stdout);
    ++failures();
}

template <typename T>
std::string show(const T& value) {
    std::ostringstream s;
    // The requires-expression chooses streaming when T has an operator<<, and otherwise prints a
    // placeholder, so CHECK_EQ still compiles for a type with no operator<<.
    if constexpr (requires { s << value; }) {
        s << value;
    } else {
        s << "<value>";
    }
    return s.str();
}

inline int run_all() {
    for (const auto& c : cases()) {
        std::printf("[ RUN  ] %s\n", c.name);
        std::fflush(stdout);
        const int before = failures();
        try {
            c.body();
        } catch (const Stop&) {
        } catch (const std::exception& e) {
            // A std::exception that escapes a body counts as one failure, reported at this line
            // rather than at the test's line; an exception not derived from std::exception is not
            // caught here.
            fail(__FILE__, __LINE__, std::string("unexpected exception: ") + e.what());
        }
        std::printf("[ %s ] %s\n", failures() == before ? " OK " : "FAIL", c.name);
    }
    std::printf("%zu cases, %d failed checks\n", cases().size(), failures());
    return failures() == 0 ? 0 : 1;
}

}  // namespace zv::wintest

// The two-level paste expands macro arguments before joining them, so test_ and reg_ are glued
// onto the expanded name.
#define ZV_CAT2(a, b) a##b
#define ZV_CAT(a, b) ZV_CAT2(a, b)
// Declares a static function, registers it under the stringized name, then starts its definition
// so the braces after TEST_CASE(name) become the body; each name must be a valid identifier that
// is unique within its file.
#define TEST_CASE(name)                                                                           \
    static void ZV_CAT(test_, name)();                                                            \
    static const ::zv::wintest::Register ZV_CAT(reg_, name)(#name, &ZV_CAT(test_, name));         \
    static void ZV_CAT(test_, name)()

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) ::zv::wintest::fail(__FILE__, __LINE__, #cond); \
    } while (0)

// Each side is bound once, so an expression with side effects runs only once; a failure prints,
// for example, "run.exit_code == DWORD{0}: 3 vs 0".
#define CHECK_EQ(a, b)                                                                                   \
    do {                                                                                                 \
        const auto& zv_a = (a);                                                                          \
        const auto& zv_b = (b);                                                                          \
        if (!(zv_a == zv_b))                                                                             \
            ::zv::wintest::fail(__FILE__, __LINE__,                                                      \
                                std::string(#a " == " #b ": ") + ::zv::wintest::show(zv_a) + " vs " +    \
                                    ::zv::wintest::show(zv_b));                                          \
    } while (0)

#define REQUIRE(cond)                                                 \
    do {                                                              \
        if (!(cond)) {                                                \
            ::zv::wintest::fail(__FILE__, __LINE__, #cond);           \
            throw ::zv::wintest::Stop{};                              \
        }                                                             \
    } while (0)

// An exception of any other type is swallowed and counts as a failure, just as when nothing is
// thrown.
#define CHECK_THROWS_AS(expr, type)                                                      \
    do {                                                                                 \
        bool zv_thrown = false;                                                          \
        try {                                                                            \
            static_cast<void>(expr);                                                     \
        } catch (const type&) {                                                          \
            zv_thrown = true;                                                            \
        } catch (...) {                                                                  \
        }                                                                                \
        if (!zv_thrown) ::zv::wintest::fail(__FILE__, __LINE__, #expr " throws " #type); \
    } while (0)

// Expands to main, so only one file per test executable may use it.
#define ZV_TEST_MAIN \
    int main() { return ::zv::wintest::run_all(); }
