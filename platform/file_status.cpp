/*
 * Both checks use stat, so symbolic links are followed and a path that stat cannot reach gives
 * false.
 */
#include "file_status.h"

#include <sys/stat.h>

namespace zul {

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool existsAsNonFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace zul
