/*
 * Restores an installation from its rollback set and cleans up after killed runs. readRollbackSet
 * reads and parses the set's index. restoreRollbackSet checks that the set undoes the installed
 * version, then stages each entry into one unrar::StagedOutput, together with the
 * installed-version record. Unchanged added files are staged for removal, and kept files are
 * hard-linked under temporary names. It commits them together and only then removes the set.
 * finishInterruptedWork runs at start-up: it finishes leftover placement plans and drops a staging
 * folder. It removes an unfinished or stale set, and it first clears restore leftovers for any set
 * whose index reads.
 */
#include "rollback_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "file_bytes.h"
#include "folder_listing.h"
#include "installed_version.h"
#include "output_tree.h"
#include "own_temporary_name.h"
#include "placement_plan.h"
#include "rollback_set.h"
#include "staged_output.h"

namespace zul {
namespace {

using unrar::openFolderInside;

// An index larger than 64 MiB, or an empty one, reads as empty text, which the parser then refuses
// as not an index.
constexpr size_t kMaxIndexBytes = 64 << 20;

std::string readSmallFile(const std::string& path) {
    const FileBytes bytes(path);
    if (bytes.size() == 0 || bytes.size() > kMaxIndexBytes) return {};
    const std::vector<uint8_t> block = bytes.readBlock(0, bytes.size());
    return std::string(block.begin(), block.end());
}

bool exists(const std::string& path) {
    struct stat info {};
    // lstat, so a symbolic link counts as present even when its target is missing.
    return ::lstat(path.c_str(), &info) == 0;
}

// Counts the plan files in the installation root; a root that cannot be listed counts none.
int countPlans(int root) {
    int plans = 0;
    if (unrar::UniqueFolderListing listing = unrar::listFolder(root))
        while (const dirent* entry = ::readdir(listing.get()))
            if (ownTemporaryKind(entry->d_name) == TemporaryKind::Plan) ++plans;
    return plans;
}

// The temporary names a killed restore gave kept files beside their places, before its plan
// was written: nothing refers to them.
void removeRestoreLeftovers(const std::string& installation, const RollbackIndex& index) {
    const UniqueFd root(::open(installation.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::set<std::vector<std::string>> folders;
    for (const RollbackEntry& entry : index.entries) {
        std::vector<std::string> folder;
        unrar::splitSafePath(entry.path, folder);
        // The entry's folder path, with its file name dropped, goes into a set, so each folder is
        // scanned once.
        folder.pop_back();
        folders.insert(folder);
    }
    for (const std::vector<std::string>& path : folders) {
        const UniqueFd folder = openFolderInside(root.get(), path, false);
        // Names are gathered first and unlinked only after the listing, so the folder does not
        // change while readdir walks it.
        std::vector<std::string> leftovers;
        if (unrar::UniqueFolderListing listing = unrar::listFolder(folder.get()))
            while (const dirent* entry = ::readdir(listing.get()))
                if (ownTemporaryKind(entry->d_name) == TemporaryKind::Unpacked)
                    leftovers.emplace_back(entry->d_name);
        for (const std::string& name : leftovers) ::unlinkat(folder.get(), name.c_str(), 0);
    }
}

}  // namespace

std::optional<RollbackIndex> readRollbackSet(const std::string& installation, std::string* fault) {
    const std::string path = installation + kRollbackSetFolder + "/index";
    // No index file means no set; a file that is there but does not parse also gives nothing, with
    // the reason in fault.
    if (!exists(path)) return std::nullopt;
    try {
        return parseRollbackIndex(readSmallFile(path));
    } catch (const RollbackIndexError& error) {
        if (fault) *fault = error.what();
        return std::nullopt;
    }
}

RollbackRestore restoreRollbackSet(const std::string& installation,
                                   const std::optional<std::string>& installed) {
    RollbackRestore report;
    const std::optional<RollbackIndex> index = readRollbackSet(installation, &report.failure);
    // A missing or unreadable set leaves the outcome at NoSet; failure is set only when the index
    // did not parse.
    if (!index) return report;
    report.versionBefore = index->versionBefore;
    report.versionAfter = index->versionAfter;
    // Compares the optional record with the set's version: no installed version never matches,
    // since a parsed versionAfter is always a version.
    if (installed != index->versionAfter) {
        report.outcome = RollbackRestore::Outcome::OtherVersion;
        return report;
    }
    // From here every early return reports Failed, because nothing reaches the installation before
    // the commit.
    report.outcome = RollbackRestore::Outcome::Failed;
    unrar::StagedOutput output;
    const int root = output.root(installation);
    const UniqueFd keptRoot = unrar::openOrCreateFolder(installation + kRollbackSetFolder + "/files");
    if (root < 0 || !keptRoot.valid()) {
        report.failure = installation;
        return report;
    }
    for (const RollbackEntry& entry : index->entries) {
        std::vector<std::string> folder;
        unrar::splitSafePath(entry.path, folder);
        const std::string name = folder.back();
        folder.pop_back();
        const UniqueFd installedFolder = openFolderInside(root, folder, false);
        // The identity is the size and SHA-256 of the file now in place, or of a symbolic link's
        // target text; it is nothing when the file is absent or of another type.
        const std::optional<ContentIdentity> now = contentIdentityOf(installedFolder.get(), name);
        const ContentIdentity recorded{entry.newSize, entry.newSha256};
        // An added file is removed only if it is still exactly the file the update put there; a
        // changed one is the shop's and stays.
        if (entry.change == RollbackChange::Added) {
            if (!now) continue;  // already gone
            if (*now != recorded) {
                report.keptChanged.push_back(entry.path);
                continue;
            }
            output.stageRemoval(root, folder, name);
            ++report.removedFiles;
            continue;
        }
        struct stat info {};
        const bool standing = installedFolder.valid() &&
                              ::fstatat(installedFolder.get(), name.c_str(), &info,
                                        AT_SYMLINK_NOFOLLOW) == 0;
        // For a removed file, anything standing at its place is the shop's. For a replaced file,
        // something standing that is not the recorded new file is the shop's, a folder included. A
        // missing replaced file is simply restored.
        const bool shopChanged = entry.change == RollbackChange::Removed
                                     ? standing
                                     : standing && (!now || *now != recorded);
        if (shopChanged) {
            report.keptChanged.push_back(entry.path);
            continue;
        }
        // The kept file gets a temporary name beside its place and takes the place with the
        // others; the set keeps its own name until the restore is in place.
        const int target = output.openFolder(root, folder);
        const UniqueFd kept = openFolderInside(keptRoot.get(), folder, false);
        const std::string temporary = unrar::temporaryName(name);
        // The hard link leaves the kept file in the set, so the set stays whole until the commit;
        // the first entry that fails ends the restore with its path.
        if (target < 0 || !kept.valid() ||
            ::linkat(kept.get(), name.c_str(), target, temporary.c_str(), 0) != 0) {
            report.failure = entry.path;
            return report;
        }
        output.stageFile(root, folder, temporary, name, false);
        ++report.restoredFiles;
    }
    // The installed-version record goes back with the files, in the same placement.
    if (report.versionBefore) {
        // The record "version\t<before>\n" is written into a pending file in the root and staged
        // under kInstalledVersionFile beside the other files.
        unrar::PendingFile record(root, kInstalledVersionFile, 0644);
        const std::string text = "version\t" + *report.versionBefore + "\n";
        if (!record.valid() || !record.write(text.data(), text.size()) ||
            !record.finish(std::time(nullptr), 0)) {
            report.failure = kInstalledVersionFile;
            return report;
        }
        output.stageFile(root, {}, record.keep(), kInstalledVersionFile, true);
    } else {
        // With no version before, the record is staged for removal, so the installation goes back
        // to having none.
        output.stageRemoval(root, {}, kInstalledVersionFile);
    }
    // Nothing is in place unless the commit succeeds; failure names the failed path or, when none
    // is given, the installation.
    if (output.commit() != unrar::Failure::None) {
        report.failure = output.failedPath().empty() ? installation : output.failedPath();
        return report;
    }
    // The set is removed only after the commit, and the Update folder is then synced so that the
    // removal lasts.
    removeRollbackSet(installation);
    if (const UniqueFd update(::open((installation + "Update").c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        update.valid())
        ::fsync(update.get());
    report.outcome = RollbackRestore::Outcome::Restored;
    return report;
}

InterruptedWork finishInterruptedWork(const std::string& installation,
                                      const std::string& installedVersionFile) {
    InterruptedWork work;
    if (const UniqueFd root(::open(installation.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        root.valid()) {
        // Plans are counted first, and finishing runs only when there is at least one.
        work.placementsFinished = countPlans(root.get());
        if (work.placementsFinished > 0) unrar::finishInterruptedPlacements(root.get());
    }
    std::error_code ignored;
    // A staging folder with its index is a whole set: the previous one, left there by the swap,
    // or the new one, killed before the swap (the stale check below then drops the previous).
    // Without its index, the update was killed before its set was complete, and the previous set
    // may no longer match the installation.
    const std::string staging = installation + kRollbackStagingFolder;
    if (exists(staging)) {
        const bool whole = exists(staging + "/index");
        // The staging folder goes in either case; only one without its index also takes the
        // installed set.
        std::filesystem::remove_all(staging, ignored);
        if (!whole) {
            removeRollbackSet(installation);
            work.unfinishedSetRemoved = true;
        }
    }
    if (exists(installation + kRollbackSetFolder)) {
        // Leftovers are cleared for any index that reads, even that of a set then removed as
        // stale; a set whose index does not read is removed too.
        const std::optional<RollbackIndex> index = readRollbackSet(installation);
        if (index) removeRestoreLeftovers(installation, *index);
        // A set whose after version is not the recorded installed version does not undo the
        // current installation.
        if (!index || index->versionAfter != readInstalledVersion(installedVersionFile)) {
            removeRollbackSet(installation);
            work.staleSetRemoved = true;
        }
    }
    return work;
}

}  // namespace zul
