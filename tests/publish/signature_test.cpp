// Ed25519 keys and signatures: what zul-publish writes is what openssl reads, and the reverse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "ed25519.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;

namespace {

int run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str());
}

// The openssl form of a public key (PEM SubjectPublicKeyInfo) from a private key file.
std::string opensslPublicKey(const TempDir& dir, const std::string& privatePem) {
    EXPECT_EQ(
        run("openssl pkey -in '" + privatePem + "' -pubout -out '" + dir.file("pub.pem") + "'"), 0);
    return dir.file("pub.pem");
}

}  // namespace

TEST(Ed25519, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndTheRawPublicKey) {
    TempDir dir;
    const std::string privatePem = dir.file("key.pem");
    const std::string publicText = dir.file("key.pub");
    ASSERT_EQ(run(std::string(ZUL_PUBLISH) + " keygen '" + privatePem + "' '" + publicText + "'"),
              0);
    struct stat info {};
    ASSERT_EQ(::stat(privatePem.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(privatePem).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

    // The public key is the base64 of the last 32 bytes of openssl's DER form of it.
    std::string base64 = readFile(publicText);
    ASSERT_EQ(base64.size(), 45u);  // 44 characters and a line end
    base64.pop_back();
    ASSERT_EQ(run("openssl pkey -in '" + privatePem +
                  "' -pubout -outform DER | tail -c 32 | "
                  "openssl base64 -A > '" +
                  dir.file("expected") + "'"),
              0);
    EXPECT_EQ(base64, readFile(dir.file("expected")));
    EXPECT_TRUE(decodePublicKey(base64).has_value());

    // An existing key is never overwritten.
    EXPECT_NE(run(std::string(ZUL_PUBLISH) + " keygen '" + privatePem + "' '" + publicText + "'"),
              0);
}

TEST(Ed25519, OurSignatureVerifiesWithOpensslAndOpensslsWithOurs) {
    TempDir dir;
    const Ed25519KeyPair pair = generateEd25519KeyPair();
    writeFile(dir.file("key.pem"), pair.privatePem);
    const std::string publicKey = *decodePublicKey(pair.publicBase64);
    const std::string message = dir.file("package.rar");
    writeFile(message, std::string("Rar!\x1A\x07\x01\x00 payload", 16) + std::string(100000, 'x'));

    const std::string ours = signFile(pair.privatePem, message);
    ASSERT_EQ(ours.size(), kEd25519SignatureBytes);
    writeFile(dir.file("ours.sig"), ours);
    const std::string pubPem = opensslPublicKey(dir, dir.file("key.pem"));
    EXPECT_EQ(run("openssl pkeyutl -verify -rawin -pubin -inkey '" + pubPem + "' -in '" + message +
                  "' -sigfile '" + dir.file("ours.sig") + "'"),
              0);

    ASSERT_EQ(run("openssl pkeyutl -sign -rawin -inkey '" + dir.file("key.pem") + "' -in '" +
                  message + "' -out '" + dir.file("theirs.sig") + "'"),
              0);
    EXPECT_TRUE(verifyFile(publicKey, message, readFile(dir.file("theirs.sig"))));
}

TEST(Ed25519, ChangedBytesAnotherKeyAndBadSignaturesAreRefused) {
    TempDir dir;
    const Ed25519KeyPair pair = generateEd25519KeyPair();
    const Ed25519KeyPair other = generateEd25519KeyPair();
    const std::string publicKey = *decodePublicKey(pair.publicBase64);
    const std::string message(4096, 'p');
    const std::string signature = signEd25519(pair.privatePem, message);
    ASSERT_TRUE(verifyEd25519(publicKey, message, signature));

    std::string changed = message;
    changed[2000] ^= 1;
    EXPECT_FALSE(verifyEd25519(publicKey, changed, signature));
    EXPECT_FALSE(verifyEd25519(publicKey, message, signEd25519(other.privatePem, message)));
    EXPECT_FALSE(verifyEd25519(publicKey, message, signature.substr(0, 63)));
    EXPECT_FALSE(verifyEd25519(publicKey, message, signature + "x"));
    EXPECT_FALSE(verifyEd25519(publicKey, message, std::string(64, '\0')));
    EXPECT_FALSE(verifyFile(publicKey, dir.file("missing"), signature));
    EXPECT_THROW(signEd25519("not a key", message), SignatureError);
}

TEST(Ed25519, OnlyTheBase64OfExactly32BytesIsAPublicKey) {
    const std::string good = generateEd25519KeyPair().publicBase64;
    EXPECT_TRUE(decodePublicKey(good).has_value());
    EXPECT_TRUE(decodePublicKey(" " + good + "\r\n").has_value());
    for (const std::string& bad :
         {std::string(), std::string("abc"), good.substr(0, 43), good + "A",
          good.substr(0, 43) + "A", good.substr(0, 10) + "*" + good.substr(11),
          std::string(43, 'A') + "B" /* no padding */, std::string(42, 'A') + "==",
          std::string(42, 'A') + "B=" /* bits under the padding set */})
        EXPECT_FALSE(decodePublicKey(bad).has_value()) << bad;
}
