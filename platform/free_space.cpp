/*
 * Finds a folder's file system and the bytes an unprivileged writer may still use there, climbing
 * to the nearest existing parent when the folder is missing.
 */
#include "free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace zul {

std::optional<FolderSpace> freeSpaceOf(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (;;) {
        struct stat status {};
        struct statvfs space {};
        if (::stat(path.c_str(), &status) == 0) {
            if (::statvfs(path.c_str(), &space) != 0) return std::nullopt;
            return FolderSpace{static_cast<uint64_t>(status.st_dev),
                               static_cast<uint64_t>(space.f_bavail) * space.f_frsize};
        }
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        // Example: a missing "/a/b" tries "/a", then "/"; a relative "a" has no slash and gives
        // nothing.
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

}  // namespace zul
