// zul-publish rollout: a signed record beside each package of a version, its serial rising with
// every change; refusals leave the tree as it was; verify reads the records back and prune takes
// them away with their package.
#include <gtest/gtest.h>

#include <filesystem>

#include "ed25519.h"
#include "publisher_command.h"
#include "rollout_record.h"
#include "temp_dir.h"
#include "tree_key.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

namespace {

class RolloutCommand : public ::testing::Test {
protected:
    TempDir dir;
    const std::string tree = dir.file("update");
    const std::string key = " --key " + dir.file("key.pem");

    void SetUp() override {
        ASSERT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")).exitCode,
                  0);
        ASSERT_EQ(
            publisher("keygen " + dir.file("other.pem") + " " + dir.file("other.pub")).exitCode, 0);
        for (const char* version : {"1.0.0.1", "1.0.0.2"}) {
            const std::string source = dir.file(std::string("src-") + version);
            fs::create_directories(source);
            writeFile(source + "/app", std::string("client ") + version);
            ASSERT_EQ(publisher(tree + key + " --package " + version + " client " + source +
                                " --package " + version + " datasnap " + source)
                          .exitCode,
                      0);
        }
    }

    RolloutRecord recordOf(const std::string& package) const {
        const std::string publicKey = *decodePublicKey(readFile(dir.file("key.pub")));
        return parseRolloutRecord(readSignedFile(tree + "/" + package + ".rollout", publicKey));
    }
    // Every file of the tree with its bytes, to show that a refusal changed nothing.
    std::string snapshot() const {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            all += entry.path().string() +
                   (entry.is_regular_file() ? "=" + readFile(entry.path().string()) : "/") + "\n";
        return all;
    }
};

}  // namespace

TEST_F(RolloutCommand, WritesASignedRecordPerPackageAndEveryChangeRaisesTheSerial) {
    const PublisherOutcome first = publisher("rollout " + tree + " 1.0.0.2 25" + key);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const RolloutRecord client = recordOf("1.0.0.2/client.rar");
    EXPECT_EQ(client.path, "1.0.0.2/client.rar");
    EXPECT_EQ(client.percent, 25);
    EXPECT_EQ(recordOf("1.0.0.2/datasnap.rar").percent, 25);
    EXPECT_FALSE(fs::exists(tree + "/1.0.0.1/client.rar.rollout"));
    // Halted for one package only, then raised: each record outranks the one before.
    ASSERT_EQ(publisher("rollout " + tree + " 1.0.0.2 0 --package client.rar" + key).exitCode, 0);
    const RolloutRecord halted = recordOf("1.0.0.2/client.rar");
    EXPECT_EQ(halted.percent, 0);
    EXPECT_GT(halted.serial, client.serial);
    EXPECT_EQ(recordOf("1.0.0.2/datasnap.rar").percent, 25);
    ASSERT_EQ(publisher("rollout " + tree + " 1.0.0.2 100 --package client.rar" + key).exitCode, 0);
    EXPECT_GT(recordOf("1.0.0.2/client.rar").serial, halted.serial);
    // Nothing of the staging is left, and the tree verifies with the records in it.
    for (const auto& entry : fs::directory_iterator(tree))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".zul-publish-"));
    const PublisherOutcome verified = publisher("verify " + tree);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
}

