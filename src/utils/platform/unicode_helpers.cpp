/*
 * Converts text between UTF-8 bytes, code points, the platform's wide form and escaped renderings
 * for messages, and folds case. decode_step checks one UTF-8 sequence at a time. decode, the byte
 * form of encode_utf8 and casefold(string_view) all walk input with it and differ only in what
 * they do with an invalid part: throw, substitute, drop or copy it through. decode_utf8 and both
 * encode_utf8 run inside convert_or_explain, which turns a strict UnicodeError into
 * TextConversionError carrying the escaped input. Case folding is a binary search of kCaseTable.
 */
#include "utils/platform/unicode_helpers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace zv::platform {

namespace {

// One row of the case table: code point `from` folds to `to`.
struct CaseRow {
    char32_t from;
    char32_t to;
};

// casefold(char32_t) searches this with std::lower_bound, so rows must be in ascending order of
// `from`; a code point with no row folds to itself.
constexpr CaseRow kCaseTable[] = {
#include "utils/platform/casefold_table.inc"
};

// U+FFFD, emitted once for each invalid part when decoding with Errors::replace.
constexpr char32_t kReplacement = 0xFFFD;

// The UTF-16 surrogate range, which UTF-8 may not encode.
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One step of the UTF-8 decoder at `pos`: either a code point and the number
// of bytes it takes, or the reason it is invalid and how many bytes form the
// invalid part.
struct Step {
    char32_t code_point = 0;
    // Bytes consumed from `pos`: the whole sequence on success, the invalid part otherwise; at
    // least 1 in every case, so callers always make progress.
    std::size_t length = 0;
    // Null on success; otherwise a static message and code_point is 0.
    const char* error = nullptr;
};

// Requires pos < data.size(). Example: E2 82 AC gives lead E2, need 2, cp 0x2; then (0x2 << 6) |
// 0x02 = 0x82 and (0x82 << 6) | 0x2C = 0x20AC, length 3.
Step decode_step(std::string_view data, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1, nullptr};
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // Bounds for the first continuation byte only; later ones are always 0x80..0xBF. Narrowing
    // them per lead byte rejects overlong forms, surrogates and values above U+10FFFF before any
    // decoding.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are excluded because they could only start overlong two-byte forms; a stray
    // continuation byte or F5..FF falls to the invalid-start branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {0, 1, "invalid start byte"};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A truncated sequence makes all remaining bytes the invalid part, so the caller's loop
        // ends there.
        if (pos + k >= data.size()) {
            return {0, data.size() - pos, "unexpected end of data"};
        }
        const unsigned char b = byte(pos + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // Only the bytes accepted so far are consumed, so the offending byte is read again as
            // a possible start. Example: E2 41 gives length 1, then 'A' decodes normally.
            return {0, k, "invalid continuation byte"};
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, need + 1, nullptr};
}

// For example, 0xE9 gives "0xe9".
std::string hex_byte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", b);
    return buf;
}

// Writes 1 to 4 bytes chosen by magnitude without validating `c`; callers exclude surrogates and
// values above U+10FFFF first. Example: 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes into code points, calling `sink` for each one. Invalid parts are
// handled as `errors` says; strict throws UnicodeDecodeError.
template <typename Sink>
void decode(std::string_view data, Errors errors, Sink&& sink) {
    // With Errors::ignore the invalid part is skipped without output.
    std::size_t pos = 0;
    while (pos < data.size()) {
        const Step step = decode_step(data, pos);
        if (step.error == nullptr) {
            sink(step.code_point);
        } else if (errors == Errors::strict) {
            // Names the first byte of the invalid part and its byte offset.
            throw UnicodeDecodeError("utf-8 can't decode byte " +
                                     hex_byte(static_cast<unsigned char>(data[pos])) + " in position " +
                                     std::to_string(pos) + ": " + step.error);
        } else if (errors == Errors::replace) {
            sink(kReplacement);
        }
        pos += step.length;
    }
}

std::string escape_code_point(char32_t c) {
    char buf[16];
    if (c == '\\' || c == '\'') {
        return std::string{'\\', static_cast<char>(c)};
    }
    if (c == '\n') return "\\n";
    if (c == '\r') return "\\r";
    if (c == '\t') return "\\t";
    if (c >= 0x20 && c < 0x7F) {
        return std::string(1, static_cast<char>(c));
    }
    if (c < 0x100) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
    }
    return buf;
}

// Runs a strict conversion; a UnicodeError becomes the general failure with
// the escaped input appended.
template <typename Convert>
std::string convert_or_explain(Convert&& convert, const std::string& escaped_input) {
    try {
        return convert();
    } catch (const UnicodeError& e) {
        // Thrown while the UnicodeError is being handled, so the std::nested_exception base
        // captures it.
        throw TextConversionError(std::string(e.what()) + ". Original exception: " + e.kind() +
                                  " Text: " + escaped_input);
    }
}

}  // namespace

// Invalid input in replace mode becomes EF BF BD, the UTF-8 form of U+FFFD.
std::string decode_utf8(std::string_view data, Errors errors) {
    return convert_or_explain(
        [&] {
            std::string out;
            out.reserve(data.size());
            decode(data, errors, [&](char32_t c) { append_utf8(out, c); });
            return out;
        },
        escape_bytes(data));
}

