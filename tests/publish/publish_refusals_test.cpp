// What zul-publish refuses so that a publishing mistake cannot break a fleet: an updater not
// stamped with the version it is published as, a second publication of the same file, signed and
// unsigned files mixed in one tree, keys written over; and its exit codes, --help and --version.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "publisher_command.h"
#include "temp_dir.h"

using namespace zul::test;
namespace fs = std::filesystem;

namespace {

using Outcome = PublisherOutcome;

class PublishRefusals : public ::testing::Test {
protected:
    TempDir dir;
    std::string tree = dir.file("update");
    std::string folder = dir.file("client");

    void SetUp() override {
        fs::create_directories(folder);
        writeFile(folder + "/a.txt", "a");
        ASSERT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")).exitCode,
                  0);
    }
    std::string package(const std::string& version) const {
        return " --package " + version + " client " + folder;
    }
    std::string signedBy() const { return " --key " + dir.file("key.pem"); }
};

}  // namespace

// The three programs of a release carry the same version: only the stamp's name tells the
// updater from the RAR library or the publisher, one tab completion away in dist/.
TEST_F(PublishRefusals, AnUpdaterIsPublishedOnlyAsTheProgramAndVersionItIsStampedWith) {
    writeFile(dir.file("plain"), "#!/bin/sh\n");
    const std::string publisherVersion = ZUL_UPDATER_VERSION;  // the build stamps both alike
    const struct {
        std::string version;
        std::string file;
        const char* says;
    } refused[] = {
        {"2.0.0.2", ZUL_STAMPED_2001, "is stamped 2.0.0.1, not 2.0.0.2"},
        {"2.0.0.1", dir.file("plain"), "has no stamped file version"},
        {publisherVersion, ZUL_PUBLISH, "is stamped as the program \"zul-publish\", not ZulUpdate"},
        {"5.40.4.2034", ZUL_UNRAR, "is stamped as the program \"UnRAR.dll\", not ZulUpdate"},
        {"2.0.0.1", ZUL_UNNAMED_2001, "names no program in its stamp"},
    };
    for (const auto& c : refused) {
        const Outcome outcome = publisher(tree + " --updater " + c.version + " " + c.file);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_FALSE(fs::exists(tree + "/zulupdate"));
    for (const auto& [version, file] :
         {std::pair{std::string("2.0.0.1"), std::string(ZUL_STAMPED_2001)},
          std::pair{publisherVersion, std::string(ZUL_UPDATER)}}) {
        const Outcome accepted = publisher(tree + " --updater " + version + " " + file);
        EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
        EXPECT_EQ(readFile(tree + "/zulupdate/zulupdateversion.txt"), version);
    }
}

// A package carries the updater and the RAR library where the installation keeps them: each must
// be the program its name says.
TEST_F(PublishRefusals, APackagedUpdaterOrRarLibraryMustBeThatProgram) {
    const struct {
        const char* name;
        std::string file;
        bool accepted;
    } cases[] = {
        {"UnRAR.dll", ZUL_UNRAR, true},    {"ZulUpdate", ZUL_UPDATER, true},
        {"UnRAR.dll", ZUL_UPDATER, false}, {"unrar.dll", ZUL_PUBLISH, false},
        {"ZulUpdate", ZUL_UNRAR, false},   {"ZulUpdate", ZUL_UNNAMED_2001, false},
    };
    int version = 0;
    for (const auto& c : cases) {
        const std::string source = dir.file("package" + std::to_string(++version));
        fs::create_directories(source);
        fs::copy_file(c.file, source + "/" + c.name);
        const std::string folder = "1.2.3." + std::to_string(version);
        const Outcome outcome = publisher(tree + " --package " + folder + " client " + source);
        EXPECT_EQ(outcome.exitCode, c.accepted ? 0 : 1) << c.name << " " << outcome.output;
        EXPECT_EQ(fs::exists(tree + "/" + folder), c.accepted) << c.name;
    }
}

TEST_F(PublishRefusals, APublishedFileIsReplacedOnlyWithReplace) {
    fs::copy_file(ZUL_STAMPED_2001, dir.file("stamped"));
    ASSERT_EQ(publisher(tree + package("1.2.3.4") + " --tool " + folder).exitCode, 0);
    const std::string before = readFile(tree + "/1.2.3.4/client.rar");
    writeFile(folder + "/a.txt", "changed");
    for (const std::string& again : {package("1.2.3.4"), " --tool " + folder}) {
        const Outcome outcome = publisher(tree + again);
        EXPECT_EQ(outcome.exitCode, 1) << again;
        EXPECT_NE(outcome.output.find("already published with other bytes"), std::string::npos)
            << outcome.output;
    }
    EXPECT_TRUE(readFile(tree + "/1.2.3.4/client.rar") == before);
    ASSERT_EQ(publisher(tree + " --updater 2.0.0.1 " + dir.file("stamped")).exitCode, 0);
    // The same updater again changes nothing; other bytes under its version are refused.
    const Outcome same = publisher(tree + " --updater 2.0.0.1 " + dir.file("stamped"));
    EXPECT_EQ(same.exitCode, 0) << same.output;
    EXPECT_NE(same.output.find("zulupdate/2.0.0.1.exe (already published with the same bytes)"),
              std::string::npos)
        << same.output;
    writeFile(dir.file("stamped"), readFile(dir.file("stamped")) + "other bytes");
    const Outcome other = publisher(tree + " --updater 2.0.0.1 " + dir.file("stamped"));
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.output.find("already published with other bytes: zulupdate/2.0.0.1.exe"),
              std::string::npos)
        << other.output;

    EXPECT_EQ(publisher(tree + package("1.2.3.4") + " --replace").exitCode, 0);
    EXPECT_FALSE(readFile(tree + "/1.2.3.4/client.rar") == before);
    EXPECT_EQ(publisher(tree + " --updater 2.0.0.1 " + dir.file("stamped") + " --replace").exitCode,
              0);
}

