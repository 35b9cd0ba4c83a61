// The hexadecimal framing (TVaultDes::VaultDecry, HexToInt) and the UTF-16 front (TZulSystem).
#include <gtest/gtest.h>

#include "openssl_des.h"
#include "password_cipher.h"
#include "vault_des.h"

using zul::CodePage;
using zul::HexError;
using zul::HexToInt;
using zul::TVaultDes;
using zul::TZulSystem;

namespace {

// Made with:
//   printf 'Sa@Zul2024!\0\0\0\0\0' |
//     openssl enc -des-ecb -provider legacy -provider default -nopad -K 7175696c6c000000 | xxd -p
//     -u
// (7175696c6c000000 is "quill" filled with three zero bytes.)
constexpr char kStoredSaPassword[] = "D883722288759C2AB44B67C6D0DE3023";
// Made with:
//   printf '斐络密码' | iconv -f UTF-8 -t CP936 |
//     openssl enc -des-ecb -provider legacy -provider default -nopad -K 7175696c6c000000 | xxd -p
//     -u
constexpr char kStoredChinesePassword[] = "60CCE44A2E7C5809";
// "pass" under the key text 斐络k in code page 936 (ecb3c2e76b, five bytes):
//   printf 'pass\0\0\0\0' |
//     openssl enc -des-ecb -provider legacy -provider default -nopad -K ecb3c2e76b000000 | xxd -p
//     -u
constexpr char kPassUnderChineseKey[] = "05D3F421F29F9FC2";
// "pass" under the key "??k" (what a code page without those characters makes of 斐络k):
//   ... -K 3f3f6b0000000000
constexpr char kPassUnderQuestionMarkKey[] = "AED21D6F00EDA82E";

const std::string kErrorText = "错误：不是十六进制的字符串！";

std::u16string widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

TEST(HexToInt, ReadsAllDigitCasesAndRejectsTheRest) {
    EXPECT_EQ(HexToInt(""), 0);
    EXPECT_EQ(HexToInt("09"), 9);
    EXPECT_EQ(HexToInt("fF"), 255);
    EXPECT_EQ(HexToInt("1aB"), 0x1AB);
    EXPECT_EQ(HexToInt("7FFFFFFF"), 0x7FFFFFFF);
    for (const char* bad : {"G0", "0g", " 1", "1-", "@", "`", "/", ":"}) {
        SCOPED_TRACE(bad);
        try {
            HexToInt(bad);
            ADD_FAILURE() << "no error";
        } catch (const HexError& error) {
            EXPECT_EQ(error.what(), kErrorText);
        }
    }
}

TEST(VaultDecry, StoredValuesMadeByOpensslDecipher) {
    TVaultDes des;
    EXPECT_EQ(des.VaultDecry(kStoredSaPassword, "quill"), "Sa@Zul2024!");
    std::string lower = kStoredSaPassword;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(des.VaultDecry(lower, "quill"), "Sa@Zul2024!");
    EXPECT_NE(des.VaultDecry(kStoredSaPassword, "quilt"), "Sa@Zul2024!");  // wrong key: no error
}

// The configuration's default value is no readable password; openssl agrees:
//   echo 3D58A0F4B9E1C6D2 | xxd -r -p |
//     openssl enc -d -des-ecb -provider legacy -provider default -nopad -K 7175696c6c000000 | xxd
TEST(VaultDecry, DefaultStoredPasswordGivesTheseBytes) {
    EXPECT_EQ(TVaultDes().VaultDecry("3D58A0F4B9E1C6D2", "quill"),
              zul::test::fromHex("5008E2AE2379FA0E"));
}

TEST(VaultDecry, FramingOfTheHexadecimalText) {
    const std::string block = "60CCE44A2E7C5809";  // one whole block
    const std::string password = CodePage("CP936").encode(u"斐络密码");
    TVaultDes des;
    struct Case {
        std::string hex, expected;
    } cases[] = {
        {"", ""},
        {"60", ""},
        {"60CCE44A2E", ""},
        {"60CCE44A2E7C58", ""},    // 14 digits: no whole block
        {block + "0", password},   // 17: the odd digit is never looked at...
        {block + "G", password},   // ...even when it is no digit
        {block + "ab", password},  // 18: the extra byte is a partial block
        {block + "ab" + block.substr(0, 12), password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(des.VaultDecry(c.hex, "quill"), c.expected);
    }
}

TEST(VaultDecry, NonDigitAmongTheUsedDigitsRaises) {
    TVaultDes des;
    for (const std::string hex : {"G0CCE44A2E7C5809", "60CCE44A2E7C580G", "60CCE44A2E7C5809zz",
                                  "60CCE44A 2E7C5809", "60CCE44A2E7C5809x1"}) {
        SCOPED_TRACE(hex);
        try {
            des.VaultDecry(hex, "quill");
            ADD_FAILURE() << "no error";
        } catch (const HexError& error) {
            EXPECT_EQ(error.what(), kErrorText);
        }
    }
}

TEST(TZulSystem, ConvertsKeyAndResultInTheCodePage) {
    TZulSystem cp936(CodePage("CP936"));
    EXPECT_EQ(cp936.VaultDecry(u"60CCE44A2E7C5809", u"quill"), u"斐络密码");
    EXPECT_EQ(cp936.VaultDecry(widen(kStoredSaPassword), u"quill"), u"Sa@Zul2024!");
    // A two-byte character takes two of the eight key bytes.
    EXPECT_EQ(cp936.VaultDecry(widen(kPassUnderChineseKey), u"斐络k"), u"pass");
    EXPECT_EQ(cp936.VaultDecry(u"", u"quill"), u"");
    // Characters the code page cannot hold become "?", in the key as elsewhere.
    TZulSystem latin1(CodePage("ISO-8859-1"));
    EXPECT_EQ(latin1.VaultDecry(widen(kPassUnderQuestionMarkKey), u"斐络k"), u"pass");
}

TEST(TZulSystem, ZeroByteInsideThePasswordSurvivesTheConversion) {
    const std::string cipher = zul::test::opensslDesEcbEncipher(std::string("quill\0\0\0", 8),
                                                                std::string("a\0b\0\0\0\0\0", 8));
    TZulSystem system(CodePage("UTF-8"));
    EXPECT_EQ(system.VaultDecry(widen(zul::test::toHex(cipher)), u"quill"),
              std::u16string(u"a\0b", 3));
}

TEST(TZulSystem, HexErrorReachesTheCaller) {
    TZulSystem system(CodePage("UTF-8"));
    EXPECT_THROW(system.VaultDecry(u"3D58A0F4B9E1C6DG", u"quill"), HexError);
    // A full-width digit is no hexadecimal digit either.
    EXPECT_THROW(system.VaultDecry(u"３D58A0F4B9E1C6D2", u"quill"), HexError);
}
