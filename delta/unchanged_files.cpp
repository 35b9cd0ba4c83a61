#include "unchanged_files.h"

#include <sys/stat.h>

namespace zul {

void UnchangedFiles::reset(std::string package, const std::vector<UnchangedFile>& files) {
    package_ = std::move(package);
    files_.clear();
    for (const UnchangedFile& file : files) files_.emplace(file.path, file.identity);
}

bool UnchangedFiles::canStay(const std::string& package, const std::string& path,
                             std::optional<uint32_t> permissions) const {
    if (package_.empty() || package != package_ || !permissions) return false;
    const auto found = files_.find(path);
    if (found == files_.end()) return false;
    const std::optional<FileIdentity> now = identityOfPath(path);
    return now && *now == found->second && (now->mode & 07777) == *permissions;
}

}  // namespace zul
