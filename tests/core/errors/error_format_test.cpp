/*
 * Tests the traceback text built from a captured exception: the frame list, the last line giving
 * kind and message, repair of invalid UTF-8, the crash report with its build line, the decorator
 * that hands an escaping failure to a sink, and the fatal-signal handler run in a child process.
 * Failures are thrown through two non-inlined functions so both frames can be found by name.
 * caught() turns a throwing call into an exception_ptr for the formatters, and split_lines cuts
 * their output so single lines can be checked.
 */
#include "utils/error_format.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "utils/platform/unicode_helpers.h"

namespace {

// Takes zv::Error's constructors; its unqualified class name is the kind expected on the last
// report line.
class FetchFailed : public zv::Error {
public:
    using zv::Error::Error;
};

// A kind whose message cannot be produced.
class Unprintable : public zv::Error {
public:
    Unprintable() : zv::Error("hidden") {}
    // message() always throws, so the formatter must fall back to a placeholder instead of letting
    // this exception out (see the "unprintable" row).
    std::string message() const override { throw std::runtime_error("no text"); }
};

// noinline keeps each function as its own frame so the trace can name both thrower and caller; a
// test below compares this line's text byte for byte as the printed source line, so editing it
// breaks that check.
[[gnu::noinline]] void read_mod_list() { throw FetchFailed("cannot fetch metadata"); }
[[gnu::noinline]] void refresh_mods() { read_mod_list(); }

// Returns the exception fn threw, or nullptr when fn returned normally; the exception_ptr keeps
// the thrown object alive after the catch block.
std::exception_ptr caught(void (*fn)()) {
    try {
        fn();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The rest after the last newline is always pushed, even when empty: "a\nb\n" gives {"a", "b", ""}
// and "" gives {""}, so back() is the final line only if the text has no trailing newline.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    out.push_back(text.substr(start));
    return out;
}

// At least four lines are needed: header, the innermost frame entry, its source line and the
// kind/message line, which puts the frame entry third from the end.
TEST(FormatExcInfo, ReportNamesTheThrowingFunctionInItsLastFrame) {
    auto lines = split_lines(zv::format_stack_trace(caught(refresh_mods)));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Traceback (most recent call last):");
    EXPECT_EQ(lines.back(), "FetchFailed: cannot fetch metadata");
    // The last frame entry and its source line sit right above the last line.
    const std::string& frame = lines[lines.size() - 3];
    EXPECT_NE(frame.find("error_format_test.cpp\", line "), std::string::npos) << frame;
    EXPECT_NE(frame.find(", in "), std::string::npos) << frame;
    EXPECT_NE(frame.find("read_mod_list"), std::string::npos) << frame;
    // The source line is indented four spaces and must equal read_mod_list's definition exactly.
    EXPECT_EQ(lines[lines.size() - 2], "    [[gnu::noinline]] void read_mod_list() { throw "
                                       "FetchFailed(\"cannot fetch metadata\"); }");
    // Outermost first: the caller's frame comes before.
    auto caller = std::string::npos, thrower = std::string::npos;
    // caller ends on the last line naming refresh_mods after "in ", thrower on the first line
    // naming read_mod_list; with outermost-first order the caller's index is smaller.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("in ") != std::string::npos &&
            lines[i].find("refresh_mods") != std::string::npos)
            caller = i;
        if (lines[i].find("read_mod_list") != std::string::npos && thrower == std::string::npos)
            thrower = i;
    }
    EXPECT_LT(caller, thrower);
}

