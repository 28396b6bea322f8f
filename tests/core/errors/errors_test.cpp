/*
 * Tests the stack captured at each throw: zv::Error subclasses expose it through stack(), other
 * exceptions get it through thrown_stack, frames run outermost first with function, file and line,
 * and kind_name uses the unqualified class name unless kind() overrides it.
 */
#include "utils/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class FetchFailed : public zv::Error {
public:
    using zv::Error::Error;
};

class NamedKind : public zv::Error {
public:
    using zv::Error::Error;
    std::string kind() const override { return "DownloadException"; }
};

[[gnu::noinline]] void fail_fetching_metadata() { throw FetchFailed("cannot fetch"); }
// __LINE__ - 1 is the line of the throw above, so the two lines must stay adjacent.
constexpr int kThrowLine = __LINE__ - 1;
[[gnu::noinline]] void fail_with_std_exception() { throw std::out_of_range("index 7"); }
// std::stoi throws from inside the standard library, so the innermost frames are not ours.
[[gnu::noinline]] int parse_in_library() { return std::stoi("not a number"); }

[[gnu::noinline]] void outer_caller() { fail_fetching_metadata(); }

// Matches by substring, so a function name with added qualifiers still counts.
bool has_function(const std::vector<zv::StackFrame>& frames, const std::string& name) {
    for (const auto& f : frames) {
        if (f.function.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(ErrorStack, InnermostFrameIsTheThrowingFunctionWithFileAndLine) {
    try {
        outer_caller();
        FAIL() << "no throw";
    } catch (const zv::Error& e) {
        auto frames = e.stack().frames();
        ASSERT_FALSE(frames.empty());
        const auto& last = frames.back();
        EXPECT_NE(last.function.find("fail_fetching_metadata"), std::string::npos) << last.function;
        EXPECT_NE(last.file.find("errors_test.cpp"), std::string::npos) << last.file;
        // The innermost frame carries the line of the throw statement itself.
        EXPECT_EQ(last.line, kThrowLine);
        // Outermost first: the caller sits before the throwing function.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_NE(frames[frames.size() - 2].function.find("outer_caller"), std::string::npos);
    }
}

TEST(ErrorStack, StdExceptionGetsTheStackOfItsThrow) {
    try {
        fail_with_std_exception();
        FAIL() << "no throw";
    } catch (const std::exception& e) {
        auto frames = zv::thrown_stack(e).frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_NE(frames.back().function.find("fail_with_std_exception"), std::string::npos)
            << frames.back().function;
    }
}

TEST(ErrorStack, ThrowInsideTheCxxLibraryNamesOurCaller) {
    try {
        parse_in_library();
        FAIL() << "no throw";
    } catch (const std::exception& e) {
        auto frames = zv::thrown_stack(std::current_exception()).frames();
        // Only presence anywhere is required, since library frames may come after ours.
        EXPECT_TRUE(has_function(frames, "parse_in_library"));
    }
}

TEST(ErrorKind, DefaultsToTheUnqualifiedClassNameUnlessOverridden) {
    EXPECT_EQ(zv::kind_name(FetchFailed("x")), "FetchFailed");
    EXPECT_EQ(zv::kind_name(NamedKind("x")), "DownloadException");
    // The std namespace is dropped: std::out_of_range gives out_of_range.
    EXPECT_EQ(zv::kind_name(std::out_of_range("x")), "out_of_range");
}

}  // namespace
