// zul-publish revoke: the revocation beside each package of a version (signed on a signed tree),
// its refusals, what verify says of revocations and what prune keeps for them.
#include <gtest/gtest.h>

#include <filesystem>

#include "ed25519.h"
#include "publisher_command.h"
#include "revocation_record.h"
#include "temp_dir.h"

using namespace zul::test;
namespace fs = std::filesystem;

namespace {

class Revoke : public ::testing::Test {
protected:
    TempDir dir;
    std::string tree = dir.file("update");
    std::string key = " --key " + dir.file("key.pem");

    void SetUp() override {
        ASSERT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")).exitCode,
                  0);
        ASSERT_EQ(
            publisher("keygen " + dir.file("other.pem") + " " + dir.file("other.pub")).exitCode, 0);
        for (int version = 1; version <= 3; ++version) {
            const std::string source = dir.file("client-" + std::to_string(version));
            fs::create_directories(source);
            writeFile(source + "/app", "app " + std::to_string(version));
            std::string arguments = tree + key + " --package 1.2.3." + std::to_string(version) +
                                    " client " + source + " --patch-versions 0";
            if (version != 2)
                arguments += " --package 1.2.3." + std::to_string(version) + " datasnap " + source;
            ASSERT_EQ(publisher(arguments).exitCode, 0);
        }
    }
    zul::RevocationRecord record(const std::string& relative) const {
        const std::string text = readFile(tree + "/" + relative);
        std::string publicKey = readFile(dir.file("key.pub"));
        EXPECT_TRUE(zul::verifyEd25519(*zul::decodePublicKey(publicKey), text,
                                       readFile(tree + "/" + relative + ".sig")));
        return zul::parseRevocationRecord(text);
    }
};

}  // namespace

TEST_F(Revoke, WritesASignedRecordForEachPackageWithTheNextSerial) {
    const PublisherOutcome first = publisher("revoke " + tree + " 1.2.3.3 --replacement 1.2.3.1" + key);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(record("1.2.3.3/client.rar.revoked"),
              (zul::RevocationRecord{"1.2.3.3/client.rar", "1.2.3.1", 1}));
    EXPECT_EQ(record("1.2.3.3/datasnap.rar.revoked").replacement, "1.2.3.1");
    ASSERT_EQ(publisher("revoke " + tree + " 1.2.3.3 --replacement 1.2.3.2 --package client.rar" +
                        key)
                  .exitCode,
              0);
    EXPECT_EQ(record("1.2.3.3/client.rar.revoked"),
              (zul::RevocationRecord{"1.2.3.3/client.rar", "1.2.3.2", 2}));
    const PublisherOutcome verified = publisher("verify " + tree);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
}

