/*
 * Tests openDetached by having it start a shell-script recorder that writes its tag, arguments,
 * session, standard input and whether a test-held descriptor survived into one record file, which
 * waitForRecord polls for, parses and deletes. SetUp saves PATH and the working directory and
 * opens /dev/null without close-on-exec, and TearDown restores and closes them, so tests may
 * change both freely. Every recorder shares the same record path, so each successful openDetached
 * must be followed by one waitForRecord before the next start.
 */
#include "shell_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.h"

using zul::openDetached;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;
namespace fs = std::filesystem;

namespace {

// What a started recorder wrote: its tag, its arguments, its session, its standard input and
// whether it still had the descriptor the test left open without close-on-exec.
struct Record {
    std::string tag;
    std::vector<std::string> arguments;
    pid_t session = 0;
    std::string standardInput;
    bool inheritedDescriptor = true;
};

class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        oldDirectory_ = fs::current_path();
        leakedFd_ = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
        // A number below 3 would be a standard stream, which the started program has anyway, so
        // the descriptor check would prove nothing.
        ASSERT_GE(leakedFd_, 3);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        fs::current_path(oldDirectory_);
        ::close(leakedFd_);
    }

    // A script that records how it was started into the record file, whole or not at all.
    std::string writeRecorder(const std::string& path, const std::string& tag) {
        fs::create_directories(fs::path(path).parent_path());
        // The same record path for every recorder, whichever tag it carries.
        std::string record = dir_.file("record.txt");
        // The script pins its own PATH so cut, readlink and mv are found even when a test sets
        // PATH to folders of recorders only. It writes to a .part file and renames it, so the
        // waiter never sees a half-written record.
        std::ostringstream script;
        script << "#!/bin/sh\n"
               << "PATH=/usr/bin:/bin\n"
               << "out='" << record << "'\n"
               << "{ echo '" << tag << "'; echo \"$#\"; printf '%s\\n' \"$@\"\n"
               << "  cut -d' ' -f6 /proc/$$/stat\n"
               << "  readlink /proc/$$/fd/0\n"
               << "  if [ -e /proc/$$/fd/" << leakedFd_ << " ]; then echo leaked; "
               << "else echo closed; fi\n"
               << "} > \"$out.part\" && mv \"$out.part\" \"$out\"\n";
        writeFile(path, script.str());
        // Without the execute bit the script would not be a program to start.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Polls every 5 ms for up to 10 s and gives nullopt on timeout. Removing the file after
    // reading lets the next wait see only the next start's record. std::stoi throws if the count
    // or session line is not a number.
    std::optional<Record> waitForRecord() {
        std::string path = dir_.file("record.txt");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::istringstream in(readFile(path));
        fs::remove(path);
        Record record;
        std::string line;
        std::getline(in, record.tag);
        std::getline(in, line);
        int count = std::stoi(line);
        // One line per argument: the tests use no line feeds in arguments.
        for (int i = 0; i < count && std::getline(in, line); ++i) record.arguments.push_back(line);
        std::getline(in, line);
        record.session = std::stoi(line);
        std::getline(in, record.standardInput);
        std::getline(in, line);
        // Anything but "closed", a missing line included, counts as inherited, so a cut-short
        // record fails the test.
        record.inheritedDescriptor = line != "closed";
        return record;
    }

    void usePath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

    TempDir dir_;
    int leakedFd_ = -1;

private:
    std::string oldPath_;
    fs::path oldDirectory_;
};

}  // namespace

TEST_F(ShellOpenTest, StartsTheProgramDetachedWithItsOneArgumentAsItIs) {
    std::string program = writeRecorder(dir_.file("app/run me.sh"), "app");
    // Spaces, quotes, a command substitution, a glob, a separator and non-ASCII must reach the
    // program as one unchanged argument. The checks for x in the program folder and the working
    // directory show that the substitution never ran.
    const std::string argument = "/opt/更新 dir/$(touch x) 'q' \"d\" *;/";
    ASSERT_TRUE(openDetached(program, argument));
    // The middle process is gone at once: nothing is left for us to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD with WNOHANG means this process has no children at all, not merely none that has
    // ended.
    EXPECT_EQ(errno, ECHILD);

    auto record = waitForRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tag, "app");
    EXPECT_EQ(record->arguments, std::vector<std::string>{argument});
    EXPECT_NE(record->session, ::getsid(0));
    EXPECT_EQ(record->standardInput, "/dev/null");
    EXPECT_FALSE(record->inheritedDescriptor);
    EXPECT_FALSE(fs::exists(dir_.file("app/x")));
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ShellOpenTest, BareNamesAreLookedUpInTheProgramFolderThenTheCurrentDirectoryThenInPath) {
    writeRecorder(dir_.file("upd/caller"), "program folder");
    writeRecorder(dir_.file("here/caller"), "current directory");
    writeRecorder(dir_.file("here/in-here"), "current directory only");
    writeRecorder(dir_.file("bin/caller"), "path");
    writeRecorder(dir_.file("bin/in-here"), "path");
    writeRecorder(dir_.file("bin/only-in-path"), "path only");
    writeRecorder(dir_.file("here/sub/caller"), "relative path");
    usePath("/nonexistent:" + dir_.file("bin"));
    fs::current_path(dir_.file("here"));

    struct Case {
        const char* program;
        const char* tag;
    };
    // caller exists in upd, here and bin, and the program folder (third argument) wins. in-here
    // exists in here and bin, and the current directory wins over PATH. only-in-path is found
    // after the missing /nonexistent entry is skipped. sub/caller has a slash and resolves against
    // the current directory.
    for (const Case& c :
         {Case{"caller", "program folder"}, Case{"in-here", "current directory only"},
          Case{"only-in-path", "path only"}, Case{"sub/caller", "relative path"}}) {
        ASSERT_TRUE(openDetached(c.program, "/upd/", dir_.file("upd") + "/")) << c.program;
        auto record = waitForRecord();
        ASSERT_TRUE(record) << c.program;
        EXPECT_EQ(record->tag, c.tag);
        EXPECT_EQ(record->arguments, std::vector<std::string>{"/upd/"});
    }
}

TEST_F(ShellOpenTest, AnythingElseGoesToXdgOpenWhenThereIsOne) {
    writeFile(dir_.file("readme.txt"), "not a program");
    const std::string document = dir_.file("readme.txt");
    usePath(dir_.file("no-opener"));
    // With no xdg-open on PATH, a non-executable file, an unknown name and an empty name all fail.
    EXPECT_FALSE(openDetached(document, "/upd/"));
    EXPECT_FALSE(openDetached("missing-program", "/upd/"));
    EXPECT_FALSE(openDetached("", "/upd/"));

    writeRecorder(dir_.file("opener/xdg-open"), "xdg-open");
    usePath(dir_.file("opener"));
    // Once xdg-open is on PATH, both a file and a URL are handed to it as its single argument.
    for (const std::string& target : {document, std::string("http://127.0.0.1/app")}) {
        ASSERT_TRUE(openDetached(target, "/upd/")) << target;
        auto record = waitForRecord();
        ASSERT_TRUE(record) << target;
        EXPECT_EQ(record->tag, "xdg-open");
        EXPECT_EQ(record->arguments, std::vector<std::string>{target});
    }
}
