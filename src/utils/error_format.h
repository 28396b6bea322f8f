// Error texts: stack-trace formatting, the crash report with the build line,
// the last-resort handlers and the fatal-signal report.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors.h"

namespace zv {

// Title of error popups.
inline constexpr std::string_view POPUP_TITLE = "An error occurred";
// Title of the native crash box.
inline constexpr std::string_view CRITICAL_POPUP_TITLE =
    "An error occurred. Copy it with Ctrl+C and submit a bug";

// The generic error text (popup markup) with the troubleshooting link in the
// first and the bug-tracker link in the second and third place.
std::string default_error_message(std::string_view troubleshooting_url,
                                  std::string_view bugtracker_url);
// The same with the links of this build's launcher configuration.
std::string DEFAULT_ERROR_MESSAGE();

// The error and its call stack as lines of text:
//   Traceback (most recent call last):
//     File "<file>", line <n>, in <function>
//       <source line>
//   <Kind>: <message>
// Frames come outermost first; the header and frames only when `stack` is
// not empty. The last line is "Kind: message", "Kind: <unprintable Kind
// object>" when the message cannot be produced, or "Kind" when the message
// is empty or `value` is null. A positive `limit` keeps that many frames from
// the outermost. Bytes that are not UTF-8 become U+FFFD; formatting never
// fails for bad bytes.
std::vector<std::string> _format_exc_info(std::string_view kind, const std::exception_ptr& value,
                                          const StackTrace& stack,
                                          std::optional<std::size_t> limit = std::nullopt);

// _format_exc_info for an exception with the stack recorded where it was
// thrown, its lines joined with '\n' (no trailing line break).
std::string format_stack_trace(const std::exception_ptr& value);

// The kind name of any exception held by an exception_ptr; "" for null.
std::string kind_name(const std::exception_ptr& value);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// `text` in single quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8 ("\xff").
std::string quoted(std::string_view text);

// Provides the build identifier, or nullopt when there is none. May throw;
// reports then name the reason.
using BuildIdProvider = std::function<std::optional<std::string>()>;

// Sets the build identifier used by crash reports when no provider is given
// (the application wires get_git_sha1_auto here at start-up).
void set_build_id_provider(BuildIdProvider provider);

// The text of the build line's value: the identifier, "N/A" when there is
// none, or "N/A (exception occurred)\nBuild exception reason:\n<reason>".
std::string build_id_text(const BuildIdProvider& provider = {});

// "Build: {}<separator>{}" with the build id text and the formatted stack
// trace of `value`. A stack trace that cannot be formatted is replaced by an
// emergency listing of the frame addresses and the reason.
std::string crash_report(const std::exception_ptr& value, std::string_view separator = "\n",
                         const BuildIdProvider& provider = {});

// Turns a text conversion failure of the platform layer into a failure of
// the kind "UnicodeError" whose message is "<message>. Original exception:
// <kind> Text: <quoted text>" (the conversions' TextConversionError already
// carries that message; a bare UnicodeDecodeError/UnicodeEncodeError has no
// text to quote). The stack of the original throw is kept. Other failures
// are returned unchanged.
std::exception_ptr with_unicode_details(const std::exception_ptr& value);

// Shows a failure report. The native box is the default; tests substitute.
using ReportSink = std::function<void(const std::string& title, const std::string& text)>;

// Wraps `run` so that a failure escaping it is reported as "Build: {}\n{}"
// in the native box titled CRITICAL_POPUP_TITLE; the wrapper then returns
// normally (and the program ends).
std::function<void()> error_popup_decorator(std::function<void()> run, ReportSink sink = {},
                                            BuildIdProvider provider = {});

// Installs handlers that turn a crash of this process (segmentation fault,
// abort, bus error, illegal instruction, arithmetic fault, and an uncaught
// exception reaching std::terminate) into a report with the build line on
// standard error and, where one can be shown, in the native crash box. The
// process then dies of the original signal. The build id is read once, now.
void install_crash_handler(const BuildIdProvider& provider = {});

}  // namespace zv
