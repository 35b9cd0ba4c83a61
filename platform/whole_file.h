#pragma once
// Writing a file whole or not at all: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary then replaces the target in one rename. A reader never sees
// half a file, and a failed write leaves the old file as it was. A link at the target is replaced,
// not followed.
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

// Writes `bytes` as the whole content of `path` with permission bits `mode`. Throws
// TemporaryFileError or std::system_error, both naming the file.
void writeWholeFile(const std::string& path, const std::string& bytes, mode_t mode);

// As writeWholeFile; but where the folder refuses the temporary file and the target already
// exists, the target is rewritten in place (cut to length 0, then written), keeping its mode.
// Throws std::system_error naming the file.
void replaceWholeFile(const std::string& path, const std::string& bytes, mode_t mode);

// Writes all bytes to a descriptor, retrying short writes; false with errno set on failure.
bool writeAllBytes(int fd, const std::string& bytes);

}  // namespace zul
