// The download folder after an update: the packages of other versions go with their state files
// and manifests; the package just installed, the logs and anything else stay.
#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"
#include "update_folder.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

TEST(UpdateFolder, RemovesOtherVersionsOfThePackageOnly) {
    TempDir dir;
    // Removed are two other versions, one with five numbers, with their state and manifest files.
    // Kept are the installed version's files, other packages, names without a four- or five-number
    // version before the package name, and the log.
    const std::vector<std::string> removed = {"1.2.3.3client.rar", "1.2.3.3client.rar.down",
                                              "1.2.3.3client.rar.manifest", "1.2.3.4.7client.rar",
                                              "1.2.3.4.7client.rar.down"};
    const std::vector<std::string> kept = {
        "1.2.3.4client.rar", "1.2.3.4client.rar.down", "1.2.3.4client.rar.manifest",
        "2026-12-13.log",    "1.2.3.3datasnap.rar",    "xclient.rar",
        "1.2.3client.rar",   "flyway.rar.down"};
    for (const auto& name : removed) writeFile(dir.file(name), "x");
    for (const auto& name : kept) writeFile(dir.file(name), "x");
    // A directory named like an old package stays: only files are removed.
    fs::create_directory(dir.file("1.2.3.2client.rar"));
    std::vector<std::string> gone = removeOtherVersions(dir.dir(), "client.rar", "1.2.3.4");
    // Sorted so the comparison does not depend on the order the names are returned in.
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, removed);
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    EXPECT_TRUE(fs::is_directory(dir.file("1.2.3.2client.rar")));
}

TEST(UpdateFolder, VersionOfAFileName) {
    EXPECT_EQ(packageVersionOf("1.2.3.4client.rar", "client.rar"), "1.2.3.4");
    EXPECT_EQ(packageVersionOf("1.2.3.4.7client.rar.down", "client.rar", ".down"), "1.2.3.4.7");
    // A version has four or five numeric parts, each non-empty; a suffix such as .down is accepted
    // only when passed.
    for (const char* name : {"client.rar", "1.2.3client.rar", "1.2.3.4.5.6client.rar",
                             "a.2.3.4client.rar", "1..3.4client.rar", "1.2.3.4client.rar.down"})
        EXPECT_EQ(packageVersionOf(name, "client.rar"), "") << name;
}
