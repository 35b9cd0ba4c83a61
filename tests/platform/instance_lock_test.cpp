/*
 * Tests InstanceLock, the per-installation lock that keeps a second updater from running, using
 * forked children to hold or try the lock from another process or as user nobody. The fork helpers
 * report back through a pipe or the exit status, and holders are killed with SIGKILL, which shows
 * the lock ends with its process. Besides exclusion across processes, accounts and installations,
 * the tests check that the lock file lives in the installation's Update folder, is not writable by
 * others, is not kept by programs the holder starts, and is refused when a link, a FIFO or a plain
 * file sits where the lock file or folder belongs.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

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

// Used as both user and group ID when becomeNobody drops root.
constexpr uid_t kNobody = 65534;

class InstanceLockTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string installation(const std::string& name = "inst") const {
        fs::create_directories(dir_.file(name));
        // The trailing slash matters: lockPath and these tests build paths by plain concatenation,
        // as in inst + "Update".
        return dir_.file(name) + "/";
    }
    // Lets user nobody into the test's folder and the installation (read and search only).
    void openToOthers(const std::string& folder) const {
        // The owner keeps full access; group and others get read and search only, enough for
        // nobody to reach and open an existing lock file but not to create anything.
        const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir_.path(), readable);
        fs::permissions(folder, readable);
        // Update is present only once a lock attempt has created it, so it is opened up only when
        // it exists.
        if (fs::exists(folder + "Update")) fs::permissions(folder + "Update", readable);
    }
};

bool becomeNobody() {
    // Groups go first and the user ID last, because once setuid drops root, setgroups and setgid
    // are no longer permitted.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// A forked process that runs `takeLock` and, once it holds its lock, waits to be killed; -1 when
// it could not take it.
pid_t startHolderWith(const std::function<bool()>& takeLock) {
    // The child's single byte on the pipe is the signal that it holds the lock; without waiting
    // for it the parent could test the lock before the child has taken it.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        char answer = takeLock() ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        // The child never returns into the test framework; it waits here until the parent kills
        // it, holding the lock all that time.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    // A failed read or end of file, as when the child died before writing, counts as not held.
    bool held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    // A refusing child is killed and reaped here so no stray process is left; a failed fork gives
    // -1 and nothing to kill.
    if (!held && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

pid_t startHolder(const std::string& installation, bool asNobody = false) {
    return startHolderWith([&] {
        // If dropping to nobody fails, the child reports 'n' rather than taking the lock as root.
        if (asNobody && !becomeNobody()) return false;
        try {
            // Released only with the process, which is killed.
            return InstanceLock::tryAcquireFor(installation).release() != nullptr;
        } catch (const InstanceLockError&) {
            return false;
        }
    });
}

// In a forked process of user nobody: 'y' lock taken, 'n' refused as held, 'e' no lock possible.
char tryAsNobody(const std::string& installation) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The answer is the exit code; 'x' marks a failed switch to nobody, which no expectation
        // accepts.
        if (!becomeNobody()) ::_exit('x');
        try {
            ::_exit(InstanceLock::tryAcquireFor(installation) ? 'y' : 'n');
        } catch (const InstanceLockError&) {
            ::_exit('e');
        }
    }
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal all give '?'.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return '?';
    return static_cast<char>(WEXITSTATUS(status));
}

void stop(pid_t holder) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

}  // namespace

TEST_F(InstanceLockTest, TheLockIsAFileInTheInstallationsUpdateFolder) {
    const std::string inst = installation();
    auto lock = InstanceLock::tryAcquireFor(inst);
    ASSERT_TRUE(lock);
    EXPECT_EQ(InstanceLock::lockPath(inst), inst + "Update/ZulUpdate.lock");
    struct stat st {};
    ASSERT_EQ(::lstat(InstanceLock::lockPath(inst).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 0666 & ~0644 leaves only the group and others write bits (0022), and both must
    // be clear.
    EXPECT_EQ(st.st_mode & 0666 & ~0644, 0u) << "nobody else may write it";
    // Within one process a second start is refused as well, until the first lets go.
    EXPECT_FALSE(InstanceLock::tryAcquireFor(inst));
    // Destroying the lock object releases it, so the next attempt in the same process succeeds.
    lock.reset();
    EXPECT_TRUE(InstanceLock::tryAcquireFor(inst));
    EXPECT_TRUE(fs::exists(InstanceLock::lockPath(inst))) << "the file stays";
}

TEST_F(InstanceLockTest, HeldWhileTheHolderLivesFreedWhenItIsKilledAndPerInstallation) {
    const std::string first = installation("first"), second = installation("second");
    pid_t holder = startHolder(first);
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(InstanceLock::tryAcquireFor(first));
    EXPECT_TRUE(InstanceLock::tryAcquireFor(second)) << "another installation is independent";
    stop(holder);
    EXPECT_TRUE(InstanceLock::tryAcquireFor(first));
}

// Two accounts on one installation: whichever starts second is refused as a second instance.
TEST_F(InstanceLockTest, AnUpdaterOfAnotherAccountOnTheSameInstallationIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "*** needs root to run a second account ***";
    const std::string inst = installation();
    {
        auto lock = InstanceLock::tryAcquireFor(inst);  // root's updater runs
        ASSERT_TRUE(lock);
        openToOthers(inst);
        EXPECT_EQ(tryAsNobody(inst), 'n') << "nobody's updater must be refused while root's runs";
    }
    EXPECT_EQ(tryAsNobody(inst), 'y') << "once it ended, the read-only open locks";
    pid_t holder = startHolder(inst, true);  // nobody's updater runs
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(InstanceLock::tryAcquireFor(inst)) << "root's updater must be refused";
    stop(holder);
}

TEST_F(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
    const std::string inst = installation();
    auto lock = InstanceLock::tryAcquireFor(inst);
    ASSERT_TRUE(lock);
    // The child starts while the lock is held; that the lock is free after reset while the child
    // still runs shows the child does not keep it.
    RunningProgram child("/bin/sleep");
    lock.reset();
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(InstanceLock::tryAcquireFor(inst));
}

TEST_F(InstanceLockTest, APlantedLinkOrFifoOrAFileAsUpdateFolderGivesNoLock) {
    const std::string inst = installation();
    fs::create_directories(inst + "Update");
    const std::string victim = dir_.file("victim");
    // The lock path becomes a link to a file that does not exist; taking the lock must throw
    // rather than follow the link.
    fs::create_symlink(victim, InstanceLock::lockPath(inst));
    EXPECT_THROW(InstanceLock::tryAcquireFor(inst), InstanceLockError);
    EXPECT_FALSE(fs::exists(victim));  // a followed link would have created it

    // Now the link points at an existing file; the attempt must still throw and leave its contents
    // untouched.
    writeFile(victim, "keep");
    EXPECT_THROW(InstanceLock::tryAcquireFor(inst), InstanceLockError);
    EXPECT_EQ(readFile(victim), "keep");

    fs::remove(InstanceLock::lockPath(inst));
    // A FIFO at the lock path must be refused as well.
    ASSERT_EQ(::mkfifo(InstanceLock::lockPath(inst).c_str(), 0600), 0);
    EXPECT_THROW(InstanceLock::tryAcquireFor(inst), InstanceLockError);

    const std::string other = installation("other");
    // Update as a regular file in a fresh installation must give an error, not a lock.
    writeFile(other + "Update", "a file where the folder belongs");
    EXPECT_THROW(InstanceLock::tryAcquireFor(other), InstanceLockError);
}
