// The updater's own files, which no package entry may write, however the entry spells the path.
#include <gtest/gtest.h>

#include "updater_own_files.h"

using namespace zul;

TEST(UpdaterOwnFiles, TheIdentityFileInEverySpellingAndNothingElse) {
    for (const char* own : {"Update/ZulUpdate.id", "./Update/ZulUpdate.id", "Update//ZulUpdate.id",
                            "Update/./ZulUpdate.id", "/Update/ZulUpdate.id/"})
        EXPECT_TRUE(isUpdaterOwnFile(own)) << own;
    for (const char* other : {"update/ZulUpdate.id", "Update/ZulUpdate.id.bak", "ZulUpdate.id",
                              "bin/Update/ZulUpdate.id", "Update", "Update/zulupdate.ID", ""})
        EXPECT_FALSE(isUpdaterOwnFile(other)) << other;
}
