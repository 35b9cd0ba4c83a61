/*
 * Compares each manifest piece with the installed file at its path, cheapest test first. Entries
 * in knownSame count as same without being read. A failed lstat sorts the entry into missing or
 * unreadable by errno. A wrong file type or size marks it changed without hashing, so only regular
 * files of the right size are hashed. The manifest's dropped files are then planned with
 * DroppedFiles against the same installed paths.
 */
#include "installed_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "dropped_files.h"
#include "local_copy.h"

namespace zul {

InstalledFiles compareInstalledFiles(
    const PackageManifest& manifest,
    const std::function<std::string(const std::string& entry)>& installedPath,
    const std::set<std::string>& knownSame) {
    InstalledFiles files;
    for (const ManifestPiece& piece : manifest.pieces) {
        // Such entries are skipped and not counted in any list or total.
        if (piece.entry.empty() || !isSafeEntryName(piece.entry)) continue;
        if (knownSame.count(piece.entry)) {
            ++files.same;
            files.sameBytes += piece.size;
            continue;
        }
        const std::string path = installedPath(piece.entry);
        struct stat status {};
        // lstat does not follow links, so a symbolic link at the name is not a regular file and
        // counts as changed.
        if (::lstat(path.c_str(), &status) != 0) {
            (errno == ENOENT || errno == ENOTDIR ? files.missing : files.unreadable)
                .push_back(piece.entry);
            continue;
        }
        if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) != piece.size) {
            files.changed.push_back(piece.entry);
            continue;
        }
        const LocalSource source(path);
        const std::string sha256 = source.valid() ? source.sha256() : std::string();
        // An empty digest, from a source that is not valid or that yields none, counts the entry
        // as unreadable rather than changed.
        if (sha256.empty())
            files.unreadable.push_back(piece.entry);
        else if (sha256 != piece.sha256)
            files.changed.push_back(piece.entry);
        else {
            ++files.same;
            files.sameBytes += piece.size;
        }
    }
    // The dropped files' plan is made for a package path: any name serves, it is only matched.
    DroppedFiles dropped;
    dropped.reset("package", manifest);
    const DroppedFiles::Plan plan = dropped.plan("package", installedPath);
    files.droppedPresent = plan.remove;
    files.droppedChanged = plan.changed;
    return files;
}

}  // namespace zul
