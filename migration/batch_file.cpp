/*
 * Writes bytes to a unique temporary sibling made by mkostemp, makes it owner-only, syncs it and
 * renames it over the target, so the target is either the old file or the complete new one. A
 * failed step removes the temporary and raises std::system_error with the errno of the first
 * failure.
 */
#include "batch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zul {
namespace {

bool writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

void writeExecutableFile(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    bool ok = ::fchmod(fd, S_IRWXU) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // errno is taken at once, before close can overwrite it.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), path);
    }
}

}  // namespace zul
