/*
 * Turns exceptions and raw fault addresses into the crash report text shown to the player.
 * _format_exc_info renders traceback-style lines, one per frame plus its source line when the
 * source file can be read, and ends with a kind-and-message line; format_stack_trace joins them,
 * and crash_report and fault_report put a "Build: " line in front. The build text comes from an
 * explicit provider, else from a process-wide default guarded by a mutex; fault_report instead
 * uses a copy stored earlier by remember_crash_build_text. error_popup_decorator wraps a callable
 * so that any exception escaping it becomes such a report.
 */
#include "utils/error_format.h"

#include <cxxabi.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "launcher_config/launcher_config.h"
#include "utils/critical_messagebox.h"
#include "utils/error_format_internal.h"
#include "utils/platform/unicode_helpers.h"

namespace zv {

std::string default_error_message(std::string_view troubleshooting_url,
                                  std::string_view bugtracker_url) {
    // The bugtracker address is passed twice: once as the link target and once as the visible
    // text.
    return fmt::format(
        "Critical Error.\nIf you can't find an answer to your problem "
        "[color=3572b0][ref={}]on the troubleshooting page[/ref][/color]\n"
        "copy the text below and post it on the bugtracker:\n\n"
        "[color=3572b0][ref={}]{}[/ref][/color]\n"
        "The error message has been copied to your clipboard. Press Ctrl+V to paste it.\n",
        troubleshooting_url, bugtracker_url, bugtracker_url);
}

std::string DEFAULT_ERROR_MESSAGE() {
    const auto& cfg = launcher_config::config();
    return default_error_message(cfg.troubleshooting_url, cfg.bugtracker_url);
}

namespace {

// The Unicode failure that reports a text conversion failure.
class ReportedUnicodeError : public Error {
public:
    ReportedUnicodeError(const std::string& message, StackTrace stack)
        : Error(message, std::move(stack)) {}
    // Reports built from this exception name the kind UnicodeError, whatever the original
    // exception's kind was.
    std::string kind() const override { return "UnicodeError"; }
};

}  // namespace

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    // lo and hi bound the second byte. E0 needs A0 or above (no overlong forms), ED allows at most
    // 9F, F0 needs 90 or above, and F4 allows at most 8F (nothing past U+10FFFF). C0, C1 and F5 up
    // are rejected as lead bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, for example a lone E2 as the last
    // byte.
    if (i + len > s.size()) {
        return 0;
    }
    if (byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return len;
}

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) {
        return {};
    }
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// Reads source lines for frames; each file is read once per report.
class SourceLines {
public:
    std::string line(const std::string& file, int number) {
        if (file.empty() || number <= 0) {
            return {};
        }
        auto it = files_.find(file);
        // An unreadable file is cached as an empty list. It is then tried only once per report,
        // and every line asked of it comes back empty.
        if (it == files_.end()) {
            std::vector<std::string> lines;
            std::ifstream in(locate(file), std::ios::binary);
            for (std::string l; in && std::getline(in, l);) {
                lines.push_back(std::move(l));
            }
            it = files_.emplace(file, std::move(lines)).first;
        }
        const auto& lines = it->second;
        if (static_cast<std::size_t>(number) > lines.size()) {
            return {};
        }
        // number is 1-based. The file is read in binary mode, so a trailing carriage return
        // survives getline and trim removes it.
        return trim(replace_invalid_utf8(lines[static_cast<std::size_t>(number) - 1]));
    }

private:
    // Debug information names sources as the compiler was given them,
    // relative to the build directory in our builds ("../../src/x.cpp").
    // Such names are looked up under the source tree this program was built
    // from; in an installed program the sources are absent and frames show
    // no source line.
    static std::filesystem::path locate(const std::string& file) {
        std::filesystem::path p(file);
        if (p.is_absolute() || std::filesystem::exists(p)) {
            return p;
        }
        std::filesystem::path rest;
        bool leading = true;
        // Only leading "." and ".." parts are dropped; an inner one, as in "a/../b", is kept for
        // the file system to resolve.
        for (const auto& part : p) {
            if (leading && (part == ".." || part == ".")) {
                continue;
            }
            leading = false;
            rest /= part;
        }
        return std::filesystem::path(ZV_SOURCE_TREE) / rest;
    }

    std::map<std::string, std::vector<std::string>> files_;
};

