// The writers of the updater's own files never write through a link planted at the file's name.
#include "whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "own_temporary_name.h"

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

// A run killed inside a whole-file write (here by the file size limit, whose signal ends the
// process in the middle of the write) leaves a temporary that carries this program's mark; the
// start-up sweep removes it and nothing else: not a name of the same look whose check does not
// match, not a temporary of another file when asked for one file's only.
TEST(OwnFiles, AKilledWriteLeavesAMarkedTemporaryThatTheSweepAloneRemoves) {
    TempDir dir;
    const std::string path = dir.file("ZulUpdate.Ini");
    writeFile(path, "old");
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        zul::writeWholeFile(path, std::string(1 << 20, 'x'), 0644);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(readFile(path), "old");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() != "ZulUpdate.Ini") left.push_back(entry.path().filename());
    ASSERT_EQ(left.size(), 1u);
    const auto parsed = zul::parseOwnTemporaryName(left[0]);
    ASSERT_TRUE(parsed) << left[0];
    EXPECT_EQ(parsed->kind, zul::TemporaryKind::WholeFile);
    EXPECT_EQ(parsed->finalName, "ZulUpdate.Ini");

    const std::string stateTemporary =
        zul::ownTemporaryName(zul::TemporaryKind::WholeFile, "client.rar.down");
    std::string wrongCheck = stateTemporary;
    char& digit = wrongCheck[wrongCheck.find('-', 10) - 1];  // the check's last digit
    digit = digit == '0' ? '1' : '0';
    const std::vector<std::string> usersOwn = {
        "ZulUpdate.Ini.a1B2c3", ".zul-file-notes", wrongCheck,
        zul::ownTemporaryName(zul::TemporaryKind::Unpacked, "ZulUpdate.Ini")};
    for (const std::string& name : usersOwn) writeFile(dir.file(name), "mine");
    writeFile(dir.file(stateTemporary), "half");
    EXPECT_EQ(zul::removeStaleWholeFileTemporaries(dir.path().string() + "/", "other.cmd"), 0);
    EXPECT_EQ(zul::removeStaleWholeFileTemporaries(dir.path().string() + "/"), 2);
    for (const std::string& name : usersOwn) EXPECT_EQ(readFile(dir.file(name)), "mine") << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file(stateTemporary)));
    EXPECT_FALSE(std::filesystem::exists(dir.file(left[0])));
}
