// Text conversions on Windows: the ANSI code page is strict both ways.
#include <windows.h>

#include "check.h"
#include "utils/platform/unicode_helpers.h"

using namespace zv::platform;

TEST_CASE(AnsiCodePageIsStrict) {
    CHECK_EQ(u_to_fs("C:\\Games\\Arma 3"), std::string("C:\\Games\\Arma 3"));
    CHECK_EQ(fs_to_u("C:\\Games\\Arma 3"), std::string("C:\\Games\\Arma 3"));
    const UINT acp = GetACP();
    if (acp == 1252) {
        CHECK_EQ(u_to_fs("\xc3\xa4"), std::string("\xe4"));  // ä
        CHECK_EQ(fs_to_u("\xe4"), std::string("\xc3\xa4"));
    }
    if (acp != CP_UTF8 && acp != 932 && acp != 936 && acp != 949 && acp != 950) {
        CHECK_THROWS_AS(u_to_fs("\xe6\x97\xa5"), UnicodeEncodeError);  // 日 has no form here
    }
    std::printf("active code page %u\n", acp);
}

TEST_CASE(WideTextRoundTrips) {
    const std::string text = "C:\\Spiele\\\xf0\x9f\x8e\xae \xc3\xa4";
    CHECK(from_wide(to_wide(text)) == text);
    CHECK_EQ(to_wide("\xf0\x9f\x8e\xae").size(), 2u);  // a surrogate pair
    CHECK(caseless_equal("ARMA3_X64.EXE", "arma3_x64.exe"));
}

ZV_TEST_MAIN
