#include "code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zul::CodePage;

TEST(CodePage, Cp936EncodesChineseAndReplacesWhatItCannotHold) {
    CodePage cp936("CP936");
    // 中 is D6 D0 in GBK; an emoji (a surrogate pair) is one character, so one "?".
    EXPECT_EQ(cp936.encode(u"a中"), "a\xD6\xD0");
    EXPECT_EQ(cp936.encode(u"x\U0001F600y"), "x?y");
    EXPECT_EQ(cp936.encode(u"\u0E01\u0627"), "??");  // Thai and Arabic letters are not in GBK
    EXPECT_EQ(cp936.decode("a\xD6\xD0"), u"a中");
}

TEST(CodePage, Utf8RoundTripsAndMarksBrokenBytes) {
    CodePage utf8("UTF-8");
    EXPECT_TRUE(utf8.isUtf8());
    EXPECT_EQ(utf8.decode(utf8.encode(u"斐络更新\U0001F600")), u"斐络更新\U0001F600");
    EXPECT_EQ(utf8.decode("a\xFF"
                          "b"),
              u"a\uFFFDb");
}

TEST(CodePage, AsciiLocaleCountsAsUtf8) {
    const char* saved = std::getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    EXPECT_TRUE(CodePage::fromEnvironment().isUtf8());
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(CodePage, UnknownCodeSetIsRefused) {
    EXPECT_THROW(CodePage("NO-SUCH-CODESET"), std::exception);
}

TEST(CodePage, Utf32AndUtf16ConvertCharacterByCharacter) {
    struct Case {
        std::u32string utf32;
        std::u16string utf16;
    };
    const Case cases[] = {
        {U"", u""},
        {U"a中", u"a中"},
        {U"\U0001F600", u"\xD83D\xDE00"},      // above U+FFFF: a surrogate pair
        {U"x\U0010FFFFy", u"x\xDBFF\xDFFFy"},  // the last character there is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zul::utf32ToUtf16(c.utf32), c.utf16);
        EXPECT_EQ(zul::utf16ToUtf32(c.utf16), c.utf32);
        EXPECT_EQ(zul::wideToUtf16(std::wstring(c.utf32.begin(), c.utf32.end())), c.utf16);
    }
}

TEST(CodePage, TextThatIsNoCharacterIsKeptOrReplacedNeverMisread) {
    // Past U+10FFFF there is no character and no surrogate pair for it.
    EXPECT_EQ(zul::utf32ToUtf16(std::u32string(1, char32_t{0x110000})), u"\uFFFD");
    // A high surrogate not followed by a low one stays alone; so does a lone low one.
    EXPECT_EQ(zul::utf16ToUtf32(u"\xD83Dx"), U"\xD83Dx");
    EXPECT_EQ(zul::utf16ToUtf32(u"\xD83D"), U"\xD83D");
    EXPECT_EQ(zul::utf16ToUtf32(u"\xDE00\xD83D"), U"\xDE00\xD83D");
}