TEST_F(RolloutCommand, RefusesWhatIsNotPublishedAnotherKeyAndABadShareChangingNothing) {
    const std::string before = snapshot();
    const struct {
        const char* arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {" 1.0.0.3 25 KEY", 1, "version 1.0.0.3 is not published"},
        {" 1.0.0.2 25 --package middleware.rar KEY", 1, "1.0.0.2/middleware.rar is not published"},
        {" 1.0.0.2 25 --package client.rar.manifest KEY", 1, "is not published"},
        {" 1.0.0.2 25 --package ../1.0.0.1/client.rar KEY", 1, "is not published"},
        {" 1.0.0.2 25 OTHER", 1, "the tree records the key"},
        {" 1.0.0.2 25", 1, "refuse an unsigned record"},
        {" 1.0.0.2 101 KEY", 2, "from 0 to 100"},
        {" 1.0.0.2 -5 KEY", 2, "unknown option"},
        {" 1.0.0.2 2.5 KEY", 2, "from 0 to 100"},
        {" 1.0.0 25 KEY", 2, "not a version"},
        {" 1.0.0.2 KEY", 2, "TREE VERSION PERCENT"},
    };
    for (const auto& c : cases) {
        std::string arguments = c.arguments;
        if (const size_t at = arguments.find("KEY"); at != std::string::npos)
            arguments.replace(at, 3, key);
        if (const size_t at = arguments.find("OTHER"); at != std::string::npos)
            arguments.replace(at, 5, " --key " + dir.file("other.pem"));
        const PublisherOutcome outcome = publisher("rollout " + tree + arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << arguments << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RolloutCommand, VerifyFindsABrokenRecordAndPruneRemovesItWithItsPackage) {
    ASSERT_EQ(publisher("rollout " + tree + " 1.0.0.1 50" + key).exitCode, 0);
    ASSERT_EQ(publisher("rollout " + tree + " 1.0.0.2 10" + key).exitCode, 0);
    // Another package's record copied over, and a record altered after signing.
    fs::copy_file(tree + "/1.0.0.2/datasnap.rar.rollout", tree + "/1.0.0.2/client.rar.rollout",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(tree + "/1.0.0.2/datasnap.rar.rollout.sig",
                  tree + "/1.0.0.2/client.rar.rollout.sig", fs::copy_options::overwrite_existing);
    std::string altered = readFile(tree + "/1.0.0.2/datasnap.rar.rollout");
    altered.replace(altered.find("percent\t10"), 10, "percent\t99");
    writeFile(tree + "/1.0.0.2/datasnap.rar.rollout", altered);
    const PublisherOutcome verified = publisher("verify " + tree);
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_NE(verified.output.find("1.0.0.2/client.rar.rollout: is the rollout record of "
                                   "1.0.0.2/datasnap.rar, not of 1.0.0.2/client.rar"),
              std::string::npos)
        << verified.output;
    EXPECT_NE(verified.output.find("1.0.0.2/datasnap.rar.rollout.sig: does not verify"),
              std::string::npos)
        << verified.output;
    EXPECT_NE(verified.output.find("2 problems"), std::string::npos) << verified.output;

    const PublisherOutcome pruned = publisher("prune " + tree + " --keep 1");
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_FALSE(fs::exists(tree + "/1.0.0.1"));
    EXPECT_TRUE(fs::exists(tree + "/1.0.0.2/client.rar.rollout"));
}

TEST(RolloutCommandUnsigned, AnUnsignedTreeTakesAnUnsignedRecordAndRefusesASignedOne) {
    TempDir dir;
    const std::string tree = dir.file("update");
    const std::string source = dir.file("src");
    fs::create_directories(source);
    writeFile(source + "/app", "client");
    ASSERT_EQ(publisher(tree + " --package 1.0.0.1 client " + source).exitCode, 0);
    ASSERT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")).exitCode, 0);
    const PublisherOutcome signedOne =
        publisher("rollout " + tree + " 1.0.0.1 5 --key " + dir.file("key.pem"));
    EXPECT_EQ(signedOne.exitCode, 1);
    EXPECT_NE(signedOne.output.find("the tree records no key"), std::string::npos)
        << signedOne.output;
    const PublisherOutcome outcome = publisher("rollout " + tree + " 1.0.0.1 5");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(parseRolloutRecord(readFile(tree + "/1.0.0.1/client.rar.rollout")).percent, 5);
    EXPECT_FALSE(fs::exists(tree + "/1.0.0.1/client.rar.rollout.sig"));
    EXPECT_EQ(publisher("verify " + tree).exitCode, 0);
}
