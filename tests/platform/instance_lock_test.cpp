#include "instance_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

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

// Points the user's runtime folder at a folder of the test (mode 0700) while it runs.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    std::string runtime() const { return dir_.file("run"); }
    std::string lockPath() const { return runtime() + "/" + kName + ".lock"; }

    static constexpr const char* kName = InstanceLock::kUpdaterLockName;
    TempDir dir_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A forked process that runs `takeLock` and, once it holds its lock, waits to be killed; -1 when
// it could not take it.
template <typename TakeLock>
pid_t startHolderWith(TakeLock takeLock) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        char answer = takeLock() ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    bool held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    if (!held && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// A forked process that takes the updater's lock and then waits to be killed.
pid_t startHolder() {
    return startHolderWith([] {
        // Released only with the process, which is killed.
        return InstanceLock::tryAcquire(InstanceLock::kUpdaterLockName).release() != nullptr;
    });
}

// A forked process of user nobody that creates and locks `path`, then waits to be killed.
pid_t startHolderAsNobody(const std::string& path) {
    return startHolderWith([&path] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return false;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
}

}  // namespace

TEST_F(InstanceLockTest, LockFileIsNamedAfterTheLockInTheRuntimeFolder) {
    EXPECT_EQ(InstanceLock::lockFolder(), runtime());
    auto lock = InstanceLock::tryAcquire(kName);
    ASSERT_TRUE(lock);
    struct stat st {};
    ASSERT_EQ(::lstat(lockPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A folder that others may write to, a link, or a folder of another user gives no safe lock.
TEST_F(InstanceLockTest, UnsafeRuntimeFolderGivesNoLock) {
    fs::permissions(runtime(), fs::perms::all);
    EXPECT_THROW(InstanceLock::tryAcquire(kName), InstanceLockError);
    fs::permissions(runtime(), fs::perms::owner_all);
    fs::create_directory_symlink(runtime(), dir_.file("link"));
    ::setenv("XDG_RUNTIME_DIR", dir_.file("link").c_str(), 1);
    EXPECT_THROW(InstanceLock::tryAcquire(kName), InstanceLockError);
    if (::geteuid() == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
        ASSERT_EQ(::chown(runtime().c_str(), 65534, 65534), 0);
        EXPECT_THROW(InstanceLock::tryAcquire(kName), InstanceLockError);
        ASSERT_EQ(::chown(runtime().c_str(), 0, 0), 0);
    }
    EXPECT_FALSE(fs::exists(lockPath()));
}

// Another user holds a lock of the same name in the shared temporary folder, where the lock
// used to live: it neither blocks this user's start nor is used by it.
TEST_F(InstanceLockTest, LockHeldByAnotherUserDoesNotStopAStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "*** needs root to run a holder as nobody ***";
    fs::permissions(dir_.path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::string shared = dir_.file("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    ::setenv("TMPDIR", shared.c_str(), 1);
    const std::string theirs = shared + "/" + kName + ".lock";
    pid_t holder = startHolderAsNobody(theirs);
    ASSERT_GT(holder, 0) << "the holder of user nobody did not get its lock";
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    auto lock = InstanceLock::tryAcquire(kName);
    EXPECT_TRUE(lock);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

TEST_F(InstanceLockTest, HeldWhileTheHolderLivesAndFreedWhenItIsKilled) {
    pid_t holder = startHolder();
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(InstanceLock::tryAcquire(kName));
    EXPECT_FALSE(InstanceLock::tryAcquire(kName));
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
    RunningProgram child("/bin/sleep");
    lock.reset();
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(InstanceLock::tryAcquire(kName));
}

TEST_F(InstanceLockTest, APlantedLinkOrFifoIsRefusedAndNotFollowed) {
    const std::string victim = dir_.file("victim");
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
