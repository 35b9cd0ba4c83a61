/*
 * Decides which files that earlier versions left behind may go. reset records the entries the new
 * manifest ships, along with its dropped list. plan checks each dropped name that is not shipped
 * again against its installed regular file and puts it in remove only when its size and SHA-256
 * match one shipped version.
 */
#include "dropped_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include "sha256.h"
#include "unique_fd.h"

namespace zul {

void DroppedFiles::reset(std::string package, const PackageManifest& manifest) {
    package_ = std::move(package);
    shipped_.clear();
    for (const ManifestPiece& piece : manifest.pieces)
        if (!piece.entry.empty()) shipped_.insert(piece.entry);
    dropped_ = manifest.dropped;
}

DroppedFiles::Plan DroppedFiles::plan(
    const std::string& package,
    const std::function<std::string(const std::string& entry)>& installedPath) const {
    Plan plan;
    // An empty package never matches, so after reset() without arguments the plan is empty.
    if (package.empty() || package != package_) return plan;
    // The contents each name was shipped with, by the earlier versions together.
    std::map<std::string, std::vector<const ManifestDroppedFile*>> byName;
    for (const ManifestDroppedFile& file : dropped_)
        if (isSafeEntryName(file.entry) && !shipped_.count(file.entry))
            byName[file.entry].push_back(&file);
    for (const auto& [entry, versions] : byName) {
        const std::string path = installedPath(entry);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        std::string digest;  // read only when a shipped size matches
        bool asShipped = false;
        for (const ManifestDroppedFile* file : versions) {
            // The digest is computed at most once per file and reused for each version of the same
            // size. A file that cannot be opened, or whose size matches no version, ends up in
            // changed.
            if (static_cast<uint64_t>(info.st_size) != file->size || !fd.valid()) continue;
            if (digest.empty()) digest = sha256OfRange(fd.get(), 0, file->size);
            if (digest == file->sha256) asShipped = true;
        }
        (asShipped ? plan.remove : plan.changed).push_back(entry);
    }
    return plan;
}

}  // namespace zul
