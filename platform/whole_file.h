#pragma once
// Writing a file whole or not at all: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary then replaces the target in one rename. A reader never sees
// half a file, and a failed write leaves the old file as it was. A symbolic link planted at the
// target's name is refused (LinkRefusedError), never followed nor replaced.
// The temporary's name marks it as this program's (own_temporary_name.h), so that one left by a
// killed run is removed at the next start-up.
#include <sys/types.h>

#include <string>
#include <system_error>

namespace zul {

// The folder refuses the temporary file (for example a read-only folder); the target was not
// touched.
class TemporaryFileError : public std::system_error {
public:
    using std::system_error::system_error;
};

// A symbolic link stands where the updater writes one of its own files: it is not written.
class LinkRefusedError : public std::system_error {
public:
    explicit LinkRefusedError(const std::string& path);
};

// Opens a file the updater writes itself, never through a symbolic link at its name (O_NOFOLLOW,
// close-on-exec). Throws LinkRefusedError for such a link; other failures return -1 with errno.
int openOwnFile(const std::string& path, int flags, mode_t mode = 0644);

// Throws LinkRefusedError when a symbolic link stands at `path`.
void refuseLinkAt(const std::string& path);

// Writes `bytes` as the whole content of `path` with permission bits `mode`. Throws
// LinkRefusedError, TemporaryFileError or std::system_error, all naming the file.
void writeWholeFile(const std::string& path, const std::string& bytes, mode_t mode);

// As writeWholeFile; but where the folder refuses the temporary file and the target already
// exists, the target is rewritten in place (cut to length 0, then written), keeping its mode.
// Throws std::system_error naming the file.
void replaceWholeFile(const std::string& path, const std::string& bytes, mode_t mode);

// Writes all bytes to a descriptor, retrying short writes; false with errno set on failure.
bool writeAllBytes(int fd, const std::string& bytes);

}  // namespace zul
