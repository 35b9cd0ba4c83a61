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
