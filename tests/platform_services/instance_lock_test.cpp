/*
 * Tests InstanceLock: the lock file sits in the folder named by TMPDIR, which the fixture points
 * at a per-test folder and restores afterwards. A forked holder blocks acquisition until it is
 * killed, and a second acquire in the same process fails until the first lock is released.
 * Programs started while the lock is held do not keep it after release, and a link or FIFO at the
 * lock path makes tryAcquire throw instead of following it.
 */
#include "instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "running_program.h"
#include "temp_dir.h"

using zul::InstanceLock;
using zul::InstanceLockError;
using zul::test::readFile;
using zul::test::RunningProgram;
using zul::test::TempDir;
using zul::test::writeFile;
namespace fs = std::filesystem;

namespace {

// Points the system's temporary folder at a folder of the test while it runs.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmpDir_ = old;
        // Keeping "unset" apart from "set to empty" lets TearDown restore exactly what was there.
        hadTmpDir_ = old != nullptr;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadTmpDir_)
            ::setenv("TMPDIR", oldTmpDir_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::string lockPath() const { return dir_.file(std::string(kName) + ".lock"); }

    static constexpr const char* kName = InstanceLock::kUpdaterLockName;
    TempDir dir_;

private:
    std::string oldTmpDir_;
    bool hadTmpDir_ = false;
};

// A forked process that takes the lock and then waits to be killed.
pid_t startHolder() {
    // The pipe makes the parent wait until the child has actually tried the lock, so the test
    // cannot race ahead of it. The result is -1 when the pipe, the fork or the lock fails.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        auto lock = InstanceLock::tryAcquire(InstanceLock::kUpdaterLockName);
        char answer = lock ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        // The child never exits on its own; only a signal ends it.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    bool held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    // A child that did not get the lock is killed and reaped so it does not linger.
    if (!held && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

TEST_F(InstanceLockTest, LockFileIsNamedAfterTheLockInTheTemporaryFolder) {
    EXPECT_EQ(InstanceLock::lockFilePath(kName), lockPath());
    auto lock = InstanceLock::tryAcquire(kName);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(fs::is_regular_file(lockPath()));
}

TEST_F(InstanceLockTest, HeldWhileTheHolderLivesAndFreedWhenItIsKilled) {
    pid_t holder = startHolder();
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(InstanceLock::tryAcquire(kName));
    EXPECT_FALSE(InstanceLock::tryAcquire(kName));
    // SIGKILL runs no destructors, so the lock coming free shows that the process's end alone
    // releases it.
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    auto lock = InstanceLock::tryAcquire(kName);
    EXPECT_TRUE(lock);
    // Within one process a second start is refused as well, until the first lets go.
    EXPECT_FALSE(InstanceLock::tryAcquire(kName));
    lock.reset();
    EXPECT_TRUE(InstanceLock::tryAcquire(kName));
}

TEST_F(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
    auto lock = InstanceLock::tryAcquire(kName);
    ASSERT_TRUE(lock);
    // Started while the lock is held; after the release it is still running, yet the lock can be
    // taken again.
    RunningProgram child("/bin/sleep");
    lock.reset();
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(InstanceLock::tryAcquire(kName));
}

TEST_F(InstanceLockTest, APlantedLinkOrFifoIsRefusedAndNotFollowed) {
    const std::string victim = dir_.file("victim");
    // A dangling link at the lock path: following it would create the victim.
    fs::create_symlink(victim, lockPath());
    EXPECT_THROW(InstanceLock::tryAcquire(kName), InstanceLockError);
    EXPECT_FALSE(fs::exists(victim));  // a followed link would have created it

    writeFile(victim, "keep");
    EXPECT_THROW(InstanceLock::tryAcquire(kName), InstanceLockError);
    EXPECT_EQ(readFile(victim), "keep");

    fs::remove(lockPath());
    ASSERT_EQ(::mkfifo(lockPath().c_str(), 0600), 0);
    EXPECT_THROW(InstanceLock::tryAcquire(kName), InstanceLockError);
}
