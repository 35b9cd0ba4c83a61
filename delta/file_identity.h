#pragma once
// What tells one state of an installed file from another without reading it: the file (device,
// inode), its size, times, permission bits and owner. A file written, replaced, renamed over or
// changed in its permissions since its identity was taken has another one (a write changes the
// change time, which no program can set back).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zul {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    mode_t mode = 0;  // type and permission bits
    uid_t owner = 0;
    gid_t group = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Of an open regular file; nothing for anything else or when fstat fails.
std::optional<FileIdentity> identityOfOpenFile(int fd);
// Of the regular file a path names itself (a symbolic link is not followed: it has none).
std::optional<FileIdentity> identityOfPath(const std::string& path);

}  // namespace zul
