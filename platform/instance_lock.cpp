#include "instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zul {
namespace {

// O_NONBLOCK: a FIFO planted at the path must not hang the start.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// A lock file replaced between its open and its lock is opened again, a few times at most.
constexpr int kOpenAttempts = 4;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw InstanceLockError(what + " " + path +
                            (error ? ": " + std::string(std::strerror(error)) : std::string()));
}

// The folder is a real folder of this user that no one else may write to or look into.
void checkPrivateFolder(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) fail("cannot use the folder", folder, errno);
    if (!S_ISDIR(info.st_mode)) fail("not a folder:", folder, 0);
    if (info.st_uid != ::geteuid()) fail("the folder belongs to another user:", folder, 0);
    if (info.st_mode & 077) fail("the folder is open to other users:", folder, 0);
}

std::string homePrivateFolder() {
    const struct passwd* account = ::getpwuid(::geteuid());
    if (!account || !account->pw_dir || !*account->pw_dir)
        fail("no home folder for user", std::to_string(::geteuid()), 0);
    std::string folder = std::string(account->pw_dir) + "/.zulupdate";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot create the folder", folder, errno);
    return folder;
}

// The Update folder, made when missing; a link to a folder is the installation's own choice.
void ensureUpdateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        fail("cannot create the lock folder", folder, errno);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) fail("cannot use the lock folder", folder, errno);
    if (!S_ISDIR(info.st_mode)) fail("the lock folder is not a folder:", folder, 0);
}

// Opens the lock file for writing, creating it, or for reading where this account may not write
// it (flock needs no more).
UniqueFd openLockFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644));
    if (!fd.valid() && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd.reset(::open(path.c_str(), O_RDONLY | kOpenFlags));
    if (!fd.valid()) fail("cannot open the lock file", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        fail("the lock file is not a plain file:", path, 0);
    return fd;
}

// The locked file is still the one at the path (nobody removed or replaced it meanwhile).
bool stillAtPath(int fd, const std::string& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string privateUserFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : homePrivateFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    checkPrivateFolder(folder);
    return folder;
}

std::string InstanceLock::lockPath(const std::string& updaterDirectory) {
    return updaterDirectory + "Update/" + kLockFileName;
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquireFor(const std::string& updaterDirectory) {
    ensureUpdateFolder(updaterDirectory + "Update");
    const std::string path = lockPath(updaterDirectory);
    for (int attempt = 1;; ++attempt) {
        UniqueFd fd = openLockFile(path);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) return nullptr;
            fail("cannot lock", path, error);
        }
        if (stillAtPath(fd.get(), path))
            return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)));
        if (attempt == kOpenAttempts) fail("the lock file keeps being replaced:", path, 0);
    }
}

}  // namespace zul