TEST(FormatExcInfo, LimitKeepsTheOutermostFrames) {
    auto value = caught(refresh_mods);
    // The last argument limits the frames printed; with 1, one frame entry remains, so at least
    // header, that entry and the last line are expected.
    auto lines = zv::_format_exc_info("FetchFailed", value, zv::thrown_stack(value), 1);
    ASSERT_GE(lines.size(), 3u);
    int frames = 0;
    for (const auto& l : lines) {
        // rfind at position 0 is a prefix test; frame entries start with two spaces and File ",
        // while source lines are indented four spaces and don't count.
        frames += l.rfind("  File \"", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(frames, 1);
}

// One last-line form: a label for failure output, the value (nullptr allowed), the kind passed in
// and the exact expected text.
struct LastLineCase {
    const char* name;
    std::exception_ptr value;
    std::string kind;
    std::string expected;
};

TEST(FormatExcInfo, LastLineForms) {
    // A message follows the kind after ": "; an empty message, a null value or a thrown int leaves
    // the kind alone; a throwing message() gets a placeholder naming the kind; invalid UTF-8 in
    // message or kind becomes one replacement sequence per bad byte, so the two bad bytes give
    // two.
    const LastLineCase cases[] = {
        {"message", std::make_exception_ptr(std::out_of_range("index 7")), "out_of_range",
         "out_of_range: index 7"},
        {"empty message", std::make_exception_ptr(std::runtime_error("")), "runtime_error",
         "runtime_error"},
        {"unprintable", std::make_exception_ptr(Unprintable()), "Unprintable",
         "Unprintable: <unprintable Unprintable object>"},
        {"no value", nullptr, "KeyboardInterrupt", "KeyboardInterrupt"},
        {"not an exception", std::make_exception_ptr(42), "int", "int"},
        {"undecodable bytes", std::make_exception_ptr(std::runtime_error("bad \xff\xfe end")),
         "runtime_error", "runtime_error: bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"undecodable kind", std::make_exception_ptr(std::runtime_error("x")), "Kind\xc3",
         "Kind\xEF\xBF\xBD: x"},
    };
    for (const auto& c : cases) {
        // An empty StackTrace prints no header and no frames, so the whole output is the single
        // last line.
        auto lines = zv::_format_exc_info(c.kind, c.value, zv::StackTrace{});
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0], c.expected) << c.name;
    }
    // A thrown int has no class, so its kind is the type's own name.
    EXPECT_EQ(zv::kind_name(std::make_exception_ptr(42)), "int");
}

TEST(FormatExcInfo, StdExceptionThrownInLibraryCodeStillShowsOurFrames) {
    // std::stoi throws inside the standard library; the trace must still hold a frame from this
    // file, and the last line has the unqualified kind invalid_argument with the message "stoi".
    auto value = caught([] { (void)std::stoi("no number"); });
    std::string text = zv::format_stack_trace(value);
    EXPECT_NE(text.find("Traceback (most recent call last):"), std::string::npos);
    EXPECT_NE(text.find("error_format_test.cpp"), std::string::npos) << text;
    EXPECT_EQ(split_lines(text).back(), "invalid_argument: stoi");
}

struct TextCase {
    const char* input;
    const char* replaced;
    const char* quoted;
};