// The last line's message part: the text, or nullopt when it cannot be had.
// `has_value` is false for a null value and for thrown values that are not
// exceptions (no message at all).
struct MessagePart {
    bool has_value = false;
    std::optional<std::string> text;
};

MessagePart message_of(const std::exception_ptr& value) {
    if (!value) {
        return {};
    }
    try {
        std::rethrow_exception(value);
    } catch (const Error& e) {
        try {
            // message() itself may throw; the value then counts as having a message that cannot be
            // printed.
            return {true, e.message()};
        } catch (...) {
            return {true, std::nullopt};
        }
    } catch (const std::exception& e) {
        const char* what = e.what();
        if (what == nullptr) {
            return {true, std::nullopt};
        }
        return {true, std::string(what)};
    } catch (...) {
        // A thrown value that is not a std::exception has no message, so the last line shows only
        // its kind.
        return {};
    }
}

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = utf8_sequence_length(text, i);
        // Each invalid byte is replaced on its own and scanning resumes at the next byte, so a
        // truncated E2 82 at the end gives two replacement sequences.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = utf8_sequence_length(text, i);
        auto c = static_cast<unsigned char>(text[i]);
        // Example: the text it's followed by a newline and byte FF becomes 'it\'s\n\xff'. Valid
        // multi-byte characters are copied as they are; only ASCII control bytes and invalid bytes
        // are hex-escaped.
        if (len == 0) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        if (len == 1) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\x{:02x}", c);
                } else {
                    out += static_cast<char>(c);
                }
            }
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += "'";
    return out;
}

std::vector<std::string> _format_exc_info(std::string_view kind, const std::exception_ptr& value,
                                          const StackTrace& stack,
                                          std::optional<std::size_t> limit) {
    std::vector<std::string> lines;
    std::string kind_text = replace_invalid_utf8(kind);
    if (!stack.empty()) {
        auto frames = stack.frames();
        // limit keeps the first limit entries of frames() and drops the rest; nullopt keeps them
        // all.
        if (limit && *limit < frames.size()) {
            frames.resize(*limit);
        }
        lines.emplace_back("Traceback (most recent call last):");
        SourceLines sources;
        for (const auto& f : frames) {
            // A frame without a file shows <unknown>, one without a line number omits the line
            // part, and one without a function name shows its address in hex.
            std::string entry = fmt::format("  File \"{}\"", f.file.empty() ? "<unknown>"
                                                                            : replace_invalid_utf8(f.file));
            if (f.line > 0) {
                entry += fmt::format(", line {}", f.line);
            }
            entry += fmt::format(", in {}",
                                 f.function.empty() ? fmt::format("0x{:x}", f.address)
                                                    : replace_invalid_utf8(f.function));
            lines.push_back(std::move(entry));
            std::string source = sources.line(f.file, f.line);
            if (!source.empty()) {
                lines.push_back("    " + source);
            }
        }
    }
    // The last line is the kind alone when there is no message or the message is empty, "Kind:
    // <unprintable Kind object>" when the message cannot be had, and "Kind: message" otherwise.
    MessagePart message = message_of(value);
    if (!message.has_value) {
        lines.push_back(kind_text);
    } else if (!message.text) {
        lines.push_back(fmt::format("{}: <unprintable {} object>", kind_text, kind_text));
    } else if (message.text->empty()) {
        lines.push_back(kind_text);
    } else {
        lines.push_back(fmt::format("{}: {}", kind_text, replace_invalid_utf8(*message.text)));
    }
    return lines;
}

std::string kind_name(const std::exception_ptr& value) {
    if (!value) {
        return {};
    }
    try {
        std::rethrow_exception(value);
    } catch (const std::exception& e) {
        return kind_name(e);
    } catch (...) {
        // For values that are not std::exception, the ABI's record of the exception being handled
        // names the type; a null value gives an empty kind.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? demangled_kind(*type) : std::string("unknown");
    }
}

