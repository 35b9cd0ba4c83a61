/*
 * Keeps the files one rebuild recorded, keyed by path, and answers for that package only: every
 * query for another package, or after a reset with no package, gives false or zero. Both checks
 * compare the file's current identity with the recorded one; canStay adds the entry's permission
 * bits, size and CRC-32 and the file's owner and group.
 */
#include "unchanged_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zul {
namespace {

// The owner and group a file unpacked in place of `path` would get: the updater's user, and its
// group unless the folder hands its own group down (set-group-ID folder).
bool ownedAsUnpacked(const std::string& path, const FileIdentity& file) {
    if (file.owner != ::geteuid()) return false;
    struct stat folder {};
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, so the current folder is checked.
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return false;
    const gid_t group = (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
    return file.group == group;
}

}  // namespace

void UnchangedFiles::reset(std::string package, const std::vector<UnchangedFile>& files) {
    package_ = std::move(package);
    files_.clear();
    // emplace keeps the first of two files with the same path.
    for (const UnchangedFile& file : files) files_.emplace(file.path, file);
}

bool UnchangedFiles::canStay(const std::string& package, const std::string& path,
                             const Entry& entry) const {
    // An entry whose permissions or CRC-32 the archive does not give never stays.
    if (package_.empty() || package != package_ || !entry.permissions || !entry.crc32) return false;
    const auto found = files_.find(path);
    if (found == files_.end()) return false;
    const UnchangedFile& file = found->second;
    const std::optional<FileIdentity> now = identityOfPath(path);
    // mode & 07777 keeps the set-ID and sticky bits as well as the rwx bits, so these must match
    // too.
    return now && *now == file.identity && (now->mode & 07777) == *entry.permissions &&
           ownedAsUnpacked(path, *now) && entry.size == file.identity.size &&
           *entry.crc32 == file.crc32;
}

bool UnchangedFiles::foundUnchanged(const std::string& package, const std::string& path) const {
    if (package_.empty() || package != package_) return false;
    const auto found = files_.find(path);
    if (found == files_.end()) return false;
    const std::optional<FileIdentity> now = identityOfPath(path);
    return now && *now == found->second.identity;
}

uint64_t UnchangedFiles::bytesOf(const std::string& package) const {
    uint64_t bytes = 0;
    if (package_.empty() || package != package_) return bytes;
    for (const auto& [path, file] : files_) bytes += file.identity.size;
    return bytes;
}

}  // namespace zul