// Positions in messages count code points. Replace writes one '?' per bad value; ignore drops it.
std::string encode_utf8(std::u32string_view text, Errors errors) {
    return convert_or_explain(
        [&] {
            std::string out;
            out.reserve(text.size());
            for (std::size_t i = 0; i < text.size(); ++i) {
                const char32_t c = text[i];
                if (!is_surrogate(c) && c <= 0x10FFFF) {
                    append_utf8(out, c);
                } else if (errors == Errors::strict) {
                    throw UnicodeEncodeError("utf-8 can't encode character '" + escape_code_point(c) +
                                             "' in position " + std::to_string(i) + ": " +
                                             (is_surrogate(c) ? "surrogates not allowed"
                                                              : "not a Unicode character"));
                } else if (errors == Errors::replace) {
                    out += '?';
                }
            }
            return out;
        },
        escape_text(text));
}

// Valid sequences are copied byte for byte, so valid input comes back unchanged. With replace each
// invalid part becomes a single '?', so E2 41 gives "?A".
std::string encode_utf8(std::string_view text, Errors errors) {
    return convert_or_explain(
        [&] {
            std::string out;
            out.reserve(text.size());
            std::size_t pos = 0;
            while (pos < text.size()) {
                const Step step = decode_step(text, pos);
                if (step.error == nullptr) {
                    out.append(text.substr(pos, step.length));
                } else if (errors == Errors::strict) {
                    throw UnicodeEncodeError("utf-8 can't encode byte " +
                                             hex_byte(static_cast<unsigned char>(text[pos])) +
                                             " in position " + std::to_string(pos) +
                                             ": text is not valid UTF-8 (" + step.error + ")");
                } else if (errors == Errors::replace) {
                    out += '?';
                }
                pos += step.length;
            }
            return out;
        },
        escape_bytes(text));
}

// Not wrapped by convert_or_explain, so a UnicodeDecodeError reaches the caller as it is.
std::u32string to_utf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    decode(text, Errors::strict, [&](char32_t c) { out += c; });
    return out;
}

// Converts each element in order; the first failure propagates and no partial list is returned.
std::vector<std::string> u_to_fs_list(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    std::transform(texts.begin(), texts.end(), std::back_inserter(out),
                   [](const std::string& t) { return u_to_fs(t); });
    return out;
}

std::vector<std::string> fs_to_u_list(const std::vector<std::string>& byte_strings) {
    std::vector<std::string> out;
    out.reserve(byte_strings.size());
    std::transform(byte_strings.begin(), byte_strings.end(), std::back_inserter(out),
                   [](const std::string& b) { return fs_to_u(b); });
    return out;
}

// For a 2-byte wchar_t, a code point above the BMP becomes a surrogate pair. Example: 0x1F600 -
// 0x10000 = 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00. With a 4-byte wchar_t each
// code point is one unit.
std::wstring to_wide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    decode(text, Errors::strict, [&](char32_t c) {
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                c -= 0x10000;
                out += static_cast<wchar_t>(0xD800 + (c >> 10));
                out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
                return;
            }
        }
        out += static_cast<wchar_t>(c);
    });
    return out;
}

std::string from_wide(std::wstring_view text) {
    std::u32string code_points;
    code_points.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Keeps only the low 16 bits of the unit.
            c &= 0xFFFF;
            const bool high = c >= 0xD800 && c <= 0xDBFF;
            // A pair is combined only when a high surrogate is directly followed by a low one; any
            // other surrogate stays alone and is rejected below.
            if (high && i + 1 < text.size()) {
                const char32_t next = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                    ++i;
                }
            }
        }
        code_points += c;
    }
    // A lone surrogate cannot become UTF-8: the strict encoder reports it.
    std::string out;
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        const char32_t c = code_points[i];
        // Positions count code points after pairing, not wide units.
        if (is_surrogate(c) || c > 0x10FFFF) {
            throw UnicodeEncodeError("utf-8 can't encode character '" + escape_code_point(c) +
                                     "' in position " + std::to_string(i) + ": not a Unicode character");
        }
        append_utf8(out, c);
    }
    return out;
}

// Relies on kCaseTable being sorted by `from`.
char32_t casefold(char32_t c) {
    const auto* end = std::end(kCaseTable);
    const auto* it =
        std::lower_bound(std::begin(kCaseTable), end, c, [](const CaseRow& r, char32_t v) { return r.from < v; });
    return it != end && it->from == c ? it->to : c;
}

std::u32string casefold(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) {
        c = casefold(c);
    }
    return out;
}

// ASCII is folded directly (A..Z plus 32); invalid parts are copied unchanged, so folding never
// throws. Example: "A" followed by byte FF gives "a" followed by FF.
std::string casefold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Step step = decode_step(text, pos);
        if (step.error == nullptr) {
            const char32_t c = step.code_point;
            if (c < 0x80) {
                out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            } else {
                append_utf8(out, casefold(c));
            }
        } else {
            out.append(text.substr(pos, step.length));
        }
        pos += step.length;
    }
    return out;
}

// Invalid bytes survive folding, so they must match exactly.
bool caseless_equal(std::string_view a, std::string_view b) { return casefold(a) == casefold(b); }

// Each byte is escaped as a code point below 0x100. Example: 41 E9 gives b'A\xe9'.
std::string escape_bytes(std::string_view bytes) {
    std::string out = "b'";
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += escape_code_point(b);
    }
    out += '\'';
    return out;
}

std::string escape_text(std::u32string_view text) {
    std::string out = "'";
    for (const char32_t c : text) {
        out += escape_code_point(c);
    }
    out += '\'';
    return out;
}

}  // namespace zv::platform