// Each row gives an input, its form after replace_invalid_utf8 and after quoted: a valid two-byte
// sequence passes through both; each invalid byte (a lone byte, the three bytes of the encoded
// surrogate, the cut-off two-byte start of a three-byte sequence) becomes its own replacement,
// while quoted writes such bytes as \xNN escapes and also escapes quote, newline and backslash.
TEST(TextHelpers, ReplaceAndQuote) {
    const TextCase cases[] = {
        {"plain", "plain", "'plain'"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b", "'a\\xffb'"},
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "'\\xed\\xa0\\x80'"},  // surrogate
        {"cut \xe2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD", "'cut \\xe2\\x82'"},
        {"it's\n\\", "it's\n\\", "'it\\'s\\n\\\\'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::replace_invalid_utf8(c.input), c.replaced) << c.input;
        EXPECT_EQ(zv::quoted(c.input), c.quoted) << c.input;
    }
}

// crash_report writes "Build: <id>", then the separator, then the trace; an empty optional gives
// N/A, and a provider that throws gives "N/A (exception occurred)" plus its reason, yet the report
// still ends with the exception's last line.
TEST(CrashReport, BuildLineThenTrace) {
    auto value = caught(refresh_mods);
    struct Case {
        const char* name;
        zv::BuildIdProvider provider;
        std::string separator;
        std::string prefix;
    };
    const Case cases[] = {
        {"id", [] { return std::optional<std::string>("1a2b3c"); }, "\n", "Build: 1a2b3c\nTraceback"},
        {"top level", [] { return std::optional<std::string>("1a2b3c"); }, "\n\n",
         "Build: 1a2b3c\n\nTraceback"},
        {"none", [] { return std::optional<std::string>(); }, "\n", "Build: N/A\nTraceback"},
        {"failing", []() -> std::optional<std::string> { throw std::runtime_error("no .git"); },
         "\n", "Build: N/A (exception occurred)\nBuild exception reason:\nno .git\nTraceback"},
    };
    for (const auto& c : cases) {
        std::string report = zv::crash_report(value, c.separator, c.provider);
        EXPECT_EQ(report.rfind(c.prefix, 0), 0u) << c.name << ":\n" << report;
        EXPECT_EQ(split_lines(report).back(), "FetchFailed: cannot fetch metadata") << c.name;
    }
}

TEST(ErrorPopupDecorator, EscapingFailureGoesToTheCrashBoxWithTheBuildLine) {
    std::string title, text;
    auto sink = [&](const std::string& t, const std::string& m) { title = t, text = m; };
    // The wrapper swallows the escaping exception and hands the sink a fixed title and the crash
    // report, whose build line comes from the given provider.
    auto wrapped = zv::error_popup_decorator(refresh_mods, sink,
                                             [] { return std::optional<std::string>("feed"); });
    EXPECT_NO_THROW(wrapped());
    EXPECT_EQ(title, "An error occurred. Copy it with Ctrl+C and submit a bug");
    EXPECT_EQ(text.rfind("Build: feed\nTraceback (most recent call last):\n", 0), 0u) << text;
    EXPECT_NE(text.find("read_mod_list"), std::string::npos);

    title.clear();
    // A call that returns normally must leave the sink untouched; this form passes no provider.
    zv::error_popup_decorator([] {}, sink)();
    EXPECT_EQ(title, "") << "no failure, no box";
}

// The byte after "Mod" starts a multi-byte sequence but a space follows it instead of continuation
// bytes, so decoding throws.
[[gnu::noinline]] void read_player_name() { (void)zv::platform::decode_utf8("Mod\xe9 name"); }

TEST(ErrorPopupDecorator, TextCodingFailureBecomesAUnicodeErrorWithItsText) {
    std::string text;
    auto sink = [&](const std::string&, const std::string& m) { text = m; };
    zv::error_popup_decorator(read_player_name, sink)();
    auto lines = split_lines(text);
    const std::string& last = lines.back();
    // The decoding failure is reported under the kind UnicodeError, whose message names the
    // original UnicodeDecodeError and repeats the text, so "Mod" appears in the last line.
    EXPECT_EQ(last.rfind("UnicodeError: ", 0), 0u) << text;
    EXPECT_NE(last.find(". Original exception: UnicodeDecodeError Text: "), std::string::npos)
        << last;
    EXPECT_NE(last.find("Mod"), std::string::npos) << last;
    // The stack is the one of the conversion, which our function called.
    EXPECT_NE(text.find("read_player_name"), std::string::npos) << text;
}

// The first argument fills the troubleshooting ref; the second fills both the bugtracker ref and
// the link text shown.
TEST(DefaultErrorMessage, LinksInTheirPlaces) {
    EXPECT_EQ(zv::default_error_message("T", "B"),
              "Critical Error.\nIf you can't find an answer to your problem "
              "[color=3572b0][ref=T]on the troubleshooting page[/ref][/color]\n"
              "copy the text below and post it on the bugtracker:\n\n"
              "[color=3572b0][ref=B]B[/ref][/color]\n"
              "The error message has been copied to your clipboard. Press Ctrl+V to paste it.\n");
}

struct CrashCase {
    const char* mode;
    int signal;
    const char* last_line;
    const char* crashing_function;
};

TEST(CrashHandler, FatalSignalEndsInAReportWithTheBuildLine) {
    // An uncaught exception also ends in SIGABRT, but its last line gives the exception's kind and
    // message instead of the signal.
    const CrashCase cases[] = {
        {"segv", SIGSEGV, "SIGSEGV: Segmentation fault", "write_through_null_pointer"},
        {"abort", SIGABRT, "SIGABRT: Aborted", "abort_on_broken_invariant"},
        {"uncaught", SIGABRT, "logic_error: nobody catches this", "throw_nobody_catches"},
    };
    for (const auto& c : cases) {
        zv::test::Sandbox box;
        auto log = box / "out.txt";
        // The helper runs each mode in a child process writing to the log; the header below
        // expects it to report build id 0123abcd.
        zv::test::ChildProcess child({ZV_CRASH_HELPER, c.mode}, {}, log);
        int status = child.wait(std::chrono::seconds(60));
        ASSERT_TRUE(WIFSIGNALED(status)) << c.mode << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.mode;
        std::string out = zv::test::read_file(log);
        const std::string header = "Build: 0123abcd\nTraceback (most recent call last):\n";
        auto report = out.find(header);
        ASSERT_NE(report, std::string::npos) << c.mode << ":\n" << out;
        // tail starts at the report, so the function and last-line searches skip anything printed
        // before it.
        std::string tail = out.substr(report);
        EXPECT_NE(tail.find(c.crashing_function), std::string::npos) << c.mode << ":\n" << tail;
        // Wrapping the last line in newlines makes it match a whole line, not part of one.
        EXPECT_NE(tail.find(std::string("\n") + c.last_line + "\n"), std::string::npos)
            << c.mode << ":\n" << tail;
        // The report is written once, also when the abort after an uncaught
        // exception raises SIGABRT (the native box's printed copy is quoted).
        EXPECT_EQ(out.find(header, report + 1), std::string::npos) << c.mode;
        EXPECT_NE(out.find("'Build: 0123abcd\\nTraceback"), std::string::npos) << c.mode;
    }
}

}  // namespace
