// zul-publish prune: all but the newest versions of each package go with everything published
// beside them; what the caller names as current, the updater the version text names and what the
// kept versions' patches need stay, and the tree verifies afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "publisher_command.h"
#include "temp_dir.h"

using namespace zul::test;
namespace fs = std::filesystem;

TEST(Prune, KeepsTheNewestVersionsTheCurrentOneTheNamedUpdaterAndWhatPatchesNeed) {
    TempDir dir;
    const std::string tree = dir.file("update");
    ASSERT_EQ(publisher("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")).exitCode, 0);
    const std::string key = " --key " + dir.file("key.pem");
    for (int version = 1; version <= 4; ++version) {
        const std::string source = dir.file("client-" + std::to_string(version));
        fs::create_directories(source);
        writeFile(source + "/app", std::string(50000, 'a') + std::to_string(version));
        writeFile(source + "/same", "same in every version");
        std::string arguments =
            tree + key + " --package 1.2.3." + std::to_string(version) + " client " + source;
        if (version <= 2)
            arguments += " --package 1.2.3." + std::to_string(version) + " datasnap " + source;
        ASSERT_EQ(publisher(arguments).exitCode, 0);
    }
    fs::copy_file(ZUL_STAMPED_2002, dir.file("ZulUpdate-2002"));
    fs::copy_file(ZUL_STAMPED_2001, dir.file("ZulUpdate-2001"));
    fs::copy_file(ZUL_UPDATER, dir.file("ZulUpdate-2000"));
    for (const char* version : {"2002", "2001"}) {
        const std::string dotted = std::string("2.0.0.") + version[3];
        ASSERT_EQ(publisher(tree + key + " --updater " + dotted + " " +
                            dir.file(std::string("ZulUpdate-") + version))
                      .exitCode,
                  0);
    }
    ASSERT_EQ(
        publisher(tree + key + " --updater " ZUL_UPDATER_VERSION " " + dir.file("ZulUpdate-2000"))
            .exitCode,
        0);
    ASSERT_EQ(readFile(tree + "/zulupdate/zulupdateversion.txt"), ZUL_UPDATER_VERSION);
    ASSERT_TRUE(fs::exists(tree + "/1.2.3.4/client.rar.patches"));

    const PublisherOutcome pruned = publisher("prune " + tree + " --keep 1 --current 1.2.3.2");
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    for (const char* gone :
         {"1.2.3.1", "1.2.3.3", "zulupdate/2.0.0.1.exe", "zulupdate/2.0.0.1.exe.sig"})
        EXPECT_FALSE(fs::exists(tree + "/" + gone)) << gone;
    for (const char* kept :
         {"1.2.3.2/client.rar", "1.2.3.2/datasnap.rar", "1.2.3.2/client.rar.manifest.sig",
          "1.2.3.4/client.rar", "1.2.3.4/client.rar.sig", "1.2.3.4/client.rar.manifest",
          "1.2.3.4/client.rar.patches", "zulupdate/2.0.0.2.exe", "zulupdate/2.0.0.0.exe",
          "zulupdate/zulupdateversion.txt", "publisher.key"})
        EXPECT_TRUE(fs::exists(tree + "/" + kept)) << kept;
    EXPECT_NE(pruned.output.find("removed 1.2.3.1/client.rar"), std::string::npos) << pruned.output;
    EXPECT_NE(pruned.output.find("removed 1.2.3.1/datasnap.rar"), std::string::npos);
    EXPECT_NE(pruned.output.find("4 removed"), std::string::npos) << pruned.output;

    const PublisherOutcome verified = publisher("verify " + tree + " --key " + dir.file("key.pub"));
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_EQ(std::count_if(fs::directory_iterator(tree), fs::directory_iterator(),
                            [](const fs::directory_entry& entry) {
                                return entry.path().filename().string().starts_with(".zul");
                            }),
              0);

    EXPECT_EQ(publisher("prune " + tree + " --keep 0").exitCode, 2);
    EXPECT_EQ(publisher("prune " + tree + " --keep 1 --current 1.2.3").exitCode, 1);
}
