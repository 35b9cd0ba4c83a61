/*
 * Switches a path's immutable attribute with the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls. It
 * serves both a one-time probe of whether this machine allows that and the scoped ImmutablePath
 * guard, which sets the attribute in its constructor and clears it in its destructor.
 */
#include "immutable_path.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "temp_dir.h"

namespace zul::test {
namespace {

// Sets or clears the immutable flag; the error text when that fails, "" on success.
std::string setImmutable(const std::string& path, bool on) {
    // A read-only open also works on a folder, so folders can be flagged as well as files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    int flags = 0;
    std::string failure;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        failure = "cannot read the attributes of " + path + ": " + std::strerror(errno);
    } else {
        // Only the immutable bit changes; the other attribute bits read back are written again as
        // they were.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            failure = "cannot set the immutable attribute of " + path + ": " +
                      std::strerror(errno) + " (needs root and a file system that has it)";
    }
    ::close(fd);
    return failure;
}

}  // namespace

const std::string& immutableAttributeUnavailable() {
    // The static lambda runs once per process, on a file in its own temporary folder. A successful
    // set is undone at once, so the folder can be removed.
    static const std::string failure = [] {
        const TempDir dir;
        const std::string probe = dir.file("probe");
        writeFile(probe, "");
        std::string result = setImmutable(probe, true);
        if (result.empty()) result = setImmutable(probe, false);
        return result;
    }();
    return failure;
}

ImmutablePath::ImmutablePath(std::string path) : path_(std::move(path)) {
    if (std::string failure = setImmutable(path_, true); !failure.empty())
        throw std::runtime_error(failure);
}

ImmutablePath::~ImmutablePath() {
    // Any failure is ignored here, since a destructor cannot throw.
    setImmutable(path_, false);
}

}  // namespace zul::test