std::string format_stack_trace(const std::exception_ptr& value) {
    auto lines = _format_exc_info(kind_name(value), value, thrown_stack(value));
    std::string out;
    // Lines are joined with newlines and get no trailing newline, unlike fault_report, which ends
    // every line with one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

namespace {

std::mutex g_provider_mutex;
BuildIdProvider& default_provider() {
    static BuildIdProvider provider;
    return provider;
}

std::string describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return replace_invalid_utf8(ex.what() != nullptr ? ex.what() : "");
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

void set_build_id_provider(BuildIdProvider provider) {
    std::lock_guard lock(g_provider_mutex);
    default_provider() = std::move(provider);
}

std::string build_id_text(const BuildIdProvider& provider) {
    // The default is copied under the lock and called after the lock is released, so a slow or
    // throwing provider never holds the mutex.
    BuildIdProvider p = provider;
    if (!p) {
        std::lock_guard lock(g_provider_mutex);
        p = default_provider();
    }
    if (!p) {
        return "N/A";
    }
    try {
        auto id = p();
        // A provider returning nullopt gives "N/A"; a throwing one gives a multi-line text naming
        // the failure, so the report is still produced.
        return id ? replace_invalid_utf8(*id) : std::string("N/A");
    } catch (...) {
        return "N/A (exception occurred)\nBuild exception reason:\n" +
               describe(std::current_exception());
    }
}

namespace error_format_detail {

std::string report_with_build_text(const std::exception_ptr& value, std::string_view separator,
                                   const std::string& build_text) {
    std::string trace;
    try {
        trace = format_stack_trace(value);
    } catch (...) {
        std::string frames;
        StackTrace stack = thrown_stack(value);
        for (std::uintptr_t a : stack.addresses()) {
            frames += fmt::format("  0x{:x}\n", a);
        }
        trace = fmt::format(
            "Could not parse stacktrace. Emergency parsing:\n{}\nException while parsing "
            "stacktrace:\n{}",
            frames, describe(std::current_exception()));
    }
    // Example: build text "abc" and separator "\n" give "Build: abc" on the first line, with the
    // traceback after it.
    return fmt::format("Build: {}{}{}", build_text, separator, trace);
}

}  // namespace error_format_detail

namespace error_format_detail {

namespace {
std::string* g_crash_build_text = nullptr;
}  // namespace

const std::string& crash_build_text() {
    static const std::string none = "N/A";
    // Before remember_crash_build_text has run, reports show "N/A".
    return g_crash_build_text != nullptr ? *g_crash_build_text : none;
}

void remember_crash_build_text(const BuildIdProvider& provider) {
    // A function-local static keeps the pointer stored in g_crash_build_text valid for the rest of
    // the process; each call overwrites the text.
    static std::string build_text;
    build_text = build_id_text(provider);
    g_crash_build_text = &build_text;
}

std::string fault_report(const char* description, std::vector<std::uintptr_t> addresses) {
    // The description stands in as the kind, and the null exception gives no message, so the last
    // line is the description alone.
    auto lines = _format_exc_info(description, nullptr, StackTrace::from_addresses(std::move(addresses)));
    // Uses the stored build text instead of calling a provider at this point.
    std::string report = "Build: " + crash_build_text() + "\n";
    for (const auto& line : lines) {
        report += line;
        report += '\n';
    }
    return report;
}

}  // namespace error_format_detail

using error_format_detail::report_with_build_text;

std::string crash_report(const std::exception_ptr& value, std::string_view separator,
                         const BuildIdProvider& provider) {
    return report_with_build_text(value, separator, build_id_text(provider));
}

std::exception_ptr with_unicode_details(const std::exception_ptr& value) {
    try {
        std::rethrow_exception(value);
    } catch (const platform::TextConversionError& e) {
        return std::make_exception_ptr(ReportedUnicodeError(e.what(), thrown_stack(e)));
    } catch (const platform::UnicodeError& e) {
        return std::make_exception_ptr(ReportedUnicodeError(
            fmt::format("{}. Original exception: {} Text: <not known>", e.what(), e.kind()),
            thrown_stack(e)));
    } catch (...) {
        return value;
    }
}

std::function<void()> error_popup_decorator(std::function<void()> run, ReportSink sink,
                                            BuildIdProvider provider) {
    return [run = std::move(run), sink = std::move(sink), provider = std::move(provider)]() {
        try {
            // Any exception from run is caught and turned into a report whose lines are separated
            // by newlines. sink receives the report when one was given; otherwise a critical
            // message box shows it.
            run();
        } catch (...) {
            std::exception_ptr failure = with_unicode_details(std::current_exception());
            std::string report = crash_report(failure, "\n", provider);
            std::string title(CRITICAL_POPUP_TITLE);
            if (sink) {
                sink(title, report);
            } else {
                critical_messagebox::MessageBox(report, title);
            }
        }
    };
}

}  // namespace zv
