// The block operation: DES deciphering as published, checked against known answers and
// against openssl's enciphering.
#include <gtest/gtest.h>

#include <random>

#include "openssl_des.h"
#include "vault_des.h"

using zul::TVaultDes;
using zul::test::fromHex;
using zul::test::opensslDesEcbEncipher;

namespace {

std::string withoutTrailingZeros(std::string bytes) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

}  // namespace

TEST(Des, PublishedKnownAnswersDecipher) {
    const KnownAnswer cases[] = {
        // The worked example of the standard's literature.
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        // Single-bit plain text and key (NIST SP 800-17 variable plaintext / variable key).
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        // Random-key validation set.
        {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
        // FIPS 81 ECB example, "Now is the time for all ", three blocks.
        {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
         "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
    };
    TVaultDes des;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        EXPECT_EQ(des.DecryStr(fromHex(c.cipher), fromHex(c.key)),
                  withoutTrailingZeros(fromHex(c.plain)));
    }
}

TEST(Des, DeciphersWhatOpensslEnciphersUnderRandomKeys) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    auto randomBytes = [&](size_t count) {
        std::string bytes;
        for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(byte(random)));
        return bytes;
    };
    TVaultDes des;
    for (int round = 0; round < 6; ++round) {
        const std::string key = randomBytes(8);
        std::string plain = randomBytes(8 * 40);
        plain.back() = 'x';  // so that no trailing zero byte is stripped
        SCOPED_TRACE(zul::test::toHex(key));
        EXPECT_EQ(des.DecryStr(opensslDesEcbEncipher(key, plain), key), plain);
    }
}

TEST(Des, KeyBlockIsTheFirstEightBytesFilledWithZeros) {
    const std::string plain = "Secret!1";
    TVaultDes des;
    const std::string cipher = opensslDesEcbEncipher(std::string("quill\0\0\0", 8), plain);
    EXPECT_EQ(des.DecryStr(cipher, "quill"), plain);
    EXPECT_EQ(des.DecryStr(cipher, std::string("quill\0\0\0trailing", 16)), plain);
    EXPECT_NE(des.DecryStr(cipher, "quill "), plain);  // a blank is no zero byte

    const std::string longKeyCipher = opensslDesEcbEncipher("abcdefgh", plain);
    EXPECT_EQ(des.DecryStr(longKeyCipher, "abcdefghIGNORED"), plain);
    // The lowest bit of each key byte is a parity bit that DES ignores.
    EXPECT_EQ(des.DecryStr(longKeyCipher, "`cbedgfi"), plain);
}

TEST(Des, OnlyWholeBlocksAreDecipheredEachOnItsOwn) {
    const std::string key = "k3y";
    const std::string keyBlock = std::string("k3y\0\0\0\0\0", 8);
    const std::string cipher = opensslDesEcbEncipher(keyBlock, "blockOneblockTwo");
    TVaultDes des;
    EXPECT_EQ(des.DecryStr(cipher + "12345", key), "blockOneblockTwo");  // partial block dropped
    EXPECT_EQ(des.DecryStr(cipher.substr(8) + cipher.substr(0, 8), key), "blockTwoblockOne");
    EXPECT_EQ(des.DecryStr(cipher.substr(0, 7), key), "");
}

TEST(Des, OnlyZeroBytesAtTheVeryEndAreRemoved) {
    const std::string keyBlock = std::string("quill\0\0\0", 8);
    struct Case {
        std::string plain, expected;
    } cases[] = {
        {std::string("ab  \0\0\0\0", 8), "ab  "},                    // blanks stay
        {std::string("pw\0\0\0\0\0\0", 8), "pw"},                    // zero fill goes
        {std::string("a\0b\0\0\0\0\0", 8), std::string("a\0b", 3)},  // inner zero stays
        {std::string("12345678\0\0\0\0\0\0\0\0", 16), "12345678"},   // a whole zero block goes
        {std::string(8, '\0'), ""},
    };
    TVaultDes des;
    for (const auto& c : cases)
        EXPECT_EQ(des.DecryStr(opensslDesEcbEncipher(keyBlock, c.plain), "quill"), c.expected);
}