TEST_F(Revoke, RefusesWhatShopsCouldNotFollow) {
    const struct {
        const char* why;
        std::string arguments;
        int exitCode;
    } cases[] = {
        {"unpublished version", "1.2.3.9 --replacement 1.2.3.1" + key, 1},
        {"unpublished replacement", "1.2.3.3 --replacement 1.2.3.9" + key, 1},
        {"replacement without the package", "1.2.3.3 --replacement 1.2.3.2" + key, 1},
        {"the version itself", "1.2.3.3 --replacement 1.2.3.3" + key, 1},
        {"another key than the tree's",
         "1.2.3.3 --replacement 1.2.3.1 --key " + dir.file("other.pem"), 1},
        {"unknown package", "1.2.3.3 --replacement 1.2.3.1 --package none.rar" + key, 1},
        {"no version", "--replacement 1.2.3.1" + key, 2},
        {"no key for a signed tree", "1.2.3.3 --replacement 1.2.3.1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PublisherOutcome outcome = publisher("revoke " + tree + " " + c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
        EXPECT_FALSE(fs::exists(tree + "/1.2.3.3/client.rar.revoked"));
    }
}

TEST_F(Revoke, VerifyFindsBrokenRevocationsAndPruneKeepsTheReplacement) {
    ASSERT_EQ(publisher("revoke " + tree + " 1.2.3.3 --replacement 1.2.3.1 --package client.rar" +
                        key)
                  .exitCode,
              0);
    const PublisherOutcome pruned = publisher("prune " + tree + " --keep 1");
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_TRUE(fs::exists(tree + "/1.2.3.1/client.rar")) << "the standing replacement stays";
    EXPECT_FALSE(fs::exists(tree + "/1.2.3.1/datasnap.rar"));
    EXPECT_FALSE(fs::exists(tree + "/1.2.3.2/client.rar"));
    EXPECT_EQ(publisher("verify " + tree).exitCode, 0);

    // A record moved beside another package, and one changed after signing.
    fs::copy_file(tree + "/1.2.3.3/client.rar.revoked", tree + "/1.2.3.3/datasnap.rar.revoked");
    fs::copy_file(tree + "/1.2.3.3/client.rar.revoked.sig",
                  tree + "/1.2.3.3/datasnap.rar.revoked.sig");
    const PublisherOutcome moved = publisher("verify " + tree);
    EXPECT_EQ(moved.exitCode, 1);
    EXPECT_NE(moved.output.find("not the package beside it"), std::string::npos) << moved.output;
    writeFile(tree + "/1.2.3.3/client.rar.revoked",
              readFile(tree + "/1.2.3.3/client.rar.revoked") + "\n");
    const PublisherOutcome changed = publisher("verify " + tree);
    EXPECT_NE(changed.output.find("client.rar.revoked.sig"), std::string::npos) << changed.output;
}

TEST_F(Revoke, PruneLeavesTheRevocationOfAPrunedPackageAndVerifyStillChecksIt) {
    ASSERT_EQ(publisher("revoke " + tree + " 1.2.3.1 --replacement 1.2.3.3" + key).exitCode, 0);
    const PublisherOutcome pruned = publisher("prune " + tree + " --keep 1");
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    for (const char* package : {"client.rar", "datasnap.rar"}) {
        SCOPED_TRACE(package);
        const std::string revoked = std::string("1.2.3.1/") + package;
        EXPECT_FALSE(fs::exists(tree + "/" + revoked)) << "the package itself goes";
        EXPECT_FALSE(fs::exists(tree + "/" + revoked + ".manifest"));
        EXPECT_EQ(record(revoked + ".revoked"),
                  (zul::RevocationRecord{revoked, "1.2.3.3", 1}));  // signature checked too
    }
    const PublisherOutcome verified = publisher("verify " + tree);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("1.2.3.1/client.rar.revoked: revokes a pruned package"),
              std::string::npos)
        << verified.output;

    // Still read, bound to its path and checked against its signature.
    writeFile(tree + "/1.2.3.1/datasnap.rar.revoked", "ZulUpdate-Revocation\t1\npath\t1.2.3.1\n");
    fs::copy_file(tree + "/1.2.3.1/client.rar.revoked", tree + "/1.2.3.1/other.rar.revoked");
    fs::copy_file(tree + "/1.2.3.1/client.rar.revoked.sig",
                  tree + "/1.2.3.1/other.rar.revoked.sig");
    const PublisherOutcome broken = publisher("verify " + tree);
    EXPECT_EQ(broken.exitCode, 1) << broken.output;
    EXPECT_NE(broken.output.find("1.2.3.1/datasnap.rar.revoked: cannot be read"),
              std::string::npos)
        << broken.output;
    EXPECT_NE(broken.output.find("1.2.3.1/datasnap.rar.revoked.sig: does not verify"),
              std::string::npos)
        << broken.output;
    EXPECT_NE(broken.output.find("1.2.3.1/other.rar.revoked: is for 1.2.3.1/client.rar"),
              std::string::npos)
        << broken.output;
}

TEST(RevokeUnsigned, AnUnsignedTreeTakesAnUnsignedRevocationAndRefusesAKey) {
    TempDir dir;
    const std::string tree = dir.file("update");
    for (const char* version : {"1.0.0.1", "1.0.0.2"}) {
        const std::string source = dir.file(std::string("src-") + version);
        fs::create_directories(source);
        writeFile(source + "/app", version);
        ASSERT_EQ(publisher(tree + " --package " + version + " client " + source).exitCode, 0);
    }
    ASSERT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")).exitCode, 0);
    writeFile(tree + "/1.0.0.2/client.rar.revoked.sig", "left from before");
    const PublisherOutcome keyed = publisher("revoke " + tree + " 1.0.0.2 --replacement 1.0.0.1" +
                                             " --key " + dir.file("key.pem"));
    EXPECT_EQ(keyed.exitCode, 1);
    EXPECT_NE(keyed.output.find("the tree records no key"), std::string::npos) << keyed.output;
    EXPECT_FALSE(fs::exists(tree + "/1.0.0.2/client.rar.revoked"));

    for (uint64_t serial = 1; serial <= 2; ++serial) {
        const PublisherOutcome outcome =
            publisher("revoke " + tree + " 1.0.0.2 --replacement 1.0.0.1");
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_EQ(zul::parseRevocationRecord(readFile(tree + "/1.0.0.2/client.rar.revoked")),
                  (zul::RevocationRecord{"1.0.0.2/client.rar", "1.0.0.1", serial}));
    }
    EXPECT_FALSE(fs::exists(tree + "/1.0.0.2/client.rar.revoked.sig"));
    const PublisherOutcome verified = publisher("verify " + tree);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
}
