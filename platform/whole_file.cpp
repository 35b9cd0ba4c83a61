/*
 * Writes the updater's own files so that a reader sees either the old bytes or the new ones.
 * writeWholeFile refuses a link at the target, creates a fresh temporary beside it, sets its mode,
 * writes and flushes it, then renames it over the target. replaceWholeFile falls back to rewriting
 * an existing regular file in place when only the temporary cannot be made.
 */
#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "own_temporary_name.h"

namespace zul {

LinkRefusedError::LinkRefusedError(const std::string& path)
    : std::system_error(ELOOP, std::generic_category(),
                        "a symbolic link stands at " + path + "; it is not written through") {}

int openOwnFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // O_NOFOLLOW makes open fail with ELOOP when the last name is a link; that case becomes an
    // exception, and every other failure stays a -1 for the caller.
    if (fd < 0 && errno == ELOOP) throw LinkRefusedError(path);
    return fd;
}

void refuseLinkAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw LinkRefusedError(path);
}

bool writeAllBytes(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the call before any byte is written is retried; a partial write
        // advances `done`, so a 10-byte string written as 6 and then 4 ends with done at 10.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// A new temporary file beside `path`, under a name that marks it as this program's (see
// own_temporary_name.h): a run killed while it writes leaves a file the next start-up removes.
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    const size_t slash = path.rfind('/');
    // The folder keeps its trailing slash: "a/b" gives folder "a/" and name "b", while a bare name
    // puts the temporary in the current directory.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = folder + ownTemporaryName(TemporaryKind::WholeFile, name);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is retried with a fresh name, at most 16 times; after that -1
        // comes back with errno still EEXIST.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

void writeWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    refuseLinkAt(path);
    std::string temporary;
    const int fd = createTemporaryBeside(path, temporary);
    if (fd < 0) throw TemporaryFileError(errno, std::generic_category(), path);
    // fchmod sets the bits exactly, whatever umask applied to the 0600 at creation; the chain
    // stops at the first step that fails.
    bool ok = ::fchmod(fd, mode) == 0 && writeAllBytes(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it; a close failure counts only when every
    // step before it succeeded.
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

void replaceWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    try {
        writeWholeFile(path, bytes, mode);
        return;
    } catch (const TemporaryFileError&) {
        struct stat existing {};
        // Only a target that exists as a regular file is rewritten in place; a missing target, a
        // link or anything else rethrows the TemporaryFileError.
        if (::lstat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) throw;
    }
    // Without O_CREAT the existing file and its permission bits are kept; O_TRUNC cuts it to
    // length 0 before the bytes go in.
    const int fd = openOwnFile(path, O_WRONLY | O_TRUNC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    bool ok = writeAllBytes(fd, bytes);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) throw std::system_error(error, std::generic_category(), path);
}

}  // namespace zul
