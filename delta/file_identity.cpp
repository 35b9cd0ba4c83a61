/*
 * Builds a FileIdentity from stat data, either of an open descriptor or of a path without
 * following a final symbolic link. Non-regular files and failed calls give nothing.
 */
#include "file_identity.h"

#include <sys/stat.h>

namespace zul {
namespace {

std::optional<FileIdentity> identityOf(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    auto ns = [](const struct timespec& time) {
        // Converts a time to nanoseconds since the epoch; for example, 2 s and 5 ns give
        // 2000000005.
        return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    return FileIdentity{
        status.st_dev,      status.st_ino,      static_cast<uint64_t>(status.st_size),
        ns(status.st_mtim), ns(status.st_ctim), status.st_mode,
        status.st_uid,      status.st_gid};
}

}  // namespace

std::optional<FileIdentity> identityOfOpenFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return identityOf(status);
}

std::optional<FileIdentity> identityOfPath(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return identityOf(status);
}

}  // namespace zul
