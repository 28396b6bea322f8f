// Text inside the launcher is Unicode, held as UTF-8 in std::string. These
// helpers convert it to and from the byte form the operating system uses for
// paths and arguments (only at that boundary), and fold it for caseless
// comparison.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// A byte sequence that cannot be decoded, or a character that cannot be
// encoded, in some encoding. `kind()` names the failure kind.
class UnicodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* kind() const noexcept = 0;
};

class UnicodeDecodeError : public UnicodeError {
public:
    using UnicodeError::UnicodeError;
    const char* kind() const noexcept override { return "UnicodeDecodeError"; }
};

class UnicodeEncodeError : public UnicodeError {
public:
    using UnicodeError::UnicodeError;
    const char* kind() const noexcept override { return "UnicodeEncodeError"; }
};

// The general text-conversion failure of decode_utf8/encode_utf8. Its message
// is "<underlying message>. Original exception: <kind> Text: <escaped input>";
// the underlying UnicodeError stays reachable through std::nested_exception.
class TextConversionError : public std::runtime_error, public std::nested_exception {
public:
    // Must be constructed while the underlying failure is being handled.
    explicit TextConversionError(const std::string& message) : std::runtime_error(message) {}
};

// What a conversion does with input it cannot convert: fail, substitute
// (U+FFFD when decoding, '?' when encoding) or drop it.
enum class Errors { strict, replace, ignore };

// Checks that `data` is UTF-8 and returns it as text. Overlong forms,
// surrogates and code points above U+10FFFF are invalid.
std::string decode_utf8(std::string_view data, Errors errors = Errors::strict);

// UTF-8 bytes of `text`; a surrogate or a value above U+10FFFF cannot be
// encoded.
std::string encode_utf8(std::u32string_view text, Errors errors = Errors::strict);
// The same for text held as UTF-8: fails when `text` is not valid UTF-8.
std::string encode_utf8(std::string_view text, Errors errors = Errors::strict);

// Code points of UTF-8 text; throws UnicodeDecodeError on invalid input.
std::u32string to_utf32(std::string_view text);

// Text in the file-system encoding (UTF-8 on POSIX, the active ANSI code page
// on Windows) and back. Strict: a character without a form in that encoding,
// or bytes it cannot decode, throw UnicodeEncodeError/UnicodeDecodeError.
std::string u_to_fs(std::string_view text);
std::string fs_to_u(std::string_view bytes);
std::vector<std::string> u_to_fs_list(const std::vector<std::string>& texts);
std::vector<std::string> fs_to_u_list(const std::vector<std::string>& byte_strings);

// UTF-8 text to the platform's wide form (UTF-16 on Windows, UTF-32
// elsewhere) and back, strictly, for the wide Win32 calls.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

// Each character mapped to its simple upper-case form and the result to its
// simple lower-case form. The number of characters never changes. Bytes that
// are not valid UTF-8 are kept as they are, so folding never fails.
std::string casefold(std::string_view text);
std::u32string casefold(std::u32string_view text);
char32_t casefold(char32_t c);

// Whether two texts are equal under casefold.
bool caseless_equal(std::string_view a, std::string_view b);

// Printable renderings for messages: b'...' with \xNN escapes for bytes, and
// '...' with \xNN/\uNNNN/\UNNNNNNNN escapes for non-ASCII characters.
std::string escape_bytes(std::string_view bytes);
std::string escape_text(std::u32string_view text);

}  // namespace zv::platform
