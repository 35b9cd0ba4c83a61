// A publication killed at any of its renames leaves a tree that the shops can use, and the same
// command run again finishes it: the tree is then exactly what an uninterrupted publication
// makes, without a staging folder. Staging folders that only share zul-publish's name stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "publisher_command.h"
#include "temp_dir.h"

using namespace zul::test;
namespace fs = std::filesystem;

namespace {

// Every file and folder below `tree` with its bytes ("/" for a folder).
std::map<std::string, std::string> treeContent(const fs::path& tree) {
    std::map<std::string, std::string> content;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string name = entry.path().lexically_relative(tree).generic_string();
        content[name] = entry.is_directory() ? "/" : readFile(entry.path().string());
    }
    return content;
}

std::string names(const std::map<std::string, std::string>& content) {
    std::string list;
    for (const auto& [name, bytes] : content) list += name + "\n";
    return list;
}

class KilledPublish : public ::testing::Test {
protected:
    TempDir dir;
    std::string base = dir.file("base");

    void SetUp() override {
        ASSERT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")).exitCode,
                  0);
        source("client-1", {{"bin/app", std::string(300000, 'a')}, {"bin/lib", "lib 1"}});
        source("client-2", {{"bin/app", std::string(299000, 'a') + "b"}, {"bin/new", "new"}});
        source("server", {{"server", "server"}});
        source("tool", {{"flyway/flyway", "#!/bin/sh\n"}});
        fs::copy_file(ZUL_STAMPED_2001, dir.file("ZulUpdate"));
        const PublisherOutcome first =
            publisher(base + key() + " --package 1.2.3.4 client " + dir.file("client-1"));
        ASSERT_EQ(first.exitCode, 0) << first.output;
    }
    void source(const std::string& name, const std::map<std::string, std::string>& files) {
        for (const auto& [file, bytes] : files) {
            fs::create_directories(fs::path(dir.file(name + "/" + file)).parent_path());
            writeFile(dir.file(name + "/" + file), bytes);
        }
    }
    std::string key() const { return " --key " + dir.file("key.pem"); }
    // A new version folder, a package added to an existing one, the tool and the updater.
    std::string publication(const std::string& tree) const {
        return tree + key() + " --package 1.2.3.5 client " + dir.file("client-2") +
               " --package 1.2.3.4 datasnap " + dir.file("server") + " --tool " + dir.file("tool") +
               " --updater 2.0.0.1 " + dir.file("ZulUpdate");
    }
    std::string copyOfBase(const std::string& name) const {
        const std::string tree = dir.file(name);
        fs::copy(base, tree, fs::copy_options::recursive);
        return tree;
    }
};

}  // namespace

TEST_F(KilledPublish, RunAgainAfterAKillAtAnyRenameItFinishesTheTree) {
    const std::string reference = copyOfBase("reference");
    const PublisherOutcome whole = publisher(publication(reference));
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    const auto expected = treeContent(reference);

    const std::string preload = "LD_PRELOAD=" + std::string(ZUL_KILL_AT_RENAME_LIBRARY);
    int kills = 0;
    for (int point = 1; point < 200; ++point) {
        SCOPED_TRACE("killed at rename " + std::to_string(point));
        const std::string tree = copyOfBase("killed-" + std::to_string(point));
        const PublisherOutcome killed =
            publisher(publication(tree), preload + " ZUL_KILL_AT_RENAME=" + std::to_string(point));
        if (killed.exitCode == 0) {  // past the last rename: the run ended by itself
            EXPECT_TRUE(treeContent(tree) == expected);
            break;
        }
        ASSERT_EQ(killed.exitCode, -1) << "neither killed nor published: " << killed.output;
        ++kills;
        // What a shop sees meanwhile: every version text names an updater the tree holds.
        const auto between = treeContent(tree);
        if (between.count("zulupdate/zulupdateversion.txt")) {
            EXPECT_TRUE(between.count("zulupdate/" + between.at("zulupdate/zulupdateversion.txt") +
                                      ".exe"));
        }

        const PublisherOutcome again = publisher(publication(tree));
        ASSERT_EQ(again.exitCode, 0) << again.output;
        const auto finished = treeContent(tree);
        EXPECT_EQ(names(finished), names(expected));
        EXPECT_TRUE(finished == expected) << "the same bytes as an uninterrupted publication";
        fs::remove_all(tree);
    }
    // Each staged file is written whole (a rename) and each placement is one more.
    EXPECT_GE(kills, 20);
}

TEST_F(KilledPublish, OnlyItsOwnStagingFoldersAreRemoved) {
    const std::string tree = copyOfBase("tree");
    // Left by killed runs: one with staged files, one killed right after it was made.
    fs::create_directories(tree + "/.zul-publish-Ab12Cd/1.2.3.5/client.rar.patches");
    writeFile(tree + "/.zul-publish-Ab12Cd/1.2.3.5/client.rar", "half");
    fs::create_directories(tree + "/.zul-publish-Ab12Cd/zulupdate");
    writeFile(tree + "/.zul-publish-Ab12Cd/zulupdate/2.0.0.1.exe.sig", "sig");
    fs::create_directories(tree + "/.zul-publish-xY9zQ1");
    // The user's: names that differ, or a folder holding something a publication never stages.
    fs::create_directories(tree + "/.zul-publish-notes");
    fs::create_directories(tree + "/.zul-publish-Zz9zz9");
    writeFile(tree + "/.zul-publish-Zz9zz9/mine.txt", "mine");
    writeFile(tree + "/.zul-publish-Qq1qq1", "a file");

    const PublisherOutcome outcome =
        publisher(tree + key() + " --package 1.2.3.5 client " + dir.file("client-2"));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("removed .zul-publish-Ab12Cd (left by a zul-publish that did "
                                  "not finish)"),
              std::string::npos)
        << outcome.output;
    EXPECT_FALSE(fs::exists(tree + "/.zul-publish-Ab12Cd"));
    EXPECT_FALSE(fs::exists(tree + "/.zul-publish-xY9zQ1"));
    EXPECT_TRUE(fs::exists(tree + "/.zul-publish-notes"));
    EXPECT_EQ(readFile(tree + "/.zul-publish-Zz9zz9/mine.txt"), "mine");
    EXPECT_EQ(readFile(tree + "/.zul-publish-Qq1qq1"), "a file");
}
