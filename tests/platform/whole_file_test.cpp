// The writers of the updater's own files never write through a link planted at the file's name.
#include "whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

using zul::LinkRefusedError;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

// Each writer on a link to an existing file and on a dangling link (which O_CREAT through the
// link would have created): refused with an error naming the file, the target left alone.
TEST(OwnFiles, AreNeverWrittenThroughAPlantedLink) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    const std::string planted = dir.file("RunSQL.bat");
    for (bool victimExists : {true, false}) {
        std::filesystem::remove(victim);
        std::filesystem::remove(planted);
        if (victimExists) writeFile(victim, "keep");
        std::filesystem::create_symlink(victim, planted);
        try {
            zul::writeWholeFile(planted, "new", 0700);
            ADD_FAILURE() << "writeWholeFile wrote through the link";
        } catch (const LinkRefusedError& error) {
            EXPECT_NE(std::string(error.what()).find(planted), std::string::npos);
        }
        EXPECT_THROW(zul::openOwnFile(planted, O_WRONLY | O_CREAT | O_TRUNC), LinkRefusedError);
        EXPECT_THROW(zul::openOwnFile(planted, O_WRONLY | O_APPEND), LinkRefusedError);
        EXPECT_EQ(std::filesystem::exists(victim), victimExists);
        if (victimExists) {
            EXPECT_EQ(readFile(victim), "keep");
        }
        EXPECT_TRUE(std::filesystem::is_symlink(planted));
    }
}

TEST(OwnFiles, PlainFilesAreWrittenWhole) {
    TempDir dir;
    const std::string path = dir.file("ZulUpdate.Ini");
    zul::writeWholeFile(path, "first", 0600);
    zul::writeWholeFile(path, "second", 0600);
    EXPECT_EQ(readFile(path), "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const int fd = zul::openOwnFile(dir.file("new.log"), O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);  // no temporary left beside them
}