TEST_F(PublishRefusals, SignedAndUnsignedFilesAreNotMixedUnlessAskedFor) {
    const std::string signedTree = dir.file("signed");
    ASSERT_EQ(publisher(signedTree + signedBy() + package("1.2.3.4")).exitCode, 0);
    ASSERT_EQ(publisher(tree + package("1.2.3.4")).exitCode, 0);

    const Outcome unsignedIntoSigned = publisher(signedTree + package("1.2.3.5"));
    EXPECT_EQ(unsignedIntoSigned.exitCode, 1);
    EXPECT_NE(unsignedIntoSigned.output.find("the tree holds signed files (1.2.3.4/client.rar"),
              std::string::npos)
        << unsignedIntoSigned.output;
    const Outcome signedIntoUnsigned = publisher(tree + signedBy() + package("1.2.3.5"));
    EXPECT_EQ(signedIntoUnsigned.exitCode, 1);
    EXPECT_NE(signedIntoUnsigned.output.find("--mixed-signing"), std::string::npos);
    EXPECT_FALSE(fs::exists(signedTree + "/1.2.3.5"));
    EXPECT_FALSE(fs::exists(tree + "/1.2.3.5"));

    EXPECT_EQ(publisher(signedTree + package("1.2.3.5") + " --mixed-signing").exitCode, 0);
    EXPECT_TRUE(fs::exists(signedTree + "/1.2.3.5/client.rar"));
}

TEST_F(PublishRefusals, KeygenNeverWritesOverAKeyAndAReadableKeyIsWarnedAbout) {
    // An existing public key alone stops keygen, before a private key is made.
    writeFile(dir.file("other.pub"), "the shops' key\n");
    EXPECT_EQ(publisher("keygen " + dir.file("other.pem") + " " + dir.file("other.pub")).exitCode,
              1);
    EXPECT_FALSE(fs::exists(dir.file("other.pem")));
    EXPECT_EQ(readFile(dir.file("other.pub")), "the shops' key\n");
    const std::string key = readFile(dir.file("key.pem"));
    EXPECT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("new.pub")).exitCode, 1);
    EXPECT_EQ(readFile(dir.file("key.pem")), key);
    EXPECT_FALSE(fs::exists(dir.file("new.pub")));

    fs::permissions(dir.file("key.pem"), fs::perms(0644));
    const Outcome outcome = publisher(tree + signedBy() + package("1.2.3.4"));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("readable by others (mode 0644)"), std::string::npos)
        << outcome.output;
}

TEST_F(PublishRefusals, ExitCodesHelpAndVersion) {
    const struct {
        std::string arguments;
        int exitCode;
        const char* says;
    } cases[] = {{"--help", 0, "--mixed-signing"},
                 {"--version", 0, "zul-publish " ZUL_UPDATER_VERSION},
                 {tree + " --unknown", 2, "unknown option --unknown"},
                 {"", 2, "usage:"},
                 {tree + " --package 1.2.3.4 client " + dir.file("missing"), 1, "missing"}};
    for (const auto& c : cases) {
        const Outcome outcome = publisher(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments << "\n" << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
}
