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

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw InstanceLockError(what + " " + path +
                            (error ? ": " + std::string(std::strerror(error)) : std::string()));
}

// The folder is a real folder of this user that no one else may write to or look into.
void checkPrivateFolder(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) fail("cannot use the lock folder", folder, errno);
    if (!S_ISDIR(info.st_mode)) fail("the lock folder is not a folder:", folder, 0);
    if (info.st_uid != ::geteuid()) fail("the lock folder belongs to another user:", folder, 0);
    if (info.st_mode & 077) fail("the lock folder is open to other users:", folder, 0);
}

std::string homeLockFolder() {
    const struct passwd* account = ::getpwuid(::geteuid());
    if (!account || !account->pw_dir || !*account->pw_dir)
        fail("no home folder for the lock of user", std::to_string(::geteuid()), 0);
    std::string folder = std::string(account->pw_dir) + "/.zulupdate";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot create the lock folder", folder, errno);
    return folder;
}

}  // namespace

std::string InstanceLock::lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : homeLockFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    checkPrivateFolder(folder);
    return folder;
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const std::string& name) {
    return tryAcquireIn(lockFolder(), name);
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquireIn(const std::string& folder,
                                                         const std::string& name) {
    checkPrivateFolder(folder);
    const std::string path = folder + "/" + name + ".lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600));
    if (!fd.valid()) fail("cannot open the lock file", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        fail("the lock file is not a file of this user:", path, 0);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)));
    const int error = errno;
    if (error == EWOULDBLOCK) return nullptr;
    fail("cannot lock", path, error);
}

}  // namespace zul
