/*
 * Tests casefolding, strict UTF-8 decoding and encoding with their error texts and error modes,
 * filesystem text conversion, and wide-string round trips. Casefolding maps each code point on its
 * own, so the code point count never changes. The rows show equality reached through upper case:
 * title case, final sigma, long s and dotless i. Conversion failures throw TextConversionError,
 * whose text ends with the escaped input and which nests the first UnicodeDecodeError or
 * UnicodeEncodeError.
 */
#include "utils/platform/unicode_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::platform {
namespace {

struct FoldRow {
    const char* a;
    const char* b;
    bool equal;
};

TEST(Casefold, ComparesWithSimpleUnicodeMappings) {
    // Two strings are equal when their folded forms are. ß never expands to ss, and title-case or
    // variant letters meet their lower-case partners by going through upper case.
    const FoldRow rows[] = {
        {"Arma3.EXE", "arma3.exe", true},
        {"Steam.exe", "STEAM.EXE", true},
        {"Straße", "STRASSE", false},  // no one-to-many mappings
        {"Straße", "STRAẞE", true},    // capital sharp s folds to ß
        {"ǅ", "ǆ", true},              // title case meets lower case through upper
        {"ǅ", "Ǆ", true},
        {"ſ", "S", true},              // long s has upper-case S
        {"K", "k", true},              // Kelvin sign
        {"ΣΑΣ", "σας", true},          // final sigma meets sigma through Σ
        {"ı", "I", true},              // dotless i: upper I, then i
        {"Ärger", "äRGER", true},
        {"Ärger", "Arger", false},
        {"C:\\Program Files\\TeamSpeak 3", "c:\\program files\\teamspeak 3", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(caseless_equal(row.a, row.b), row.equal) << row.a << " vs " << row.b;
    }
    // Title-case ǅ folds to ǆ, and İ folds to a plain i, one code point with no combining dot.
    EXPECT_EQ(casefold(std::string("ǅ")), "ǆ");
    EXPECT_EQ(casefold(std::string("İ")), "i");
}

TEST(Casefold, KeepsLengthAndIsStableForEveryCodePoint) {
    // Walks every scalar value, skipping the surrogate range 0xD800 to 0xDFFF, which holds no
    // valid code points. Folding twice must equal folding once, and the result must stay within
    // the Unicode range.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const char32_t folded = casefold(c);
        ASSERT_EQ(casefold(folded), folded) << "folding U+" << std::hex << static_cast<unsigned>(c) << " twice";
        ASSERT_LE(folded, 0x10FFFFu);
    }
    const std::string text = "AÄǅΣẞİKſ";
    // This counts code points, not bytes. ẞ (3 bytes) folds to ß (2 bytes) and İ (2 bytes) to i (1
    // byte), so the byte length changes while the code point count stays 8.
    EXPECT_EQ(to_utf32(casefold(text)).size(), to_utf32(text).size());
}

// A byte that is not valid UTF-8 passes through unchanged, while the ASCII letters around it are
// folded.
TEST(Casefold, KeepsInvalidBytes) { EXPECT_EQ(casefold(std::string("AB\xff" "C")), "ab\xff" "c"); }

struct ConversionFailureRow {
    std::string input;
    std::string message;
};

// Each message gives the offending byte, its byte position and the reason, then the input as
// b'...' with non-ASCII bytes as \x escapes and a single quote escaped. The overlong 0xC0 counts
// as an invalid start byte. The surrogate's 0xED lead is blamed on its continuation.
TEST(DecodeUtf8, FailureTextEndsWithTheEscapedInput) {
    const ConversionFailureRow rows[] = {
        {"abc\xff",
         "utf-8 can't decode byte 0xff in position 3: invalid start byte. Original exception: "
         "UnicodeDecodeError Text: b'abc\\xff'"},
        {"x\xc3(y",
         "utf-8 can't decode byte 0xc3 in position 1: invalid continuation byte. Original exception: "
         "UnicodeDecodeError Text: b'x\\xc3(y'"},
        {"it's\xe2\x82",
         "utf-8 can't decode byte 0xe2 in position 4: unexpected end of data. Original exception: "
         "UnicodeDecodeError Text: b'it\\'s\\xe2\\x82'"},
        {"\xc0\xaf",  // overlong '/'
         "utf-8 can't decode byte 0xc0 in position 0: invalid start byte. Original exception: "
         "UnicodeDecodeError Text: b'\\xc0\\xaf'"},
        {"\xed\xa0\x80",  // a surrogate
         "utf-8 can't decode byte 0xed in position 0: invalid continuation byte. Original exception: "
         "UnicodeDecodeError Text: b'\\xed\\xa0\\x80'"},
    };
    for (const auto& row : rows) {
        try {
            decode_utf8(row.input);
            ADD_FAILURE() << "no failure for " << row.message;
        } catch (const TextConversionError& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
            // rethrow_nested throws the decode error that was caught first.
            EXPECT_THROW(e.rethrow_nested(), UnicodeDecodeError) << "the first failure is kept";
        }
    }
}

TEST(DecodeUtf8, AcceptsTextAndHonoursErrorModes) {
    EXPECT_EQ(decode_utf8("Zorvane \xf0\x9f\x9a\x80 Ü"), "Zorvane \xf0\x9f\x9a\x80 Ü");
    // replace turns the bad byte into U+FFFD, encoded as EF BF BD. ignore drops it.
    EXPECT_EQ(decode_utf8("a\xff" "b", Errors::replace), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(decode_utf8("a\xff" "b", Errors::ignore), "ab");
}

TEST(EncodeUtf8, FailureTextEndsWithTheEscapedInput) {
    const std::u32string text = {U'a', 0xD800, U'\u00fc'};
    try {
        encode_utf8(std::u32string_view(text));
        ADD_FAILURE() << "a lone surrogate was encoded";
    } catch (const TextConversionError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "utf-8 can't encode character '\\ud800' in position 1: surrogates not allowed. "
                  "Original exception: UnicodeEncodeError Text: 'a\\ud800\\xfc'");
        EXPECT_THROW(e.rethrow_nested(), UnicodeEncodeError);
    }
    EXPECT_EQ(encode_utf8(std::u32string_view(U"Äx")), "Äx");
    // With replace, the surrogate becomes a plain ? rather than U+FFFD.
    EXPECT_EQ(encode_utf8(std::u32string_view(text), Errors::replace), "a?ü");
    // The string_view overload validates its UTF-8 input and throws for the stray continuation
    // byte 0x80.
    EXPECT_THROW(encode_utf8(std::string_view("bad\x80")), TextConversionError);
}

// On POSIX, filesystem text is the UTF-8 text unchanged in both directions. An invalid byte throws
// a decode error from fs_to_u and an encode error from u_to_fs. The list versions apply the same
// rule to each element.
TEST(FileSystemText, IsStrictUtf8OnPosix) {
    EXPECT_EQ(u_to_fs("Mods/@ÄCE"), "Mods/@ÄCE");
    EXPECT_EQ(fs_to_u("Mods/@\xc3\x84" "CE"), "Mods/@ÄCE");
    EXPECT_THROW(fs_to_u("bad\xfe"), UnicodeDecodeError);
    EXPECT_THROW(u_to_fs("bad\xfe"), UnicodeEncodeError);
    EXPECT_EQ(u_to_fs_list({"a", "ö"}), (std::vector<std::string>{"a", "ö"}));
    EXPECT_THROW(fs_to_u_list({"a", "\xff"}), UnicodeDecodeError);
}

TEST(WideText, RoundTripsOutsideTheBasicPlane) {
    // Includes a four-byte UTF-8 character, the kind that needs a surrogate pair in 16-bit wide
    // text, and checks that it survives the round trip.
    const std::string text = "C:\\Spiele\\\xf0\x9f\x8e\xae Arma ä";
    EXPECT_EQ(from_wide(to_wide(text)), text);
    EXPECT_THROW(to_wide("\xff"), UnicodeDecodeError);
}

}  // namespace
}  // namespace zv::platform
