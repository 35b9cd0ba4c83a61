#include "instance_lock.h"

#include <fcntl.h>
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

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw InstanceLockError(what + " " + path + ": " + std::strerror(errno));
}

// Opens the existing file, or creates it; a file of another user in a sticky folder cannot be
// opened with O_CREAT (protected_regular), so the two cases are tried apart.
int openLockFile(const std::string& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::string InstanceLock::lockFilePath(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    std::string base = folder && *folder ? folder : "/tmp";
    if (base.back() != '/') base.push_back('/');
    return base + name + ".lock";
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const std::string& name) {
    std::string path = lockFilePath(name);
    int fd = openLockFile(path);
    if (fd < 0) fail("cannot open the lock file", path);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        fail("not a regular file:", path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    errno = error;
    fail("cannot lock", path);
}

InstanceLock::~InstanceLock() {
    ::close(fd_);
}

}  // namespace zul
