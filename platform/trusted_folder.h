#pragma once
// Whether a folder may be trusted with what the updater runs from it or writes into it: the
// folder and each folder above it, up to the mount point of its file system, must belong to
// root or to the updater's user and must not be writable by group or others. Otherwise another
// local user could have put a program there, or could swap one in. Names that do not exist yet
// are skipped (the updater creates them itself); a symbolic link on the way must belong to root
// or the user as well, and the folders it leads to pass the same test.
#include <string>

namespace zul {

struct FolderTrust {
    enum class Problem { None, OtherOwner, WritableByOthers, NotAFolder };
    Problem problem = Problem::None;
    std::string path;  // the first place that failed
    bool trusted() const { return problem == Problem::None; }
};

// Checks `path` (a folder or a file) and every folder above it up to `mountPoint` ("" for the
// root file system's "/"), both included.
FolderTrust checkTrustedPath(const std::string& path, const std::string& mountPoint);

}  // namespace zul
