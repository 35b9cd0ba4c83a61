// What zul-publish refuses so that a publishing mistake cannot break a fleet: an updater not
// stamped with the version it is published as, a second publication of the same file, signed and
// unsigned files mixed in one tree, keys written over; and its exit codes, --help and --version.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "temp_dir.h"

using namespace zul::test;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and error
};

Outcome publisher(const std::string& arguments) {
    Outcome outcome;
    FILE* pipe = ::popen((std::string(ZUL_PUBLISH) + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
    const int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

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

TEST_F(PublishRefusals, AnUpdaterIsPublishedOnlyUnderTheVersionItIsStampedWith) {
    fs::copy_file(ZUL_STAMPED_2001, dir.file("stamped"));
    writeFile(dir.file("plain"), "#!/bin/sh\n");
    const struct {
        const char* arguments;
        const char* says;
    } refused[] = {{" --updater 2.0.0.2 stamped", "is stamped 2.0.0.1, not 2.0.0.2"},
                   {" --updater 2.0.0.1 plain", "has no stamped file version"}};
    for (const auto& c : refused) {
        std::string arguments = c.arguments;
        arguments.replace(arguments.rfind(' ') + 1, std::string::npos,
                          dir.file(arguments.substr(arguments.rfind(' ') + 1)));
        const Outcome outcome = publisher(tree + arguments);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_FALSE(fs::exists(tree + "/zulupdate"));
    const Outcome accepted = publisher(tree + " --updater 2.0.0.1 " + dir.file("stamped"));
    EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
    EXPECT_EQ(readFile(tree + "/zulupdate/zulupdateversion.txt"), "2.0.0.1");
}

TEST_F(PublishRefusals, APublishedFileIsReplacedOnlyWithReplace) {
    fs::copy_file(ZUL_STAMPED_2001, dir.file("stamped"));
    ASSERT_EQ(publisher(tree + package("1.2.3.4") + " --tool " + folder).exitCode, 0);
    const std::string before = readFile(tree + "/1.2.3.4/client.rar");
    writeFile(folder + "/a.txt", "changed");
    for (const std::string& again : {package("1.2.3.4"), " --tool " + folder}) {
        const Outcome outcome = publisher(tree + again);
        EXPECT_EQ(outcome.exitCode, 1) << again;
        EXPECT_NE(outcome.output.find("already published"), std::string::npos) << outcome.output;
    }
    EXPECT_TRUE(readFile(tree + "/1.2.3.4/client.rar") == before);
    ASSERT_EQ(publisher(tree + " --updater 2.0.0.1 " + dir.file("stamped")).exitCode, 0);
    EXPECT_EQ(publisher(tree + " --updater 2.0.0.1 " + dir.file("stamped")).exitCode, 1);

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
